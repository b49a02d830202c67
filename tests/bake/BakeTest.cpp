// The bake after packing, with hand-made atlas layouts, on both view paths.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <tuple>

#include "BakeTestSupport.h"
#include "bake/MeshGenerateTexture.h"
#include "core/TextureLod.h"
#include "render/OpenglRender.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

using namespace PELK;
using namespace bake_test;

namespace {

// Each case runs with the CPU views and with the GL views, on 1, 2 and 8 threads; every bake on
// more than one thread is repeated on one and must give the same bytes.
class Bake : public ::testing::TestWithParam<std::tuple<bool, unsigned>> {
protected:
    // The GL views need a live renderer, and a fatal failure here skips the test body.
    void SetUp() override {
        if (!cpu()) {
            ASSERT_EQ(initRender(), 0);
        }
    }
    // Released on both paths, because a CPU case can start the renderer itself (see the
    // orientation test).
    void TearDown() override { releaseRender(); }
    bool cpu() const { return std::get<0>(GetParam()); }
    unsigned threads() const { return std::get<1>(GetParam()); }

    // Only cpuRender follows the test parameter; the rest comes from the caller.
    TextureGenOptions options(Model& source, double texelsPerUnit, int size) const {
        TextureGenOptions o;
        o.source = &source;
        o.texelsPerUnit = texelsPerUnit;
        o.size = size;
        o.cpuRender = cpu();
        return o;
    }

