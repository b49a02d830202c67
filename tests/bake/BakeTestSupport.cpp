/*
 * Helpers that build the inputs of the bake tests and read their results back. makeTexture,
 * makeQuad, gridMesh and the two material builders make the source geometry, and modelOf gathers
 * those meshes into a Model. A Layout is a hand-made atlas whose mesh() hands its own vectors to
 * the bake, so it must outlive the bake and stay unresized meanwhile. The remaining helpers take
 * texels out of the baked texture and compare two bakes, or a bake with its expected values.
 */
#include "BakeTestSupport.h"

#include <cmath>

namespace bake_test {

using namespace PELK;

// Red goes in the low byte and alpha in the high one; for example rgba(1, 2, 3, 4) is 0x04030201.
uint32_t rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return r | g << 8 | b << 16 | a << 24; }

std::shared_ptr<Texture> makeTexture(int width, int height, const std::function<uint32_t(int, int)>& texel,
                                     bool buildLod) {
    // Casting to size_t before the multiplication keeps large sizes from overflowing int.
    std::vector<unsigned char> bytes(static_cast<size_t>(width) * height * 4);
    for (int row = 0; row < height; ++row) {
        for (int x = 0; x < width; ++x) {
            const uint32_t word = texel(x, row);
            unsigned char* p = &bytes[(static_cast<size_t>(row) * width + x) * 4];
            // Byte c takes bits 8c to 8c + 7, so the memory order is R, G, B, A.
            for (int c = 0; c < 4; ++c) p[c] = static_cast<unsigned char>(word >> (8 * c));
        }
    }
    auto texture = std::make_shared<Texture>();
    texture->setData(bytes.data(), width, height, 4, buildLod);
    return texture;
}

uint32_t sampleGL(const TextureLod& texture, float u, float v) {
    const float wu = u - std::floor(u);
    const float wv = v - std::floor(v);
    const int column = std::min(texture.width - 1, static_cast<int>(wu * texture.width));
    const int fromBottom = std::min(texture.height - 1, static_cast<int>(wv * texture.height));
    return texture.pixels[static_cast<size_t>(texture.height - 1 - fromBottom) * texture.width + column];
}

std::shared_ptr<Mesh> makeQuad(const osg::Vec3f& origin, const osg::Vec3f& ex, const osg::Vec3f& ey,
                               std::shared_ptr<Material> material, bool withUvs) {
    auto mesh = std::make_shared<Mesh>();
    // The corners go origin, +ex, +ex+ey, +ey, and both triangles wind through them as (0, 1, 2)
    // and (0, 2, 3).
    mesh->vertices = {origin, origin + ex, origin + ex + ey, origin + ey};
    if (withUvs) mesh->uvs = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    mesh->triangles = {{0, 1, 2}, {0, 2, 3}};
    mesh->material = std::move(material);
    mesh->computeBound();
    return mesh;
}

std::shared_ptr<Material> colourMaterial(float r, float g, float b, float a) {
    auto material = std::make_shared<Material>();
    material->color.set(r, g, b, a);
    return material;
}

std::shared_ptr<Material> textureMaterial(std::shared_ptr<Texture> texture) {
    auto material = std::make_shared<Material>();
    material->diffuseTexture = std::move(texture);
    return material;
}

// Builds (grid + 1)^2 vertices row by row, with uv equal to (x, y), and two triangles per cell.
// Grid 12 gives 169 vertices and 288 triangles.
std::shared_ptr<Mesh> gridMesh(int grid, const std::function<float(float, float)>& height) {
    auto mesh = std::make_shared<Mesh>();
    for (int j = 0; j <= grid; ++j)
        for (int i = 0; i <= grid; ++i) {
            const float x = float(i) / grid, y = float(j) / grid;
            mesh->vertices.emplace_back(x, y, height(x, y));
            mesh->uvs.emplace_back(x, y);
        }
    for (int j = 0; j < grid; ++j)
        for (int i = 0; i < grid; ++i) {
            // Here a is the cell's lower-left vertex, b the one right of it, c the one above it,
            // and d the upper right.
            const unsigned a = j * (grid + 1) + i, b = a + 1, c = a + grid + 1, d = c + 1;
            mesh->triangles.emplace_back(a, b, d);
            mesh->triangles.emplace_back(a, d, c);
        }
    mesh->computeBound();
    return mesh;
}

