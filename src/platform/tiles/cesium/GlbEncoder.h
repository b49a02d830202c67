#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/tiles/cesium/MemoryTexture.h"

namespace PELK {
namespace Cesium {

// A mesh ready for glTF: positions in glTF's y-up axes, already relative to the content's centre.
struct GlbMesh {
    std::vector<float> positions;      // 3 per vertex, at least one vertex
    std::vector<float> normals;        // 3 per vertex, unit length, or empty
    std::vector<float> texcoords;      // 2 per vertex, or empty
    std::vector<float> colors;         // 3 per vertex (red, green, blue in 0..1, sRGB), or empty
    std::vector<uint32_t> indices;     // 3 per triangle, at least one triangle, each below the vertex count
    const MemoryTexture* texture = nullptr;  // used only together with texcoords
    std::array<float, 4> color{1.0f, 1.0f, 1.0f, 1.0f};  // base colour factor: red, green, blue (sRGB), alpha; 0..1
};

// Binary glTF 2.0 of the meshes: one node, mesh, primitive and material per mesh; textures embedded
// (one image per distinct texture), sampled with bilinear filtering without mipmaps (a baked atlas's
// lower levels would mix its charts), with CLAMP_TO_EDGE when every mesh's texture coordinates for
// it lie in 0..1 and REPEAT otherwise; vertex colours as COLOR_0. Vertex colours and
// colour factors are written linear, as glTF takes them (texels stay sRGB). Every material is unlit
// (KHR_materials_unlit), as the baked atlases are shown, and blends when its texture has an alpha
// channel or its factor's alpha is below 1.
// Indices are 16-bit when the vertex count allows it. The result's length is a multiple of 8 so it
// can sit inside a b3dm. The glb is appended to `out`. False when a texture cannot be encoded
// (`out` may then hold part of it).
bool encodeGlb(const std::vector<GlbMesh>& meshes, int jpegQuality, std::string& out);

}  // namespace Cesium
}  // namespace PELK
