#include "spatial/SurfaceFit.h"

#include <functional>

#include <gtest/gtest.h>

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

TEST(SurfaceFit, AreasFartherThanTheToleranceEachWay) {
    const MeshArrays input = square(0);
    // Two triangles over the square; a wall 10 m long and 3 m high standing on its middle.
    const MeshArrays coarse{{{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}}, {}, {}, {{0, 1, 2}, {0, 2, 3}}, {}};
    const MeshArrays wall{{{5, 0, 0}, {5, 10, 0}, {5, 10, 3}, {5, 0, 3}}, {}, {}, {{0, 1, 2}, {0, 2, 3}}, {}};
    const struct {
        const char* name;
        MeshArrays result;
        double inputAway, resultAway;  // m², within what the samples resolve
        bool fits;
    } cases[] = {
        {"the same surface, coarser", coarse, 0, 0, true},
        {"half the tolerance off", square(0.5), 0, 0, true},
        {"twice the tolerance off", square(2), 100, 100, false},
        // Of a 6 x 6 m hole, what lies farther than 1 m from its rim: 4 x 4 m.
        {"a hole", square(0, [](int i, int j) { return i >= 2 && i < 8 && j >= 2 && j < 8; }), 16, 0, false},
        // Of a 4 x 4 m hole 2 x 2 m: a share the measure lets pass.
        {"a small hole", square(0, [](int i, int j) { return i >= 3 && i < 7 && j >= 3 && j < 7; }), 4, 0, true},
        // Of the wall, what stands higher than 1 m: 10 x 2 m.
        {"a surface that is not in the input", joined(coarse, wall), 0, 20, false},
        {"a band as wide as the tolerance lost along two edges", square(0, [](int i, int j) { return i == 0 || j == 0; }), 0, 0, true},
        {"nothing", MeshArrays(), 100, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SurfaceFit fit = measureSurfaceFit(MeshView(input), MeshView(c.result), 1.0);
        EXPECT_DOUBLE_EQ(fit.inputArea, 100);
        EXPECT_NEAR(fit.inputAway, c.inputAway, 1.0);
        EXPECT_NEAR(fit.resultAway, c.resultAway, 1.0);
        EXPECT_EQ(surfaceFits(fit), c.fits) << fit.worstShare();
    }
}

TEST(SurfaceFit, SmallLossesBelowASamplesAreaAndBadIndicesCountNone) {
    const MeshArrays input = square(0);
    MeshArrays result = square(0);
    // A triangle with an index past the vertices is left out of the measure, not read.
    result.triangles.push_back({0, 1, 1000});
    const SurfaceFit fit = measureSurfaceFit(MeshView(input), MeshView(result), 1.0);
    EXPECT_DOUBLE_EQ(fit.resultArea, 100);
    EXPECT_EQ(fit.worstShare(), 0);
    // Away areas below a quarter of the tolerance squared count none, whatever share they are.
    SurfaceFit tiny;
    tiny.tolerance = 1;
    tiny.inputArea = 0.5;
    tiny.inputAway = 0.2;
    EXPECT_EQ(tiny.worstShare(), 0);
    tiny.inputAway = 0.3;
    EXPECT_DOUBLE_EQ(tiny.worstShare(), 0.6);
}

}  // namespace
}  // namespace PELK
