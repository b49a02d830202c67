#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>

#include "recon/TrimMesh.h"

using namespace PELK;

namespace {

TrimVertex vertex(float x, float y, float value, unsigned char color = 0) {
    TrimVertex v;
    v.point = Point3D<float>(x, y, 0);
    v.color[0] = v.color[1] = v.color[2] = color;
    v.value = value;
    return v;
}

struct PolygonMesh {
    std::vector<TrimVertex> vertices;
    std::vector<TrimPolygon> polygons;
};

// n x n quads over [0, 1]^2, counter-clockwise, with the value field at the vertices.
PolygonMesh grid(int n, const std::function<float(float, float)>& value) {
    PolygonMesh m;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
            const float x = float(i) / n, y = float(j) / n;
            m.vertices.push_back(vertex(x, y, value(x, y), (unsigned char)(255 * x)));
        }
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const int a = j * (n + 1) + i;
            m.polygons.push_back({a, a + 1, a + n + 2, a + n + 1});
        }
    return m;
}

double area(const std::vector<TrimVertex>& vertices, const std::vector<TrimTriangle>& triangles) {
    double sum = 0;
    for (const TrimTriangle& t : triangles)
        sum += MeshTrimmer::polygonArea(vertices, TrimPolygon(t.begin(), t.end()));
    return sum;
}

// Whether every triangle keeps the grid's counter-clockwise winding.
bool counterClockwise(const std::vector<TrimVertex>& vertices, const std::vector<TrimTriangle>& triangles) {
    for (const TrimTriangle& t : triangles) {
        const Point3D<float> u = vertices[t[1]].point - vertices[t[0]].point;
        const Point3D<float> v = vertices[t[2]].point - vertices[t[0]].point;
        if (u[0] * v[1] - u[1] * v[0] <= 0) return false;
    }
    return true;
}

}  // namespace

TEST(MeshTrimmer, EdgeVertexSitsWhereTheValueReachesTheTrimValue) {
    struct Case {
        float va, vb;
        unsigned char ca, cb;
        float x;             // expected position along the edge from (0,0) to (1,0)
        unsigned char color;
        float value;
    };
    const Case cases[] = {
        {10.0f, 0.0f, 0, 200, 0.25f, 50, 7.5f},     // a quarter of the way from a
        {5.0f, 10.0f, 255, 0, 0.5f, 128, 7.5f},     // halfway; the colour rounds up from 127.5
        {7.5f, 7.5f, 100, 201, 0.5f, 151, 7.5f},    // equal values: the midpoint, 150.5 rounds up
        {9.0f, 9.0f, 0, 0, 0.5f, 0, 9.0f},          // equal values off the trim value keep theirs
        {1e9f, 7.5f, 255, 255, 1.0f, 255, 7.5f},    // the colour never leaves 0..255
    };
    for (const Case& c : cases) {
        const TrimVertex e = MeshTrimmer::interpolateEdgeVertex(vertex(0, 0, c.va, c.ca), vertex(1, 0, c.vb, c.cb), 7.5f);
        EXPECT_FLOAT_EQ(e.point[0], c.x) << c.va << " " << c.vb;
        EXPECT_EQ(e.color[0], c.color) << c.va << " " << c.vb;
        EXPECT_FLOAT_EQ(e.value, c.value) << c.va << " " << c.vb;
    }
}

