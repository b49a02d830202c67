// Per-triangle views: GL and CPU pictures agree in orientation, the GL view fits the surface,
// and culling with the box hierarchy leaves every picture as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "BakeTestSupport.h"
#include "bake/SourceIndex.h"
#include "bake/TriangleView.h"
#include "render/OpenglRender.h"

using namespace PELK;
using namespace bake_test;

namespace {

// Fixture for the GL tests: each test needs initRender to return 0 first, and TearDown releases
// the renderer after it.
class GlViews : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(initRender(), 0); }
    void TearDown() override { releaseRender(); }
};

// Quadrants of distinct colours; with v = 0 at the bottom, (0.25, 0.25) is blue, (0.75, 0.25)
// white, (0.25, 0.75) red and (0.75, 0.75) green.
std::shared_ptr<Texture> quadrantTexture() {
    // Row 0 is the top of the picture. Rows below 32 get red and green, the colours quadrantColour
    // gives for v >= 0.5, so the texture's rows run opposite to v.
    return makeTexture(64, 64, [](int x, int row) {
        const bool right = x >= 32, top = row < 32;
        if (top) return right ? rgba(0, 255, 0) : rgba(255, 0, 0);
        return right ? rgba(255, 255, 255) : rgba(0, 0, 255);
    });
}

// Colour the quadrant texture should show at a texture coordinate, split at 0.5 on each axis; e.g.
// (0.7, 0.2) lies in the lower right and gives white.
uint32_t quadrantColour(float u, float v) {
    if (v >= 0.5f) return u >= 0.5f ? rgba(0, 255, 0) : rgba(255, 0, 0);
    return u >= 0.5f ? rgba(255, 255, 255) : rgba(0, 0, 255);
}

// c0, c1 and c2 are the triangle's corners in pixel coordinates, so the sum weighted by b is the
// pixel under that point, rounded and clamped into the image; e.g. b = (1/3, 1/3, 1/3) reads the
// pixel under the centroid.
uint32_t viewAt(const TriangleView& view, const osg::Vec3f& b) {
    const osg::Vec3f p = view.c0 * b.x() + view.c1 * b.y() + view.c2 * b.z();
    const int x = std::min(view.image->width - 1, std::max(0, static_cast<int>(std::lround(p.x()))));
    const int y = std::min(view.image->height - 1, std::max(0, static_cast<int>(std::lround(p.y()))));
    return (*view.image)(x, y);
}

// Compares the four 8-bit channels one by one; a tolerance of 0 therefore asks for equal words.
bool close(uint32_t a, uint32_t b, int tolerance) {
    for (int c = 0; c < 4; ++c)
        if (std::abs(int((a >> (8 * c)) & 0xFF) - int((b >> (8 * c)) & 0xFF)) > tolerance) return false;
    return true;
}

// texelSize spreads the diameter 2 * radius over size texels; e.g. radius 0.75 and size 128 give
// 1.5 / 128 = 0.0117.
TriangleViewParams paramsFor(double radius, double ppu, int size) {
    TriangleViewParams params;
    params.radius = radius;
    params.pixelsPerUnit = ppu;
    params.texelSize = 2 * radius / size;
    return params;
}

}  // namespace