    // Reports whether the bake on threads() threads succeeded. On more than one thread it bakes
    // again on one thread, and both runs must agree on success and, when baked, on vertices, uvs,
    // triangles and texture bytes.
    bool bakeTexture(Mesh& target, const atlas::AtlasOutputMesh& output, uint32_t width, uint32_t height,
              const TextureGenOptions& o) const {
        // The copy must be taken before the first bake, which rewrites target, so the one-thread
        // run starts from the same unbaked mesh.
        Mesh oneThread = target;
        const bool baked = bakeAtlasTexture(target, output, width, height, o, threads());
        if (threads() > 1) {
            EXPECT_EQ(bakeAtlasTexture(oneThread, output, width, height, o, 1), baked);
            if (baked) expectSameBake(target, oneThread);
        }
        return baked;
    }
};

// For example, (true, 8) names the instance "Cpu8Threads".
std::string pathName(const ::testing::TestParamInfo<std::tuple<bool, unsigned>>& info) {
    return std::string(std::get<0>(info.param) ? "Cpu" : "Gl") + std::to_string(std::get<1>(info.param)) +
           "Threads";
}

// The unit quad in z = 0 baked onto a size x size atlas at inset 2.
struct QuadBake {
    std::shared_ptr<Mesh> target = makeQuad({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, nullptr);
    Layout layout;
    int size;
    explicit QuadBake(int size) : layout(quadLayout(*target, size, 2.0f)), size(size) {}
    // The inset of 2 on each side leaves size - 4 texels for the unit edge, for example 124 on a
    // 128 atlas.
    double texelsPerUnit() const { return size - 4; }
    // The surface point of atlas texel (x, y)'s centre.
    osg::Vec2f surface(int x, int y) const {
        // This inverts quadLayout's mapping. Texel x = 2 gives 0.5 / 124 ≈ 0.004, and texels 0 and
        // 1 give negative values, outside the quad.
        return osg::Vec2f((x + 0.5f - 2.0f) / (size - 4), (y + 0.5f - 2.0f) / (size - 4));
    }
    // Valid only after a bake, which gives the target the material it lacked at construction.
    const Texture& texture() const { return *target->material->diffuseTexture; }
};

}  // namespace

TEST_P(Bake, LinearRampKeepsForty_dB) {
    // Red is the texel column and green the row, so every texel of the source is distinct.
    auto ramp = makeTexture(256, 256, [](int x, int row) { return rgba(x, row, 128); });
    auto source = modelOf({makeQuad({-0.5f, -0.5f, 0}, {2, 0, 0}, {0, 2, 0}, textureMaterial(ramp))});
    // The source quad spans twice the target: uv = (p + 0.5) / 2.
    QuadBake bake(128);
    auto mesh = bake.layout.mesh();
    ASSERT_TRUE(bakeTexture(*bake.target, mesh, 128, 128, options(*source, bake.texelsPerUnit(), 128)));
    std::vector<uint32_t> baked, expected;
    for (int y = 0; y < 128; ++y) {
        for (int x = 0; x < 128; ++x) {
            const osg::Vec2f p = bake.surface(x, y);
            // Margin texels have no surface point on the quad, and the ramp only predicts those
            // inside it.
            if (p.x() < 0 || p.y() < 0 || p.x() > 1 || p.y() > 1) continue;
            const float u = (p.x() + 0.5f) / 2, v = (p.y() + 0.5f) / 2;
            baked.push_back(bakedTexel(bake.texture(), x, y));
            // The expected texel is the one whose centre holds (u, v). For example u = 0.5 gives
            // lround(127.5) = 128. Green counts rows from the top, hence 1 - v.
            expected.push_back(rgba(std::lround(u * 256 - 0.5f), std::lround((1 - v) * 256 - 0.5f), 128));
        }
    }
    // psnr compares red, green and blue only.
    EXPECT_GE(psnr(baked, expected), 40.0);
}

TEST_P(Bake, CheckerboardKeepsItsClassesAwayFromEdges) {
    // The cells are 32 texels wide, so the unit quad holds 8 x 8 of them.
    auto checker = makeTexture(256, 256, [](int x, int row) {
        return ((x / 32 + row / 32) % 2) ? rgba(255, 255, 255) : rgba(0, 0, 0);
    });
    auto source = modelOf({makeQuad({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, textureMaterial(checker))});
    QuadBake bake(128);
    auto mesh = bake.layout.mesh();
    ASSERT_TRUE(bakeTexture(*bake.target, mesh, 128, 128, options(*source, bake.texelsPerUnit(), 128)));
    int samples = 0, right = 0;
    for (int y = 0; y < 128; ++y) {
        for (int x = 0; x < 128; ++x) {
            const osg::Vec2f p = bake.surface(x, y);
            const float cx = p.x() * 8, cy = p.y() * 8;
            if (p.x() < 0 || p.y() < 0 || p.x() > 1 || p.y() > 1) continue;
            // Texels within 0.15 of a cell boundary (about 2.3 texels on a 124-texel span) are
            // skipped, because filtering mixes the classes there.
            if (std::fabs(cx - std::round(cx)) < 0.15f || std::fabs(cy - std::round(cy)) < 0.15f) continue;
            // Column cell floor(8u), row cell from the top 7 - floor(8v).
            const bool white = ((static_cast<int>(cx) + 7 - static_cast<int>(cy)) % 2) != 0;
            const bool bakedWhite = green(bakedTexel(bake.texture(), x, y)) > 128;
            ++samples;
            right += white == bakedWhite;
        }
    }
    // This keeps the skipping from leaving too few samples to prove anything.
    EXPECT_GT(samples, 5000);
    EXPECT_GE(right, 0.99 * samples);
}

TEST_P(Bake, NearerOfTwoPlanesIsBaked) {
    struct Case {
        float behind, front;  // distances of the red plane behind and the green plane in front
        uint32_t expected;
    };
    // In the first case red lies 0.02 behind and green 0.25 in front, so red is nearer. In the
    // second, green at 0.05 is nearer.
    const Case cases[] = {{0.02f, 0.25f, rgba(255, 0, 0)}, {0.25f, 0.05f, rgba(0, 255, 0)}};
    for (const Case& test : cases) {
        auto source = modelOf({makeQuad({-0.5f, -0.5f, -test.behind}, {2, 0, 0}, {0, 2, 0}, colourMaterial(1, 0, 0)),
                               makeQuad({-0.5f, -0.5f, test.front}, {2, 0, 0}, {0, 2, 0}, colourMaterial(0, 1, 0))});
        QuadBake bake(64);
        auto mesh = bake.layout.mesh();
        ASSERT_TRUE(bakeTexture(*bake.target, mesh, 64, 64, options(*source, bake.texelsPerUnit(), 64)));
        int wrong = 0;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) wrong += bakedTexel(bake.texture(), x, y) != test.expected;
        EXPECT_EQ(wrong, 0) << "behind " << test.behind << " front " << test.front;
    }
}

TEST_P(Bake, UndrawnPixelsAreHoleFilledNotCopied) {
    // The source covers the left half of the target only; a plane beyond the view's reach (r is
    // 0.707 here) adds nothing.
    auto source = modelOf({makeQuad({-0.5f, -0.5f, 0}, {1.0f, 0, 0}, {0, 2, 0}, colourMaterial(0, 0, 1)),
                           makeQuad({-0.5f, -0.5f, 0.8f}, {2, 0, 0}, {0, 2, 0}, colourMaterial(1, 1, 0))});
    QuadBake bake(128);
    auto mesh = bake.layout.mesh();
    ASSERT_TRUE(bakeTexture(*bake.target, mesh, 128, 128, options(*source, bake.texelsPerUnit(), 128)));
    // Rows 10 to 117 keep clear of the top and bottom margins. The blue quad ends at surface x =
    // 0.5, and (x + 0.5 - 2) / 124 > 0.5 gives x ≥ 64.
    for (int y = 10; y < 118; ++y) {
        // x = 64 is the first texel right of the edge, 72 eight texels further and 90 further
        // than ten texels from anything drawn: all filled from the left.
        for (const int x : {40, 64, 72, 90, 127}) EXPECT_EQ(bakedTexel(bake.texture(), x, y), rgba(0, 0, 255)) << x << "," << y;
    }
}

TEST_P(Bake, ThreeColouredCubesDoNotBleed) {
    // Unit cubes on a diagonal; each face is its own chart of 14 x 14 texels in an 18-texel cell.
    const osg::Vec3f corners[3] = {{0, 0, 0}, {2, 2, 1.5f}, {4, 0.5f, 3}};
    const float colours[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    std::vector<std::shared_ptr<Mesh>> cubes;
    auto target = std::make_shared<Mesh>();
    Layout layout;
    // Eighteen faces fill a 5 x 4 grid of 18-texel cells, with two cells unused.
    layout.width = 5 * 18;
    layout.height = 4 * 18;
    struct Face {
        int cube, cellX, cellY;
    };
    std::vector<Face> faces;
    for (int c = 0; c < 3; ++c) {
        auto cube = std::make_shared<Mesh>();
        const osg::Vec3f o = corners[c];
        // Six faces, each (origin, ex, ey) with ex x ey pointing out.
        const osg::Vec3f X(1, 0, 0), Y(0, 1, 0), Z(0, 0, 1);
        // Each frame is the origin, ex and ey of one face.
        const osg::Vec3f frames[6][3] = {{o, Y, X}, {o + Z, X, Y}, {o, X, Z}, {o + Y, Z, X}, {o, Z, Y}, {o + X, Y, Z}};
        for (const auto& f : frames) {
            // Each face adds four vertices to target, so each cube adds 24.
            const uint32_t base = static_cast<uint32_t>(target->vertices.size());
            const osg::Vec3f quad[4] = {f[0], f[0] + f[1], f[0] + f[1] + f[2], f[0] + f[2]};
            const int cell = static_cast<int>(faces.size());
            // Cells run row by row; for example face 7 lands in cell (2, 1).
            const int cellX = cell % 5, cellY = cell / 5;
            faces.push_back({c, cellX, cellY});
            for (int i = 0; i < 4; ++i) {
                target->vertices.push_back(quad[i]);
                cube->vertices.push_back(quad[i]);
                // The corners land at cell offsets 2 and 16: vertex 0 at (2, 2), 1 at (16, 2), 2
                // at (16, 16) and 3 at (2, 16).
                layout.addVertex(base + i, cellX * 18 + 2 + 14.0f * (i == 1 || i == 2),
                                 cellY * 18 + 2 + 14.0f * (i >= 2));
            }
            for (const osg::Vec3ui& t : {osg::Vec3ui(0, 1, 2), osg::Vec3ui(0, 2, 3)}) {
                target->triangles.emplace_back(base + t[0], base + t[1], base + t[2]);
                // The cube's own vertices start at 0, so 24 * c turns the target index into the
                // cube's.
                cube->triangles.emplace_back(base - 24 * c + t[0], base - 24 * c + t[1], base - 24 * c + t[2]);
                layout.indices.insert(layout.indices.end(), {base + t[0], base + t[1], base + t[2]});
            }
        }
        cube->uvs.resize(cube->vertices.size());  // the GL views draw only meshes with uvs
        cube->material = colourMaterial(colours[c][0], colours[c][1], colours[c][2]);
        cubes.push_back(cube);
    }
    // The target is built by hand, so its bound has to be computed; the bake refuses a zero
    // radius.
    target->computeBound();
    auto source = modelOf(cubes);
    auto mesh = layout.mesh();
    // Fourteen texels per unit match the 14-texel charts on the unit faces.
    ASSERT_TRUE(bakeTexture(*target, mesh, layout.width, layout.height, options(*source, 14, 90)));
    const Texture& texture = *target->material->diffuseTexture;
    for (const Face& face : faces) {
        const uint32_t expected = rgba(colours[face.cube][0] * 255, colours[face.cube][1] * 255,
                                       colours[face.cube][2] * 255);
        int wrong = 0;
        // The face's texels and one texel around them.
        for (int y = face.cellY * 18 + 1; y < face.cellY * 18 + 17; ++y)
            for (int x = face.cellX * 18 + 1; x < face.cellX * 18 + 17; ++x) wrong += bakedTexel(texture, x, y) != expected;
        // The checked block runs from cell + 1 to cell + 16, which is the chart plus one margin
        // texel on each side.
        EXPECT_EQ(wrong, 0) << "cube " << face.cube << " cell " << face.cellX << "," << face.cellY;
    }
}

TEST_P(Bake, AsymmetricTextureKeepsItsOrientationThroughToTheTileWriter) {
    // Quadrants: with v = 0 at the bottom, (0.25, 0.25) is blue, (0.75, 0.25) white, (0.25, 0.75)
    // red and (0.75, 0.75) green.
    auto quadrants = makeTexture(64, 64, [](int x, int row) {
        // Rows count from the top, so row < 32 is the upper half, where v ≥ 0.5.
        const bool right = x >= 32, top = row < 32;
        if (top) return right ? rgba(0, 255, 0) : rgba(255, 0, 0);
        return right ? rgba(255, 255, 255) : rgba(0, 0, 255);
    });
    // Gives the colour the source shows at surface point (u, v), with v growing upward.
    auto quadrantAt = [](float u, float v) {
        if (v >= 0.5f) return u >= 0.5f ? rgba(0, 255, 0) : rgba(255, 0, 0);
        return u >= 0.5f ? rgba(255, 255, 255) : rgba(0, 0, 255);
    };
    auto sourceQuad = makeQuad({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, textureMaterial(quadrants));
    auto source = modelOf({sourceQuad});
    // The atlas holds the quad turned a quarter: surface x runs along atlas y.
    auto target = makeQuad({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, nullptr);
    Layout layout;
    layout.width = layout.height = 64;
    // Surface x runs along atlas y and surface y against atlas x: vertex 1 at surface (1, 0) sits
    // at atlas (62, 62).
    const float uvs[4][2] = {{62, 2}, {62, 62}, {2, 62}, {2, 2}};
    for (uint32_t i = 0; i < 4; ++i) layout.addVertex(i, uvs[i][0], uvs[i][1]);
    layout.indices = {0, 1, 2, 0, 2, 3};
    auto mesh = layout.mesh();
    // Sixty texels per unit equal the 62 - 2 span of the chart.
    ASSERT_TRUE(bakeTexture(*target, mesh, 64, 64, options(*source, 60, 64)));
    const Texture& baked = *target->material->diffuseTexture;

    // The tile writer takes the rows flipped and reads v = 0 from its first row.
    std::vector<uint32_t> tileRows = baked.pixels;
    // The flip works on a copy so that baked keeps the rows the bake wrote.
    flipVertical(tileRows.data(), baked.width, baked.height);
    // The fixed seed picks the same 400 points on every run.
    std::mt19937 random(3);
    std::uniform_real_distribution<float> unit(0.02f, 0.98f);
    for (int i = 0; i < 400; ++i) {
        const float x = unit(random), y = unit(random);
        if (std::fabs(x - 0.5f) < 0.05f || std::fabs(y - 0.5f) < 0.05f) continue;
        // The new texture coordinates of the surface point (x, y), interpolated over the quad.
        const osg::Vec2f uv = target->uvs[0] * ((1 - x) * (1 - y)) + target->uvs[1] * (x * (1 - y)) +
                              target->uvs[2] * (x * y) + target->uvs[3] * ((1 - x) * y);
        // After the bake the uvs are atlas pixels divided by 64. Surface (0.25, 0.25), for
        // example, lands at uv (0.734, 0.266), which must read blue.
        EXPECT_EQ(sampleGL(baked, uv.x(), uv.y()), quadrantAt(x, y)) << x << "," << y;
        // After the flip, row uv.y * 64 counts from v = 0 directly.
        const int column = static_cast<int>(uv.x() * 64), row = static_cast<int>(uv.y() * 64);
        EXPECT_EQ(tileRows[row * 64 + column], quadrantAt(x, y)) << x << "," << y;
    }

    // The GL renderer draws the baked mesh as it draws the source.
    if (cpu()) {
        ASSERT_EQ(initRender(), 0);
    }
    OpenglRender* render = currentRender();
    ASSERT_NE(render, nullptr);
    render->clearCache();
    // The ortho projection maps the unit square onto the whole 64 x 64 viewport, so both quads
    // fill the picture.
    const Matrixf mvp(Matrixd::ortho(0, 1, 0, 1, -1, 1));
    const float white[4] = {1, 1, 1, 1};
    auto draw = [&](const Mesh& m) {
        const Texture& t = *m.material->diffuseTexture;
        auto image = makeImageBuffer(64, 64);
        EXPECT_EQ(render->setViewport(64, 64), 0);
        // Each draw takes 4 vertices and 6 indices through pointers to the first elements, reading
        // each array as contiguous.
        EXPECT_EQ(render->draw(m.vertices[0].ptr(), m.uvs[0].ptr(), m.triangles[0].ptr(), 4, 6, &t.pixels, t.width,
                               t.height, nullptr, 0, 0, mvp, white, 1.0f, 0.0f),
                  0);
        EXPECT_EQ(render->readBack(64, 64, *image), 0);
        return image;
    };
    auto fromSource = draw(*sourceQuad);
    auto fromBaked = draw(*target);
    int compared = 0, differing = 0;
    for (int y = 2; y < 62; ++y) {
        for (int x = 2; x < 62; ++x) {
            // Pixels near the quadrant boundaries are skipped, since the two textures sample them
            // differently.
            if (std::abs(x - 32) < 3 || std::abs(y - 32) < 3) continue;
            ++compared;
            differing += (*fromSource)(x, y) != (*fromBaked)(x, y);
        }
    }
    EXPECT_EQ(differing, 0) << "of " << compared;
    EXPECT_EQ((*fromBaked)(10, 54), rgba(0, 0, 255));  // bottom left of the picture
}

TEST_P(Bake, ThreeChannelBakeKeepsTheRenderedAlpha) {
    for (const bool rgb : {true, false}) {
        auto source = modelOf({makeQuad({-0.5f, -0.5f, 0}, {2, 0, 0}, {0, 2, 0}, colourMaterial(0.2f, 0.4f, 0.6f, 0.5f))});
        // The quad fills the middle of a large atlas: the far corners get its colour from the fill.
        auto target = makeQuad({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, nullptr);
        // An inset of 20 on 64 leaves a 24-texel span, matching texelsPerUnit 24, with wide
        // undrawn margins for the fill.
        Layout layout = quadLayout(*target, 64, 20.0f);
        auto mesh = layout.mesh();
        TextureGenOptions o = options(*source, 24, 64);
        o.rgb = rgb;
        ASSERT_TRUE(bakeTexture(*target, mesh, 64, 64, o));
        const Texture& texture = *target->material->diffuseTexture;
        // Only the channel count changes with rgb; the pixels still carry the rendered alpha.
        EXPECT_EQ(texture.channels, rgb ? 3 : 4);
        EXPECT_EQ(texture.lower, nullptr);
        const uint32_t middle = bakedTexel(texture, 32, 32);
        // An opacity of 0.5 gives an alpha near 0.5 * 255 = 127.5.
        EXPECT_NEAR(alpha(middle), 127.5, 0.6);
        // The blue of 0.6 gives 0.6 * 255 = 153.
        EXPECT_NEAR(blue(middle), 153, 1);
        // Texel (1, 1) is never drawn, so it must hold the fill from the quad's edge texel (21,
        // 21).
        EXPECT_EQ(bakedTexel(texture, 1, 1), bakedTexel(texture, 21, 21));
    }
}

TEST_P(Bake, OverlappingMarginsKeepTheLaterFaceOnAnyNumberOfThreads) {
    // A noisy source seen by a tilted grid whose faces share edges: every face's two-texel margin
    // overlaps its neighbours', so the bytes depend on which face writes a texel last.
    unsigned seed = 7;
    auto noise = makeTexture(128, 128, [&](int, int) {
        seed = seed * 1664525u + 1013904223u;
        // Alpha is forced to 255 so the noise stays opaque.
        return seed | 0xFF000000u;
    });
    auto source = modelOf({makeQuad({-0.5f, -0.5f, 0}, {2, 0, 0}, {0, 2, 0}, textureMaterial(noise))});
    // The small sine height tilts every face of the 12 x 12 grid differently.
    auto target = gridMesh(12, [](float x, float y) { return 0.05f * std::sin(7 * x + 3 * y); });
    // The grid uvs span the unit square, so the inset of 2 on 96 leaves 92 texels per unit.
    Layout layout = quadLayout(*target, 96, 2.0f);
    auto mesh = layout.mesh();
    ASSERT_TRUE(bakeTexture(*target, mesh, 96, 96, options(*source, 92, 96)));
}

TEST_P(Bake, ManySourceMeshesAndTexturesGiveTheOneThreadBytes) {
    // As in a conversion: the faces see several source meshes, each with a texture of its own
    // (sizes not powers of two, one seen from afar through its smaller mip levels), one of them
    // half transparent over the others.
    std::vector<std::shared_ptr<Mesh>> meshes;
    unsigned seed = 11;
    const int sizes[4][2] = {{96, 80}, {200, 64}, {33, 257}, {512, 512}};
    for (int m = 0; m < 4; ++m) {
        auto noise = makeTexture(sizes[m][0], sizes[m][1], [&](int, int) {
            seed = seed * 1664525u + 1013904223u;
            return seed | 0xFF000000u;
        });
        // The quads sit at -0.1 or 0.4 on each axis and are 0.7 wide, so their neighbours overlap
        // them.
        const float x = 0.5f * (m % 2) - 0.1f, y = 0.5f * (m / 2) - 0.1f;
        auto quad = makeQuad({x, y, 0.01f * m}, {0.7f, 0, 0.02f}, {0, 0.7f, -0.01f}, textureMaterial(noise));
        if (m == 3) {
            // A uv range of 9 repeats the texture nine times over 0.7 units, so one surface texel
            // covers many source texels.
            quad->uvs = {{0, 0}, {9, 0}, {9, 9}, {0, 9}};  // repeats: read from a small mip level
            quad->material->opacity = 0.5f;
            // Lifting one corner tilts the transparent quad over the others.
            quad->vertices[0].z() += 0.03f;
        }
        meshes.push_back(quad);
    }
    auto source = modelOf(meshes);
    auto target = gridMesh(20, [](float x, float y) { return 0.02f + 0.02f * std::sin(5 * x + 4 * y); });
    Layout layout = quadLayout(*target, 256, 2.0f);
    auto mesh = layout.mesh();
    // The grid's uv span is 256 - 4 = 252 texels.
    ASSERT_TRUE(bakeTexture(*target, mesh, 256, 256, options(*source, 252, 256)));
}

// Combine gives six instances: each view path on 1, 2 and 8 threads.
INSTANTIATE_TEST_SUITE_P(Views, Bake,
                         ::testing::Combine(::testing::Values(true, false), ::testing::Values(1u, 2u, 8u)),
                         pathName);

// The bake replaces the target's vertex arrays with one entry per layout vertex, copied from that
// vertex's sourceVertex.
TEST(BakeMesh, RewritesVerticesThroughTheirSourceVertex) {
    auto source = modelOf({makeQuad({-1, -1, 0}, {3, 0, 0}, {0, 3, 0}, colourMaterial(1, 1, 1))});
    auto target = makeQuad({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, nullptr);
    target->normals = {{0, 0, 1}, {0, 0.1f, 1}, {0, 0.2f, 1}, {0, 0.3f, 1}};
    target->colors = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}};
    target->computeFaceNormals();
    // Face normals are per triangle and must come through unchanged.
    const auto faceNormals = target->faceNormals;
    // Two charts: the triangles split along the diagonal, vertices 0 and 2 appear twice.
    Layout layout;
    layout.width = layout.height = 32;
    const uint32_t a0 = layout.addVertex(0, 2, 2), a1 = layout.addVertex(1, 14, 2), a2 = layout.addVertex(2, 14, 14);
    // The second chart passes chart 1.
    const uint32_t b0 = layout.addVertex(0, 18, 2, 1), b2 = layout.addVertex(2, 30, 14, 1),
                   b3 = layout.addVertex(3, 18, 14, 1);
    layout.indices = {a0, a1, a2, b0, b2, b3};
    auto mesh = layout.mesh();
    TextureGenOptions o;
    o.source = source.get();
    o.texelsPerUnit = 12;
    o.size = 32;
    o.cpuRender = true;
    ASSERT_TRUE(bakeAtlasTexture(*target, mesh, 32, 32, o));
    // These are the sourceVertex values of a0, a1, a2, b0, b2 and b3, in layout order.
    const uint32_t sources[6] = {0, 1, 2, 0, 2, 3};
    const osg::Vec3f oldNormals[4] = {{0, 0, 1}, {0, 0.1f, 1}, {0, 0.2f, 1}, {0, 0.3f, 1}};
    const osg::Vec3f oldColors[4] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}};
    const osg::Vec3f oldPositions[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    ASSERT_EQ(target->vertices.size(), 6u);
    ASSERT_EQ(target->normals.size(), 6u);
    ASSERT_EQ(target->colors.size(), 6u);
    ASSERT_EQ(target->uvs.size(), 6u);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(target->vertices[i], oldPositions[sources[i]]);
        EXPECT_EQ(target->normals[i], oldNormals[sources[i]]);
        EXPECT_EQ(target->colors[i], oldColors[sources[i]]);
        // The new uvs are the layout's pixel coordinates divided by the atlas size of 32.
        EXPECT_EQ(target->uvs[i], osg::Vec2f(layout.vertices[i].uv[0] / 32, layout.vertices[i].uv[1] / 32));
    }
    // The triangles are renumbered to the layout's indices.
    EXPECT_EQ(target->triangles, (std::vector<osg::Vec3ui>{{0, 1, 2}, {3, 4, 5}}));
    EXPECT_EQ(target->faceNormals, faceNormals);

    // Colours that are not one per vertex cannot follow: they are dropped.
    auto second = makeQuad({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, nullptr);
    // A single colour for four vertices is not one per vertex.
    second->colors = {{1, 0, 0}};
    Layout plain = quadLayout(*second, 32, 2);
    auto plainMesh = plain.mesh();
    ASSERT_TRUE(bakeAtlasTexture(*second, plainMesh, 32, 32, o));
    EXPECT_TRUE(second->colors.empty());
    // The second quad never had normals, so none appear.
    EXPECT_TRUE(second->normals.empty());
}

// Faces with two equal corners get no texels; one WARNING counts them and names the mesh.
TEST(BakeMesh, FacesWithEqualCornersAreCountedInOneLine) {
    auto source = modelOf({makeQuad({-1, -1, 0}, {3, 0, 0}, {0, 3, 0}, colourMaterial(1, 1, 1))});
    auto target = makeQuad({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, nullptr);
    // Vertex 4 repeats vertex 0's position, so triangles (0, 4, 1) and (4, 0, 2) each have two
    // equal corners.
    target->vertices.push_back(target->vertices[0]);
    target->uvs.emplace_back(0.5f, 0.5f);
    target->triangles.emplace_back(0, 4, 1);
    target->triangles.emplace_back(4, 0, 2);
    target->computeBound();
    Layout layout = quadLayout(*target, 32, 2);
    auto mesh = layout.mesh();
    TextureGenOptions o;
    o.source = source.get();
    o.texelsPerUnit = 12;
    o.size = 32;
    o.cpuRender = true;
    o.label = "node:o_18_1_2_3";
    vantrel_test::LogCapture log;
    ASSERT_TRUE(bakeAtlasTexture(*target, mesh, 32, 32, o));
    // The degenerate faces stay in the mesh; they only get no texels.
    EXPECT_EQ(target->triangles.size(), 4u);
    // Exactly one line is expected, carrying the count 2 and the label.
    EXPECT_EQ(log.count(google::GLOG_WARNING, "Invalide triangle"), 1u);
    EXPECT_TRUE(log.has(google::GLOG_WARNING, "Invalide triangle count:2, node:o_18_1_2_3"));
}

TEST(BakeMesh, RefusalsLeaveTheMeshUnchanged) {
    auto source = modelOf({makeQuad({-1, -1, 0}, {3, 0, 0}, {0, 3, 0}, colourMaterial(1, 1, 1))});
    TextureGenOptions o;
    o.source = source.get();
    o.texelsPerUnit = 12;
    o.size = 32;
    o.cpuRender = true;
    // Snapshots the vertices and the material pointer; any refusal must leave both as they were.
    auto check = [&](const char* what, Mesh& target, Layout& layout, uint32_t w, uint32_t h, const TextureGenOptions& opt,
                     bool accepted) {
        const auto vertices = target.vertices;
        const auto material = target.material;
        auto mesh = layout.mesh();
        EXPECT_EQ(bakeAtlasTexture(target, mesh, w, h, opt), accepted) << what;
        if (!accepted) {
            EXPECT_EQ(target.vertices, vertices) << what;
            EXPECT_EQ(target.material, material) << what;
        }
    };
    auto quad = [] { return makeQuad({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, colourMaterial(0, 0, 0)); };
    {
        auto target = quad();
        Layout layout = quadLayout(*target, 32, 2);
        TextureGenOptions limit = o;
        limit.maxPixels = 32 * 32;
        // A limit exactly equal to width x height is accepted; one less is refused.
        check("at the pixel limit", *target, layout, 32, 32, limit, true);
        // The accepted bake changed the target, so a fresh quad is used; the old layout still fits
        // it, since it has the same four vertices.
        target = quad();
        limit.maxPixels = 32 * 32 - 1;
        check("one over the pixel limit", *target, layout, 32, 32, limit, false);
        // 65536 x 65537 wraps to 65536 in 32 bits.
        limit.maxPixels = 100000;
        // The product exceeds 100000 only when it is computed in 64 bits.
        check("64-bit product", *target, layout, 65536, 65537, limit, false);
        // That is 1.6e9 texels under the options' default limit.
        check("beyond what an image can hold", *target, layout, 40000, 40000, o, false);
        // A zero width makes the atlas empty.
        check("empty atlas", *target, layout, 0, 32, o, false);
    }
    {
        auto target = quad();
        Layout layout = quadLayout(*target, 32, 2);
        // The layout has only four vertices, so index 9 points past them.
        layout.indices[4] = 9;
        check("index past the output vertices", *target, layout, 32, 32, o, false);
        layout = quadLayout(*target, 32, 2);
        // The mesh has vertices 0 to 3 only.
        layout.vertices[3].sourceVertex = 4;
        check("source vertex past the mesh", *target, layout, 32, 32, o, false);
        layout = quadLayout(*target, 32, 2);
        // Three indices describe one face where the mesh has two.
        layout.indices.resize(3);
        check("one face short", *target, layout, 32, 32, o, false);
    }
    {
        // All vertices in one point: radius 0.
        auto target = quad();
        for (auto& v : target->vertices) v.set(0.5f, 0.5f, 0.5f);
        target->computeBound();
        Layout layout = quadLayout(*target, 32, 2);
        check("zero radius", *target, layout, 32, 32, o, false);
    }
    {
        auto target = quad();
        Layout layout = quadLayout(*target, 32, 2);
        TextureGenOptions gl = o;
        gl.cpuRender = false;
        // No renderer was started in this test, so the GL path must refuse.
        check("no GL renderer", *target, layout, 32, 32, gl, false);
    }
}

TEST(BakeMesh, DebugDumpWritesEveryViewAndTheAtlasSoFar) {
    vantrel_test::TempDir folder("bakedump");
    const char* previous = std::getenv("TMPDIR");
    // The value is copied to a string, because setenv can invalidate the pointer getenv returned.
    const std::string kept = previous ? previous : "";
    setenv("TMPDIR", folder.str().c_str(), 1);
    auto source = modelOf({makeQuad({-1, -1, 0}, {3, 0, 0}, {0, 3, 0}, colourMaterial(1, 1, 1))});
    auto target = makeQuad({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, nullptr);
    Layout layout = quadLayout(*target, 32, 2);
    auto mesh = layout.mesh();
    TextureGenOptions o;
    o.source = source.get();
    o.texelsPerUnit = 28;
    o.size = 32;
    o.cpuRender = true;
    o.debugDump = true;
    const bool baked = bakeAtlasTexture(*target, mesh, 32, 32, o);
    // TMPDIR is restored before any assertion, so a failed bake cannot leave it redirected for
    // later tests.
    if (previous)
        setenv("TMPDIR", kept.c_str(), 1);
    else
        unsetenv("TMPDIR");
    ASSERT_TRUE(baked);
    // Only views 0 and 3 are checked, each with its source and destination picture.
    for (const char* name : {"src_0.png", "dst_0.png", "src_3.png", "dst_3.png"}) {
        Texture png;
        std::ifstream in(folder / "vantrel_bake_debug" / name, std::ios::binary);
        ASSERT_TRUE(in) << name;
        ASSERT_TRUE(png.readImage(in, false)) << name;
        EXPECT_EQ(png.channels, 4) << name;
    }
}