std::shared_ptr<Model> modelOf(const std::vector<std::shared_ptr<Mesh>>& meshes) {
    auto model = std::make_shared<Model>();
    model->root = std::make_shared<ModelNode>();
    for (const auto& mesh : meshes) {
        model->meshes.push_back(mesh);
        // Each mesh goes into both the model's list and its root node.
        model->root->meshes.push_back(mesh);
    }
    model->computeBound();
    return model;
}

// Returns the new vertex's index. A negative chart also marks atlasIndex as -1.
uint32_t Layout::addVertex(uint32_t sourceVertex, float u, float v, int32_t chart) {
    atlas::AtlasOutputVertex vertex{};
    vertex.atlasIndex = chart < 0 ? -1 : 0;
    vertex.chartIndex = chart;
    vertex.uv[0] = u;
    vertex.uv[1] = v;
    vertex.sourceVertex = sourceVertex;
    vertices.push_back(vertex);
    return static_cast<uint32_t>(vertices.size() - 1);
}

// The output points into this layout's vectors, so it is valid only while the layout lives and
// they are not resized.
atlas::AtlasOutputMesh Layout::mesh() {
    atlas::AtlasOutputMesh out{};
    out.indices = indices.data();
    out.indexCount = static_cast<uint32_t>(indices.size());
    out.vertices = vertices.data();
    out.vertexCount = static_cast<uint32_t>(vertices.size());
    return out;
}

// Vertex i goes to inset + span * uv; with size 32 and inset 2, uv 1 lands at 30. Without one uv
// per vertex, every vertex sits at (inset, inset).
Layout quadLayout(const Mesh& quad, uint32_t size, float inset) {
    Layout layout;
    layout.width = layout.height = size;
    const float span = size - 2 * inset;
    for (uint32_t i = 0; i < quad.vertices.size(); ++i) {
        const osg::Vec2f uv = quad.uvs.size() == quad.vertices.size() ? quad.uvs[i] : osg::Vec2f();
        layout.addVertex(i, inset + span * uv.x(), inset + span * uv.y());
    }
    for (const osg::Vec3ui& t : quad.triangles) layout.indices.insert(layout.indices.end(), {t[0], t[1], t[2]});
    return layout;
}

uint32_t bakedTexel(const TextureLod& texture, int x, int y) {
    // y counts from the bottom, so y = 0 reads the last stored row.
    return texture.pixels[static_cast<size_t>(texture.height - 1 - y) * texture.width + x];
}

void expectSameBake(const Mesh& baked, const Mesh& expected) {
    EXPECT_EQ(baked.vertices, expected.vertices);
    EXPECT_EQ(baked.uvs, expected.uvs);
    EXPECT_EQ(baked.triangles, expected.triangles);
    // A failed ASSERT here returns only from this helper, so the caller's test goes on.
    ASSERT_TRUE(baked.material && baked.material->diffuseTexture);
    ASSERT_TRUE(expected.material && expected.material->diffuseTexture);
    const Texture& a = *baked.material->diffuseTexture;
    const Texture& b = *expected.material->diffuseTexture;
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    EXPECT_EQ(a.channels, b.channels);
    EXPECT_TRUE(a.pixels == b.pixels) << "texture bytes differ";
}

// Compares red, green and blue over the shorter of the two lengths and ignores alpha. It returns 0
// when nothing is compared and 1e9 when the two match exactly. An mse of 6.5 gives about 40 dB.
double psnr(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    double sum = 0;
    size_t count = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        for (int c = 0; c < 3; ++c) {
            const double d = double((a[i] >> (8 * c)) & 0xFF) - double((b[i] >> (8 * c)) & 0xFF);
            sum += d * d;
            ++count;
        }
    }
    if (count == 0) return 0;
    const double mse = sum / count;
    return mse == 0 ? 1e9 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace bake_test