// Both paths must put each model point at the same place in the picture: each sample is read
// through its weights and compared with the texture's colour there. Points within 0.03 of a
// quadrant border are skipped, since a pixel there may take either colour.
TEST_F(GlViews, GpuAndCpuViewsShowTheSourceTheSameWayRound) {
    auto quad = makeQuad({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, textureMaterial(quadrantTexture()));
    auto model = modelOf({quad});
    const TriangleViewParams params = paramsFor(0.75, 160, 128);
    // Triangles over the quad in several orientations, including a mirrored corner order.
    const osg::Vec3d triangles[][3] = {{{0.05, 0.05, 0}, {0.95, 0.1, 0}, {0.4, 0.95, 0}},
                                       {{0.9, 0.9, 0}, {0.1, 0.8, 0}, {0.6, 0.05, 0}},
                                       {{0.1, 0.1, 0}, {0.2, 0.9, 0}, {0.9, 0.3, 0}}};
    std::mt19937 random(7);
    // With weights from 0.05 to 1, each normalised weight is at least 0.05 / 2.05, about 0.024, so
    // every sample lies inside its triangle and off its edges.
    std::uniform_real_distribution<float> unit(0.05f, 1.0f);
    for (const auto& P : triangles) {
        const TriangleView gpu = renderTriangleViewGL(*model, P[0], P[1], P[2], params);
        const TriangleView cpu = renderTriangleViewSoft(*model, P[0], P[1], P[2], params);
        ASSERT_TRUE(gpu.image && cpu.image);
        int compared = 0;
        for (int i = 0; i < 300; ++i) {
            osg::Vec3f b(unit(random), unit(random), unit(random));
            // Normalised to sum 1, b names one point both in the model, through P, and in the
            // picture, through c0, c1 and c2.
            b /= b.x() + b.y() + b.z();
            const osg::Vec3d point = P[0] * b.x() + P[1] * b.y() + P[2] * b.z();
            const float u = static_cast<float>(point.x()), v = static_cast<float>(point.y());
            if (std::fabs(u - 0.5f) < 0.03f || std::fabs(v - 0.5f) < 0.03f) continue;
            ++compared;
            EXPECT_TRUE(close(viewAt(gpu, b), quadrantColour(u, v), 2)) << "GL at " << u << "," << v;
            EXPECT_TRUE(close(viewAt(cpu, b), quadrantColour(u, v), 0)) << "CPU at " << u << "," << v;
        }
        EXPECT_GT(compared, 200);
    }
}

// With false as makeQuad's last argument the quad gets no texture coordinates, yet both paths must
// still draw it.
TEST_F(GlViews, MeshWithoutTextureCoordinatesShowsOnBothPaths) {
    auto quad = makeQuad({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, textureMaterial(quadrantTexture()), false);
    auto model = modelOf({quad});
    const TriangleViewParams params = paramsFor(0.75, 100, 128);
    const osg::Vec3d P0(0.1, 0.1, 0), P1(0.9, 0.1, 0), P2(0.5, 0.9, 0);
    const TriangleView gpu = renderTriangleViewGL(*model, P0, P1, P2, params);
    const TriangleView cpu = renderTriangleViewSoft(*model, P0, P1, P2, params);
    // Equal weights read the centroid, (0.5, 0.367) in the model, well inside the quad.
    const osg::Vec3f centre(1 / 3.0f, 1 / 3.0f, 1 / 3.0f);
    // Sampled at uv (0, 0): GL filters across the texture's wrapped corners, the CPU takes the
    // bottom-left texel.
    EXPECT_EQ(alpha(viewAt(gpu, centre)), 255);
    EXPECT_EQ(viewAt(cpu, centre), rgba(0, 0, 255));
}

// In both cases the expected pixel is the interpolated vertex colour scaled channel by channel by
// the surface: a material colour with green 0.5, or a white texture.
TEST_F(GlViews, VertexColoursMultiplyTheSurfaceOnBothPaths) {
    // Red on the left edge, blue on the right, interpolated between; no texture coordinates.
    const osg::Vec3f left(1, 0, 0), right(0, 0, 1);
    for (const bool textured : {false, true}) {
        SCOPED_TRACE(textured ? "white texture" : "material colour");
        auto material = textured ? textureMaterial(makeTexture(4, 4, [](int, int) { return rgba(255, 255, 255); }))
                                 : colourMaterial(1.0f, 0.5f, 1.0f);
        auto quad = makeQuad({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, material);
        quad->colors = {left, right, right, left};
        auto model = modelOf({quad});
        const TriangleViewParams params = paramsFor(0.75, 100, 128);
        const osg::Vec3d P0(0.05, 0.1, 0), P1(0.95, 0.1, 0), P2(0.5, 0.9, 0);
        const TriangleView gpu = renderTriangleViewGL(*model, P0, P1, P2, params);
        const TriangleView cpu = renderTriangleViewSoft(*model, P0, P1, P2, params);
        ASSERT_TRUE(gpu.image && cpu.image);
        for (const osg::Vec3f b : {osg::Vec3f(0.8f, 0.1f, 0.1f), osg::Vec3f(0.1f, 0.8f, 0.1f),
                                   osg::Vec3f(0.45f, 0.45f, 0.1f), osg::Vec3f(0.2f, 0.2f, 0.6f)}) {
            // A sample's model x is also its share of the way from the left edge to the right;
            // e.g. b = (0.8, 0.1, 0.1) gives 0.04 + 0.095 + 0.05 = 0.185.
            const double u = (P0 * b.x() + P1 * b.y() + P2 * b.z()).x();
            const osg::Vec3f c = left * float(1 - u) + right * float(u);
            const float g = textured ? 1.0f : 0.5f;
            // Both vertex colours have zero green, so g leaves the expected green at 0; u = 0.185
            // gives red 255 * 0.815 = 208 and blue 255 * 0.185 = 47.
            const uint32_t expected = rgba(uint32_t(std::lround(255 * c.x())), uint32_t(std::lround(255 * g * c.y())),
                                           uint32_t(std::lround(255 * c.z())));
            EXPECT_TRUE(close(viewAt(gpu, b), expected, 4)) << std::hex << viewAt(gpu, b) << " " << expected;
            EXPECT_TRUE(close(viewAt(cpu, b), expected, 4)) << std::hex << viewAt(cpu, b) << " " << expected;
        }
    }
}

// Each expected size is the natural one scaled by 1024 over its longer side and rounded down. Thus
// 1100 * 1024 / 1500 = 750.9 gives 750 rows and 300 * 0.512 = 153.6 gives 153, and the third case
// is the second turned on its side.
TEST_F(GlViews, LargeViewsAreScaledDownToTheSurface) {
    auto quad = makeQuad({-5, -5, 0}, {10, 0, 0}, {0, 10, 0}, colourMaterial(1, 0.5f, 0));
    auto model = modelOf({quad});
    struct Case {
        double len, height;
        int width, rows;
    };
    // Natural sizes len x 100 + 20 by height x 100 + 20: 1500 x 1100 and 2000 x 300.
    const Case cases[] = {{14.8, 10.8, 1024, 750}, {19.8, 2.8, 1024, 153}, {2.8, 19.8, 153, 1024}};
    for (const Case& test : cases) {
        const osg::Vec3d P0(-4, -4, 0);
        const osg::Vec3d P1 = P0 + osg::Vec3d(test.len, 0, 0);
        const osg::Vec3d P2 = P0 + osg::Vec3d(test.len / 2, test.height, 0);
        // pixelsPerUnit 100 makes the base of len units cover len * 100 pixels before any
        // shrinking.
        const TriangleView view = renderTriangleViewGL(*model, P0, P1, P2, paramsFor(20, 100, 256));
        ASSERT_TRUE(view.image);
        EXPECT_EQ(view.image->width, test.width);
        EXPECT_EQ(view.image->height, test.rows);
        // The same projection onto fewer pixels: the base keeps its share of the width.
        const double natural = std::ceil(test.len * 100 + 20);
        // E.g. len 14.8: the base spans 1480 of 1500 natural pixels, so at 1024 / 1500 there are
        // about 1010 pixels between c0 and c1.
        EXPECT_NEAR(view.c1.x() - view.c0.x(), test.len * 100 * test.width / natural, 2.0);
        // Weights near P0 land on the quad, whose material colour (1, 0.5, 0) reads back as 255,
        // 128, 0 within 1.
        EXPECT_TRUE(close(viewAt(view, {0.8f, 0.1f, 0.1f}), rgba(255, 128, 0), 1));
    }
}

namespace {

// Triangle soups in a small node tree: textured, coloured, transparent, with an opacity texture,
// without uvs, without material; overlapping triangles at equal depths make the drawing order
// visible in the pictures.
std::shared_ptr<Model> randomModel(std::mt19937& random) {
    std::uniform_real_distribution<float> position(-1.0f, 1.0f);
    std::uniform_real_distribution<float> offset(-0.15f, 0.15f);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    // Each triangle gets three fresh vertices scattered up to 0.15 round a random centre, so its
    // indices are 3t, 3t + 1 and 3t + 2. Uvs, when asked for, are pushed per vertex and stay
    // aligned with the vertices.
    auto soup = [&](int count, std::shared_ptr<Material> material, bool withUvs) {
        auto mesh = std::make_shared<Mesh>();
        for (int t = 0; t < count; ++t) {
            const osg::Vec3f centre(position(random), position(random), position(random) * 0.3f);
            for (int c = 0; c < 3; ++c) {
                // Every fourth triangle lies in the plane z = 0.1: equal depths.
                osg::Vec3f p = centre + osg::Vec3f(offset(random), offset(random), offset(random));
                if (t % 4 == 0) p.z() = 0.1f;
                mesh->vertices.push_back(p);
                if (withUvs) mesh->uvs.emplace_back(unit(random), unit(random));
            }
            mesh->triangles.emplace_back(3 * t, 3 * t + 1, 3 * t + 2);
        }
        mesh->material = std::move(material);
        return mesh;
    };
    auto noise = makeTexture(32, 32, [&](int, int) { return random() | 0xFF000000u; });
    auto grey = makeTexture(8, 8, [&](int, int) { return rgba(random() % 256, 0, 0); });
    auto transparent = colourMaterial(0.2f, 0.9f, 0.4f);
    // Opacity 0.5 makes this soup transparent, so it is blended over what lies beneath.
    transparent->opacity = 0.5f;
    auto withAlpha = textureMaterial(noise);
    withAlpha->opacityTexture = grey;

    auto model = std::make_shared<Model>();
    model->root = std::make_shared<ModelNode>();
    model->root->meshes = {soup(400, textureMaterial(noise), true), soup(150, colourMaterial(0.9f, 0.1f, 0.1f), true)};
    auto child = std::make_shared<ModelNode>();
    // Scale, rotation and shift together give the child's meshes a transform that is neither
    // axis-aligned nor uniform, which the culled and unculled renders must treat alike.
    child->matrix = Matrixd::scale(0.8, 1.1, 0.9) * Matrixd::rotate(0.4, osg::Vec3d(0.2, 0.3, 1.0)) *
                    Matrixd::translate(0.1, -0.05, 0.02);
    child->meshes = {soup(200, transparent, true), soup(120, withAlpha, true)};
    auto grandChild = std::make_shared<ModelNode>();
    grandChild->meshes = {soup(100, textureMaterial(noise), false), soup(80, nullptr, true)};
    child->children.push_back(grandChild);
    model->root->children.push_back(child);
    return model;
}

// Requires bit-identical pictures and identical corner positions; view only labels the failure.
void expectSameImages(const TriangleView& a, const TriangleView& b, int view) {
    ASSERT_TRUE(a.image && b.image);
    ASSERT_EQ(a.image->width, b.image->width);
    ASSERT_EQ(a.image->height, b.image->height);
    int differing = 0;
    for (int i = 0; i < a.image->count; ++i) differing += a.image->data[i] != b.image->data[i];
    EXPECT_EQ(differing, 0) << "view " << view;
    EXPECT_EQ(a.c0, b.c0);
    EXPECT_EQ(a.c1, b.c1);
    EXPECT_EQ(a.c2, b.c2);
}

}  // namespace

// Each of 60 random triangles is drawn with and without the SourceIndex on both paths, and the
// pictures must match bit for bit. Because overlapping triangles share depths, a triangle dropped
// by culling or drawn in another order changes pixels.
TEST_F(GlViews, CulledViewsEqualUnculledViewsOnRandomTriangles) {
    std::mt19937 random(99);
    auto model = randomModel(random);
    const SourceIndex index(*model, 8);
    std::uniform_real_distribution<double> position(-1.0, 1.0);
    std::uniform_real_distribution<double> size(0.02, 0.6);
    std::uniform_int_distribution<int> atlasSize(64, 1024);
    int nonEmpty = 0;
    for (int view = 0; view < 60; ++view) {
        const osg::Vec3d P0(position(random), position(random), position(random) * 0.3);
        const double s = size(random);
        const osg::Vec3d P1 = P0 + osg::Vec3d(position(random), position(random), position(random)) * s;
        const osg::Vec3d P2 = P0 + osg::Vec3d(position(random), position(random), position(random)) * s;
        // The radius grows with the triangle's size s, and pixelsPerUnit and texelSize come from
        // separate atlas-size draws.
        const TriangleViewParams params = paramsFor(0.4 + s, atlasSize(random) / 2.0, atlasSize(random));
        const TriangleView soft = renderTriangleViewSoft(*model, P0, P1, P2, params);
        expectSameImages(soft, renderTriangleViewSoft(*model, P0, P1, P2, params, &index), view);
        const TriangleView gl = renderTriangleViewGL(*model, P0, P1, P2, params);
        expectSameImages(gl, renderTriangleViewGL(*model, P0, P1, P2, params, &index), view);
        // Counts views whose GL picture has any non-zero word; needing more than 30 keeps the
        // comparisons from being mostly between empty pictures.
        nonEmpty += std::count_if(gl.image->data.get(), gl.image->data.get() + gl.image->count,
                                  [](uint32_t w) { return w != 0; }) > 0;
    }
    EXPECT_GT(nonEmpty, 30);
}

TEST(SourceIndex, SmallViewsReachFewTrianglesInOrder) {
    // A 100 x 100 grid of quads in the plane z = 0, rows in order.
    auto mesh = std::make_shared<Mesh>();
    const int n = 100;
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x) mesh->vertices.emplace_back(x * 0.01f, y * 0.01f, 0.0f);
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            // a is the lower-left corner of cell (x, y), with a + 1 to its right, a + n + 1 above
            // it and a + n + 2 across the diagonal; cell (0, 0) gives triangles (0, 1, 102) and
            // (0, 102, 101).
            const unsigned a = y * (n + 1) + x;
            mesh->triangles.emplace_back(a, a + 1, a + n + 2);
            mesh->triangles.emplace_back(a, a + n + 2, a + n + 1);
        }
    }
    auto model = modelOf({mesh});
    const SourceIndex index(*model, 16);
    ASSERT_EQ(index.instances().size(), 1u);
    ViewVolume volume;
    volume.origin.set(0.5, 0.5, 0);
    volume.x.set(1, 0, 0);
    volume.y.set(0, 1, 0);
    volume.n.set(0, 0, 1);
    // The box reaches 0.02 either side of (0.5, 0.5) in the plane and 0.1 across it, covering a
    // few cells at the grid's centre.
    volume.min.set(-0.02, -0.02, -0.1);
    volume.max.set(0.02, 0.02, 0.1);
    std::vector<TriangleRange> ranges;
    index.query(index.instances()[0], volume, ranges);
    uint32_t total = 0, end = 0;
    // Ranges must come in rising order without overlap, each starting at or after the end of the
    // one before.
    for (const TriangleRange& range : ranges) {
        EXPECT_GE(range.first, end);
        end = range.first + range.count;
        total += range.count;
    }
    EXPECT_GT(total, 0u);
    EXPECT_LT(total, 1000u);  // of 20,000
    // Every triangle touching the volume is in a range.
    for (uint32_t t = 0; t < mesh->triangles.size(); ++t) {
        bool touches = false;
        for (int c = 0; c < 3; ++c) {
            const osg::Vec3f& p = mesh->vertices[mesh->triangles[t][c]];
            touches = touches || (std::fabs(p.x() - 0.5f) < 0.015f && std::fabs(p.y() - 0.5f) < 0.015f);
        }
        if (!touches) continue;
        bool listed = false;
        for (const TriangleRange& range : ranges) listed = listed || (t >= range.first && t < range.first + range.count);
        EXPECT_TRUE(listed) << t;
    }
    // Tilted away from the plane by more than its reach: nothing.
    volume.origin.set(0.5, 0.5, 0.5);
    ranges.clear();
    index.query(index.instances()[0], volume, ranges);
    EXPECT_TRUE(ranges.empty());
}

