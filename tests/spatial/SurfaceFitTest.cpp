#include "spatial/SurfaceFit.h"

#include <functional>

#include <gtest/gtest.h>

#include "spatial/ScatteredTriangles.h"

namespace PELK {
namespace {

// A flat 10 m square of 1 m cells at height z over [0, 10]^2, without the cells `hole` names.
MeshArrays square(double z, const std::function<bool(int, int)>& hole = nullptr) {
    MeshArrays m;
    for (int j = 0; j <= 10; ++j)
        for (int i = 0; i <= 10; ++i) m.vertices.emplace_back(i, j, z);
    for (int j = 0; j < 10; ++j)
        for (int i = 0; i < 10; ++i) {
            if (hole && hole(i, j)) continue;
            const int32_t a = j * 11 + i, b = a + 1, c = a + 11, d = c + 1;
            m.triangles.push_back({a, b, d});
            m.triangles.push_back({a, d, c});
        }
    return m;
}

MeshArrays joined(MeshArrays a, const MeshArrays& b) {
    const int32_t offset = int32_t(a.vertices.size());
    a.vertices.insert(a.vertices.end(), b.vertices.begin(), b.vertices.end());
    for (const MeshTriangle& t : b.triangles) a.triangles.push_back({t[0] + offset, t[1] + offset, t[2] + offset});
    return a;
}

// The box the squares are measured in.
const osg::BoundingBoxd kBox(0, 0, -5, 10, 10, 5);

TEST(SurfaceFit, AreasFartherThanTheToleranceEachWay) {
    const MeshArrays input = square(0);
    // Two triangles over the square; a wall 10 m long and 3 m high standing on its middle.
    const MeshArrays coarse{{{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}}, {}, {}, {{0, 1, 2}, {0, 2, 3}}, {}};
    const MeshArrays wall{{{5, 0, 0}, {5, 10, 0}, {5, 10, 3}, {5, 0, 3}}, {}, {}, {{0, 1, 2}, {0, 2, 3}}, {}};
    const struct {
        const char* name;
        MeshArrays result;
        double inputAway, resultAway;  // m², within what the samples resolve
        double lost;                   // m² of the 100 m² seen from above, within a cell's rim
        bool fits;
    } cases[] = {
        {"the same surface, coarser", coarse, 0, 0, 0, true},
        {"half the tolerance off", square(0.5), 0, 0, 0, true},
        {"twice the tolerance off", square(2), 100, 100, 0, false},
        // Of a 6 x 6 m hole, what lies farther than 1 m from its rim: 4 x 4 m.
        {"a hole", square(0, [](int i, int j) { return i >= 2 && i < 8 && j >= 2 && j < 8; }), 16, 0, 36, false},
        // Of a 4 x 4 m hole 2 x 2 m: a share the measure lets pass.
        {"a small hole", square(0, [](int i, int j) { return i >= 3 && i < 7 && j >= 3 && j < 7; }), 4, 0, 16, true},
        // Of the wall, what stands higher than 1 m: 10 x 2 m.
        {"a surface that is not in the input", joined(coarse, wall), 0, 20, 0, false},
        {"a band as wide as the tolerance lost along two edges",
         square(0, [](int i, int j) { return i == 0 || j == 0; }), 0, 0, 19, true},
        {"nothing", MeshArrays(), 100, 0, 100, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SurfaceFit fit = measureSurfaceFit(MeshView(input), MeshView(c.result), 1.0, kBox);
        EXPECT_DOUBLE_EQ(fit.inputArea, 100);
        EXPECT_NEAR(fit.inputAway, c.inputAway, 1.0);
        EXPECT_NEAR(fit.resultAway, c.resultAway, 1.0);
        EXPECT_NEAR(fit.inputSeen, 100, 1e-9);
        // The cover reaches a cell or two into what is lost.
        EXPECT_LE(fit.lost, c.lost + 1e-9);
        EXPECT_GE(fit.lost, 0.75 * c.lost);
        EXPECT_EQ(surfaceFits(fit), c.fits) << fit.worstShare() << " " << fit.lostShare();
    }
}

// A flat n x n grid of 2(n - 1)^2 triangles over [x0, x1] x [y0, y1] at height z.
MeshArrays plate(int n, double x0, double x1, double y0, double y1, double z) {
    MeshArrays m;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) m.vertices.emplace_back(x0 + (x1 - x0) * i / (n - 1), y0 + (y1 - y0) * j / (n - 1), z);
    for (int j = 0; j + 1 < n; ++j)
        for (int i = 0; i + 1 < n; ++i) {
            const int32_t a = j * n + i, b = a + 1, c = a + n, d = c + 1;
            m.triangles.push_back({a, b, d});
            m.triangles.push_back({a, d, c});
        }
    return m;
}

// What a distance to the other surface lets pass: a band narrower than the tolerance lost along the
// cube's faces, a small input's triangles far from a blob that stands for them. Copies and a floor
// that the roof above it hides from view count once.
TEST(SurfaceFit, WhatGoesMissingIsBoundedAsWellAsHowFarItMoves) {
    // A level-17 cube's edge; its geometric error at pixel size 32 is a quarter of it.
    const double edge = 305.748113140705, error = edge / 4;
    const osg::BoundingBoxd cube(0, 0, 0, edge, edge, edge);
    const MeshArrays terrain = plate(31, 0, edge, 0, edge, 20);
    // 1,000 triangles of about 1 m2 scattered over the cube, and a 50 x 45 m blob in its middle.
    const MeshArrays scattered = scatteredTriangles(1000, 12345, osg::BoundingBoxd(0, 0, 5, edge - 2, edge - 2, 15),
                                                    osg::Vec3d(1.4, 0, 0.1), osg::Vec3d(0.3, 1.4, 0));
    const double mid = edge / 2;
    // A closed house of 20 x 20 x 10 m on the terrain: its floor lies under its roof.
    MeshArrays house = joined(plate(11, mid - 10, mid + 10, mid - 10, mid + 10, 20),
                              plate(11, mid - 10, mid + 10, mid - 10, mid + 10, 30));
    const struct {
        const char* name;
        MeshArrays input, result;
        bool fits;
    } cases[] = {
        {"the terrain, coarser", terrain, plate(4, 0, edge, 0, edge, 20), true},
        {"a tenth of the edge lost along every face", terrain, plate(4, 0.1 * edge, 0.9 * edge, 0.1 * edge, 0.9 * edge, 20),
         false},
        {"scattered triangles as one blob", scattered, plate(6, mid - 25, mid + 25, mid - 22.5, mid + 22.5, 10), false},
        {"scattered triangles as they are", scattered, scattered, true},
        {"ten copies of the terrain, once", [&] {
             MeshArrays copies;
             for (int k = 0; k < 10; ++k) copies = joined(copies, terrain);
             return copies;
         }(), plate(4, 0, edge, 0, edge, 20), true},
        {"a house's floor and roof as its roof", joined(terrain, house),
         joined(terrain, plate(3, mid - 10, mid + 10, mid - 10, mid + 10, 30)), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SurfaceFit fit = measureSurfaceFit(MeshView(c.input), MeshView(c.result), error, cube);
        EXPECT_EQ(surfaceFits(fit), c.fits) << fit.worstShare() << " " << fit.lostShare();
    }
}

TEST(SurfaceFit, BadIndicesAreLeftOutAndNoFloorHidesASmallLoss) {
    const MeshArrays input = square(0);
    MeshArrays result = square(0);
    // A triangle with an index past the vertices is left out of the measure, not read.
    result.triangles.push_back({0, 1, 1000});
    const SurfaceFit fit = measureSurfaceFit(MeshView(input), MeshView(result), 1.0, kBox);
    EXPECT_DOUBLE_EQ(fit.resultArea, 100);
    EXPECT_EQ(fit.worstShare(), 0);
    // Small areas away count as their share, whatever the tolerance.
    SurfaceFit tiny;
    tiny.tolerance = 100;
    tiny.inputArea = 0.5;
    tiny.inputAway = 0.2;
    EXPECT_DOUBLE_EQ(tiny.worstShare(), 0.4);
    EXPECT_FALSE(surfaceFits(tiny));
}

// Corners handed on in another order are sampled at the same points.
TEST(SurfaceFit, TheOrderOfATrianglesCornersDoesNotChangeTheMeasure) {
    const MeshArrays input = square(0);
    MeshArrays result = square(0.8, [](int i, int j) { return i < 3 && j < 4; });
    const SurfaceFit before = measureSurfaceFit(MeshView(input), MeshView(result), 1.0, kBox);
    for (MeshTriangle& t : result.triangles) t = {t[1], t[2], t[0]};
    const SurfaceFit after = measureSurfaceFit(MeshView(input), MeshView(result), 1.0, kBox);
    EXPECT_EQ(before.inputAway, after.inputAway);
    EXPECT_EQ(before.resultAway, after.resultAway);
}

}  // namespace
}  // namespace PELK