TEST(MeshTrimmer, SplitCutsEveryRunOfCornersIntoOnePiece) {
    // One corner above: an above triangle and a below piece of n + 1 corners; 7.5 counts as below.
    std::vector<TrimVertex> vertices = {vertex(0, 0, 0), vertex(1, 0, 7.5f), vertex(1, 1, 10), vertex(0, 1, 5)};
    std::vector<TrimPolygon> below, above;
    std::vector<bool> belowFlags, aboveFlags;
    EdgeVertexTable table;
    MeshTrimmer::splitPolygon({0, 1, 2, 3}, vertices, below, above, belowFlags, aboveFlags, table, 7.5f);
    ASSERT_EQ(above.size(), 1u);
    ASSERT_EQ(below.size(), 1u);
    EXPECT_EQ(above[0], (TrimPolygon{4, 2, 5}));
    EXPECT_EQ(below[0], (TrimPolygon{5, 3, 0, 1, 4}));
    EXPECT_EQ(aboveFlags, std::vector<bool>{true});
    EXPECT_EQ(belowFlags, std::vector<bool>{true});
    ASSERT_EQ(vertices.size(), 6u);
    EXPECT_FLOAT_EQ(vertices[4].point[1], 0.0f);  // on edge (1, 2) at the trim value itself
    EXPECT_FLOAT_EQ(vertices[5].point[0], 0.5f);  // on edge (2, 3) halfway

    // A neighbour across edge (2, 3) reuses its vertex; polygons wholly on one side stay whole.
    vertices.push_back(vertex(1, 2, 10));
    vertices.push_back(vertex(0, 2, 5));
    MeshTrimmer::splitPolygon({3, 2, 6, 7}, vertices, below, above, belowFlags, aboveFlags, table, 7.5f);
    EXPECT_EQ(vertices.size(), 9u);  // one new vertex, on edge (6, 7)
    EXPECT_EQ(above.back(), (TrimPolygon{5, 2, 6, 8}));
    EXPECT_EQ(below.back(), (TrimPolygon{8, 7, 3, 5}));
    MeshTrimmer::splitPolygon({2, 6, 1}, vertices, below, above, belowFlags, aboveFlags, table, 0.0f);
    MeshTrimmer::splitPolygon({0, 3, 7}, vertices, below, above, belowFlags, aboveFlags, table, 7.5f);
    EXPECT_EQ(above.back(), (TrimPolygon{2, 6, 1}));
    EXPECT_EQ(below.back(), (TrimPolygon{0, 3, 7}));
    EXPECT_FALSE(aboveFlags.back());
    EXPECT_FALSE(belowFlags.back());
    EXPECT_EQ(vertices.size(), 9u);

    // Two runs above: two above pieces, two below pieces, four cut edges.
    std::vector<TrimVertex> v2 = {vertex(0, 0, 10), vertex(1, 0, 0), vertex(1, 1, 10), vertex(0, 1, 0)};
    below.clear(), above.clear(), table.clear();
    MeshTrimmer::splitPolygon({0, 1, 2, 3}, v2, below, above, belowFlags, aboveFlags, table, 7.5f);
    EXPECT_EQ(above, (std::vector<TrimPolygon>{{4, 0, 5}, {6, 2, 7}}));
    EXPECT_EQ(below, (std::vector<TrimPolygon>{{5, 1, 6}, {7, 3, 4}}));
}

TEST(MeshTrimmer, SmoothingAveragesOverPolygonEdgesFromTheOldValues) {
    // Two triangles sharing edge (1, 2): that edge counts once for each.
    std::vector<TrimVertex> vertices = {vertex(0, 0, 0), vertex(1, 0, 3), vertex(0, 1, 6), vertex(1, 1, 9)};
    MeshTrimmer::smoothValues(vertices, {{0, 1, 2}, {1, 3, 2}});
    EXPECT_FLOAT_EQ(vertices[0].value, (3 + 6 + 0) / 3.0f);
    EXPECT_FLOAT_EQ(vertices[1].value, (0 + 6 + 9 + 6 + 3) / 5.0f);
    EXPECT_FLOAT_EQ(vertices[2].value, (0 + 3 + 3 + 9 + 6) / 5.0f);
    EXPECT_FLOAT_EQ(vertices[3].value, (3 + 6 + 9) / 3.0f);
}

TEST(MeshTrimmer, ComponentsAreOrderedByTheirHighestPolygon) {
    // 0 and 2 share edge (1, 2); 1 and 4 share edge (5, 6) in opposite directions; 3 is alone;
    // 5 touches 0 at a corner only.
    const std::vector<TrimPolygon> polygons = {{0, 1, 2}, {5, 6, 7}, {2, 1, 3}, {10, 11, 12}, {6, 5, 8}, {0, 20, 21}};
    EXPECT_EQ(MeshTrimmer::connectedComponents(polygons),
              (std::vector<std::vector<int>>{{0, 2}, {3}, {1, 4}, {5}}));
    EXPECT_TRUE(MeshTrimmer::connectedComponents({}).empty());
}

TEST(MeshTrimmer, PolygonAreas) {
    std::vector<TrimVertex> vertices = {vertex(0, 0, 0), vertex(2, 0, 0), vertex(2, 2, 0), vertex(0, 2, 0),
                                        vertex(1, 3, 0)};
    EXPECT_DOUBLE_EQ(MeshTrimmer::polygonArea(vertices, {0, 1, 2}), 2.0);
    EXPECT_DOUBLE_EQ(MeshTrimmer::polygonArea(vertices, {0, 1, 2, 3}), 4.0);
    EXPECT_NEAR(MeshTrimmer::polygonArea(vertices, {0, 1, 2, 4, 3}), 5.0, 1e-5);
    EXPECT_DOUBLE_EQ(MeshTrimmer::polygonArea(vertices, {0, 1}), 0.0);
}

