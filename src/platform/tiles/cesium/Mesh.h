#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/tiles/Matrix.h"
#include "platform/tiles/cesium/Material.h"

namespace PELK {
namespace Cesium {

// One triangle mesh of a tile's content.
class Mesh {
public:
    std::vector<float> positions;   // x, y, z per vertex, in the frame `matrix` maps from
    std::vector<float> normals;     // x, y, z per vertex, or empty
    std::vector<float> texcoords;   // u, v per vertex (see MemoryTexture for the orientation), or empty
    std::vector<float> colors;      // red, green, blue per vertex in 0..1, multiplying the material; or empty
    std::vector<uint32_t> indices;  // three per triangle
    std::shared_ptr<Material> material;
    Matrixd matrix;                 // mesh coordinates to Earth-centred coordinates (row vectors)

    size_t vertexCount() const { return positions.size() / 3; }
};

}  // namespace Cesium
}  // namespace PELK