TEST_F(GlViews, TransparentMeshesBlendOverTheOpaquePassAndKeepItsAlpha) {
    // The transparent plane comes first in the model but is drawn in the second pass.
    auto glass = colourMaterial(0, 1, 0);
    glass->opacity = 0.5f;
    // The glass spans y from -1 to 0.5 at z = 0.05, and the red quad spans y from -1 to 2 at z =
    // -0.05.
    auto model = modelOf({makeQuad({-1, -1, 0.05f}, {3, 0, 0}, {0, 1.5f, 0}, glass),
                          makeQuad({-1, -1, -0.05f}, {3, 0, 0}, {0, 3, 0}, colourMaterial(1, 0, 0))});
    const TriangleView view = renderTriangleViewGL(*model, {0, 0, 0}, {1, 0, 0}, {0.5, 1, 0}, paramsFor(0.75, 100, 128));
    ASSERT_TRUE(view.image);
    // Over red: half and half, the red's alpha kept; above the glass: red alone.
    EXPECT_TRUE(close(viewAt(view, {0.45f, 0.45f, 0.1f}), rgba(128, 128, 0, 255), 1));
    // (0.05, 0.05, 0.9) is the point (0.5, 0.9), above the glass's edge at y = 0.5, so only the
    // red quad covers it.
    EXPECT_EQ(viewAt(view, {0.05f, 0.05f, 0.9f}), rgba(255, 0, 0));
}
