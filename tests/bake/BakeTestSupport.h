#pragma once
// Small scenes for the bake tests: textured quads, models, hand-made atlas layouts and
// texture look-ups in the orientation the GL renderer and the tile writer use.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "atlas/Atlas.h"
#include "core/Mesh.h"
#include "core/Model.h"
#include "core/Texture.h"
#include "render/OpenglRender.h"

namespace bake_test {

uint32_t rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a = 255);
inline int red(uint32_t word) { return word & 0xFF; }
inline int green(uint32_t word) { return (word >> 8) & 0xFF; }
inline int blue(uint32_t word) { return (word >> 16) & 0xFF; }
inline int alpha(uint32_t word) { return word >> 24; }

// A 4-channel texture; texel(x, row) with row 0 the first row in memory (the image's top).
std::shared_ptr<PELK::Texture> makeTexture(int width, int height, const std::function<uint32_t(int, int)>& texel,
                                           bool buildLod = true);

// The texel at (u, v) with v = 0 at the last row of pixels (nearest, wrapped).
uint32_t sampleGL(const PELK::TextureLod& texture, float u, float v);

// Quad origin, origin + ex, origin + ex + ey, origin + ey with uvs (0,0), (1,0), (1,1), (0,1)
// and triangles (0, 1, 2), (0, 2, 3).
std::shared_ptr<PELK::Mesh> makeQuad(const osg::Vec3f& origin, const osg::Vec3f& ex, const osg::Vec3f& ey,
                                     std::shared_ptr<PELK::Material> material, bool withUvs = true);
std::shared_ptr<PELK::Material> colourMaterial(float r, float g, float b, float a = 1.0f);
std::shared_ptr<PELK::Material> textureMaterial(std::shared_ptr<PELK::Texture> texture);

// grid x grid quads over the unit square at z = height(x, y), with uv = (x, y); faces share edges.
std::shared_ptr<PELK::Mesh> gridMesh(int grid, const std::function<float(float, float)>& height);

// A model whose root node holds the meshes.
std::shared_ptr<PELK::Model> modelOf(const std::vector<std::shared_ptr<PELK::Mesh>>& meshes);

// An atlas output mesh built by hand: one output vertex per (source vertex, uv in texels).
struct Layout {
    std::vector<atlas::AtlasOutputVertex> vertices;
    std::vector<uint32_t> indices;
    uint32_t width = 0;
    uint32_t height = 0;

    uint32_t addVertex(uint32_t sourceVertex, float u, float v, int32_t chart = 0);
    atlas::AtlasOutputMesh mesh();
};

// The quad's four vertices at texels inset .. size - inset on both axes of a size x size atlas.
Layout quadLayout(const PELK::Mesh& quad, uint32_t size, float inset);

// The word of atlas texel (x, y) in a baked texture (its first row is y = height - 1).
uint32_t bakedTexel(const PELK::TextureLod& texture, int x, int y);

// The same vertices, texture coordinates, triangles and texture bytes in two baked meshes.
void expectSameBake(const PELK::Mesh& baked, const PELK::Mesh& expected);

// Peak signal-to-noise ratio over the colour channels of matching words.
double psnr(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b);

// A test run with the CPU views (parameter true) and with the GL views (false), which get the
// process-wide renderer for the length of the test.
class BothViewPaths : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (!cpu()) {
            ASSERT_EQ(PELK::initRender(), 0);
        }
    }
    void TearDown() override { PELK::releaseRender(); }
    bool cpu() const { return GetParam(); }
};

}  // namespace bake_test