TEST(MeshTrimmer, TriangulationKeepsTrianglesAndDropsSlivers) {
    std::vector<TrimVertex> vertices = {vertex(0, 0, 0), vertex(1, 0, 0), vertex(1, 1, 0), vertex(0, 1, 0),
                                        vertex(0.5f, 1.5f, 0)};
    std::vector<TrimTriangle> triangles = {{9, 9, 9}};
    MeshTrimmer::triangulate(vertices, {{2, 0, 1}, {0, 1}, {0, 1, 2, 4, 3}}, triangles);
    ASSERT_EQ(triangles.size(), 4u);
    EXPECT_EQ(triangles[0], (TrimTriangle{2, 0, 1}));
    EXPECT_TRUE(counterClockwise(vertices, triangles));
    EXPECT_NEAR(area(vertices, triangles), 0.5 + 1.25, 1e-6);
}

TEST(MeshTrimmer, UnusedVerticesGoAndTheRestKeepTheirOrder) {
    std::vector<TrimVertex> vertices;
    for (int i = 0; i < 6; ++i) vertices.push_back(vertex(float(i), 0, float(i)));
    std::vector<TrimTriangle> triangles = {{5, 1, 3}, {3, 1, 4}};
    MeshTrimmer::removeHangingVertices(vertices, triangles);
    ASSERT_EQ(vertices.size(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(vertices[i].value, float(std::vector<int>{1, 3, 4, 5}[i]));
    EXPECT_EQ(triangles, (std::vector<TrimTriangle>{{3, 0, 1}, {1, 0, 2}}));
}

TEST(TrimMesh, WholeSurfaceStaysWhenNothingOrEverythingLiesAbove) {
    for (float value : {20.0f, 7.5f, 0.0f}) {
        PolygonMesh m = grid(8, [&](float, float) { return value; });
        const std::vector<TrimVertex> original = m.vertices;
        std::vector<TrimTriangle> triangles;
        trimMesh(m.vertices, m.polygons, triangles);
        EXPECT_EQ(triangles.size(), 128u) << value;
        ASSERT_EQ(m.vertices.size(), original.size()) << value;
        for (size_t i = 0; i < original.size(); ++i) EXPECT_EQ(m.vertices[i].point[0], original[i].point[0]);
        EXPECT_NEAR(area(m.vertices, triangles), 1.0, 1e-5) << value;
        EXPECT_TRUE(counterClockwise(m.vertices, triangles));
    }
}

TEST(TrimMesh, CutsAtTheTrimValueAndKeepsTheDenseSide) {
    // Values fall linearly from 12.5 at x = 0 to 2.5 at x = 1: 7.5 at x = 0.5, where smoothing
    // keeps it (a linear field stays linear inside a regular grid).
    PolygonMesh m = grid(40, [](float x, float) { return 12.5f - 10.0f * x; });
    const std::vector<TrimVertex> original = m.vertices;
    std::vector<TrimTriangle> triangles;
    trimMesh(m.vertices, m.polygons, triangles);
    EXPECT_NEAR(area(m.vertices, triangles), 0.5, 0.02);
    EXPECT_TRUE(counterClockwise(m.vertices, triangles));
    // The grid's dense vertices first, in their order, then the cut's vertices.
    std::vector<Point3D<float>> dense;
    for (const TrimVertex& v : original)
        if (v.point[0] < 0.5f) dense.push_back(v.point);
    ASSERT_GT(m.vertices.size(), dense.size());
    for (size_t i = 0; i < dense.size(); ++i) {
        EXPECT_EQ(m.vertices[i].point[0], dense[i][0]);
        EXPECT_EQ(m.vertices[i].point[1], dense[i][1]);
        EXPECT_GT(m.vertices[i].value, 7.5f);
    }
    for (size_t i = dense.size(); i < m.vertices.size(); ++i) {
        EXPECT_FLOAT_EQ(m.vertices[i].point[0], 0.5f);
        EXPECT_EQ(m.vertices[i].value, 7.5f);
    }
}

TEST(TrimMesh, SmallIslandsAtTheCutSwapSidesOthersStay) {
    // Dense on the left half with a small sparse hole; sparse on the right half with a small
    // dense bump; plus a tiny dense triangle of its own, touching no cut.
    const auto near = [](float x, float y, float cx, float cy) { return std::hypot(x - cx, y - cy) < 0.011f; };
    PolygonMesh m = grid(100, [&](float x, float y) {
        if (near(x, y, 0.25f, 0.5f)) return -20.0f;
        if (near(x, y, 0.75f, 0.5f)) return 30.0f;
        return x < 0.5f ? 20.0f : 0.0f;
    });
    const int first = int(m.vertices.size());
    m.vertices.push_back(vertex(2.0f, 2.0f, 20));
    m.vertices.push_back(vertex(2.001f, 2.0f, 20));
    m.vertices.push_back(vertex(2.0f, 2.001f, 20));
    m.polygons.push_back({first, first + 1, first + 2});

    std::vector<TrimTriangle> triangles;
    trimMesh(m.vertices, m.polygons, triangles);
    bool holeFilled = false, islandKept = false;
    for (const TrimTriangle& t : triangles)
        for (int c : t) {
            const Point3D<float>& p = m.vertices[c].point;
            EXPECT_FALSE(p[0] > 0.6f && p[0] < 1.5f) << "the dense bump should be gone";
            holeFilled = holeFilled || (std::fabs(p[0] - 0.25f) < 0.005f && std::fabs(p[1] - 0.5f) < 0.005f);
            islandKept = islandKept || p[0] == 2.001f;
        }
    EXPECT_TRUE(holeFilled);
    EXPECT_TRUE(islandKept);
    EXPECT_NEAR(area(m.vertices, triangles), 0.5, 0.01);
}

TEST(TrimMesh, OnlySmallIslandsAboveGiveTheWholeSurface) {
    PolygonMesh m = grid(100, [](float x, float y) { return std::hypot(x - 0.5f, y - 0.5f) < 0.011f ? 30.0f : 0.0f; });
    std::vector<TrimTriangle> triangles;
    trimMesh(m.vertices, m.polygons, triangles);
    EXPECT_NEAR(area(m.vertices, triangles), 1.0, 1e-4);
    EXPECT_GT(m.vertices.size(), 101u * 101u);  // the bump was cut before it went back below
}

TEST(TrimMesh, CutsAtAGivenTrimValue) {
    // Values fall linearly from 12.5 at x = 0 to 2.5 at x = 1: 5 at x = 0.75.
    PolygonMesh m = grid(40, [](float x, float) { return 12.5f - 10.0f * x; });
    std::vector<TrimTriangle> triangles;
    trimMesh(m.vertices, m.polygons, triangles, 5.0f);
    EXPECT_NEAR(area(m.vertices, triangles), 0.75, 0.02);
    for (const TrimVertex& v : m.vertices) EXPECT_GE(v.value, 5.0f);
}

// Dense clouds keep the fixed value; sparser ones are trimmed below their samples' median, which
// a minority of sparse or dense samples does not move.
TEST(TrimMesh, TrimValueFollowsTheSamplesMedian) {
    const struct {
        std::vector<float> values;
        float trim;
    } cases[] = {
        {{}, kTrimValue},
        {{9.4f, 9.3f, 9.5f}, kTrimValue},
        {{8.25f}, kTrimValue},
        {{7.4f}, 7.4f - kTrimBelowSampleMedian},
        {{4.2f, 4.1f, 4.3f, 4.25f, 4.0f}, 4.2f - kTrimBelowSampleMedian},
        {{6.4f, 6.3f, 6.35f, 1.0f, 2.0f}, 6.3f - kTrimBelowSampleMedian},
        {{6.4f, 6.3f, 6.35f, 12.0f, 13.0f}, 6.4f - kTrimBelowSampleMedian},
    };
    for (const auto& c : cases) EXPECT_FLOAT_EQ(trimValueForSamples(c.values), c.trim) << ::testing::PrintToString(c.values);
}

// The smoothing before the cut gives, on 1, 3 and 8 threads, the bits of kTrimSmoothingPasses
// serial passes: values of mixed magnitudes (so the order of additions shows), triangles among
// the quads and a polygon that repeats a corner.
TEST(TrimMesh, SmoothingOnThreadsHasTheBitsOfSerialPasses) {
    PolygonMesh m = grid(60, [](float x, float y) { return 1000.0f * std::sin(37.0f * x) + 0.001f * std::cos(91.0f * y); });
    for (size_t p = 0; p < m.polygons.size(); p += 7) {
        const TrimPolygon quad = m.polygons[p];
        m.polygons[p] = {quad[0], quad[1], quad[2]};
        m.polygons.push_back({quad[0], quad[2], quad[3]});
    }
    m.polygons.push_back({5, 6, 5, 70});
    std::vector<TrimVertex> serial = m.vertices;
    for (int pass = 0; pass < kTrimSmoothingPasses; ++pass) MeshTrimmer::smoothValues(serial, m.polygons);
    for (int threads : {1, 3, 8}) {
        std::vector<TrimVertex> smoothed = m.vertices;
        smoothTrimValues(smoothed, m.polygons, threads);
        ASSERT_EQ(smoothed.size(), serial.size());
        for (size_t v = 0; v < serial.size(); ++v)
            ASSERT_EQ(smoothed[v].value, serial[v].value) << "vertex " << v << " on " << threads << " threads";
    }
}
