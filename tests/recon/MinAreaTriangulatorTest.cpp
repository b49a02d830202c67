#include <gtest/gtest.h>

#include <cmath>

#include <algorithm>
#include <functional>
#include <random>

#include "recon/MinAreaTriangulator.h"

namespace PELK {
namespace {

using Corner = MinAreaTriangulator::Corner;
using Triangle = MinAreaTriangulator::Triangle;

float totalArea(const std::vector<Corner>& p, const std::vector<Triangle>& triangles) {
    float sum = 0;
    for (const Triangle& t : triangles) sum += MinAreaTriangulator::area(p[t[0]], p[t[1]], p[t[2]]);
    return sum;
}

// Least total area over every triangulation of the polygon, by enumerating the apex of each chord.
double bruteForceLeastArea(const std::vector<Corner>& p) {
    const int n = int(p.size());
    std::function<double(int, int)> least = [&](int i, int j) -> double {  // polygon i..j, i < j
        if (j - i < 2) return 0;
        double best = 1e300;
        for (int k = i + 1; k < j; k++)
            best = std::min(best, double(MinAreaTriangulator::area(p[i], p[k], p[j])) + least(i, k) + least(k, j));
        return best;
    };
    return least(0, n - 1);
}

// Every polygon edge is used once in the polygon's direction and every chord twice, opposite.
void expectTriangulates(int n, const std::vector<Triangle>& triangles) {
    ASSERT_EQ(int(triangles.size()), n - 2);
    std::vector<int> directed(n * n, 0);
    for (const Triangle& t : triangles)
        for (int k = 0; k < 3; k++) {
            ASSERT_NE(t[k], t[(k + 1) % 3]);
            directed[t[k] * n + t[(k + 1) % 3]]++;
        }
    for (int a = 0; a < n; a++)
        for (int b = 0; b < n; b++) {
            if (b == (a + 1) % n) {
                EXPECT_EQ(directed[a * n + b], 1) << a << "->" << b;
                EXPECT_EQ(directed[b * n + a], 0) << b << "->" << a;
            } else if (a != (b + 1) % n) {
                EXPECT_EQ(directed[a * n + b], directed[b * n + a]) << a << "-" << b;
            }
        }
}

TEST(MinAreaTriangulator, EqualsBruteForceOnRandomPolygonsUpToEightCorners) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> coordinate(-1, 1);
    MinAreaTriangulator triangulator;  // reused: the memo tables are replaced on each call
    std::vector<Triangle> triangles;
    for (int n = 3; n <= 8; n++)
        for (int trial = 0; trial < 60; trial++) {
            std::vector<Corner> points(n);
            for (Corner& c : points) c = {coordinate(random), coordinate(random), coordinate(random)};
            triangulator.triangulate(points, triangles);
            SCOPED_TRACE(testing::Message() << "n " << n << " trial " << trial);
            expectTriangulates(n, triangles);
            EXPECT_NEAR(totalArea(points, triangles), bruteForceLeastArea(points), 1e-5);
        }
}

TEST(MinAreaTriangulator, SmallAndTiedCases) {
    MinAreaTriangulator triangulator;
    std::vector<Triangle> triangles = {{9, 9, 9}};
    triangulator.triangulate({{0, 0, 0}, {1, 0, 0}}, triangles);
    EXPECT_TRUE(triangles.empty());

    triangulator.triangulate({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, triangles);
    EXPECT_EQ(triangles, (std::vector<Triangle>{{0, 1, 2}}));

    // A square: both diagonals give the same area, the first split is kept.
    triangulator.triangulate({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, triangles);
    EXPECT_EQ(triangles, (std::vector<Triangle>{{0, 1, 2}, {2, 3, 0}}));

    // Integer planar convex polygons have exactly equal totals for every split: ties take the
    // smallest apex, a fan from corner 0 that starts with the edge (0, 1).
    const std::vector<Corner> hexagon = {{0, 0, 0}, {2, 0, 0}, {3, 1, 0}, {2, 2, 0}, {0, 2, 0}, {-1, 1, 0}};
    triangulator.triangulate(hexagon, triangles);
    EXPECT_EQ(triangles, (std::vector<Triangle>{{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 5}}));
}


// Corners whose areas are not finite still give n - 2 triangles over the corners, never a
// split that is missing.
TEST(MinAreaTriangulator, CornersWithoutFiniteAreaAreStillCovered) {
    MinAreaTriangulator triangulator;
    const float nan = std::nanf(""), huge = 3e38f;
    for (const std::vector<Corner>& polygon :
         {std::vector<Corner>{{0, 0, 0}, {1, 0, 0}, {nan, 1, 0}, {1, 2, 0}, {0, 2, 0}},
          std::vector<Corner>{{nan, nan, nan}, {nan, 0, 0}, {1, nan, 0}, {0, 1, nan}, {nan, 1, 1}, {2, 2, nan}},
          std::vector<Corner>{{-huge, 0, 0}, {huge, 0, 0}, {huge, huge, 0}, {0, huge, huge}, {-huge, huge, 0}}}) {
        std::vector<Triangle> triangles;
        triangulator.triangulate(polygon, triangles);
        ASSERT_EQ(triangles.size(), polygon.size() - 2);
        for (const Triangle& t : triangles)
            for (int c : t) EXPECT_TRUE(c >= 0 && c < int(polygon.size())) << c;
    }
}

}  // namespace
}  // namespace PELK
