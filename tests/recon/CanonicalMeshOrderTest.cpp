/*
 * Tests that canonicalMeshOrder sorts vertices and renumbers and reorders polygons into one form
 * that does not depend on the input's order or on the thread count. The first test scrambles a
 * small mesh and expects the canonical result every time. The second test compares multithreaded
 * sorting of a large, tie-heavy mesh with the single-thread order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "recon/CanonicalMeshOrder.h"

using namespace PELK;

namespace {

using Vertex = PlyColorAndValueVertex<float>;

// Only the red channel is set; the other colour channels keep the Vertex defaults.
Vertex vertex(float x, float y, float z, float value, unsigned char red = 0) {
    Vertex v;
    v.point = Point3D<float>(x, y, z);
    v.value = value;
    v.color[0] = red;
    return v;
}

}  // namespace

// The same mesh appended in another order (vertices renumbered, polygons reordered and started at
// other corners) comes out identical, each polygon with its orientation.
TEST(CanonicalMeshOrder, AnyAppendOrderGivesTheSameMesh) {
    // Equal positions are told apart by value, then colour.
    const std::vector<Vertex> vertices = {vertex(0, 0, 0, 8), vertex(1, 0, 0, 8), vertex(1, 1, 0, 8),
                                          vertex(0, 1, 0, 8), vertex(0, 1, 0, 7), vertex(0, 1, 0, 7, 200),
                                          vertex(0.5f, 0.5f, 1, 9)};
    const std::vector<std::vector<int>> polygons = {{0, 1, 2, 3}, {3, 2, 6}, {4, 5, 6}, {1, 6, 2}, {0, 4, 6, 1}};

    std::vector<Vertex> expectedVertices = vertices;
    std::vector<std::vector<int>> expectedPolygons = polygons;
    canonicalMeshOrder(expectedVertices, expectedPolygons);
    // The comparison is strict, so the canonical vertices must be strictly ascending by position,
    // then value, then red. This holds only because no two listed vertices are equal on all five.
    for (size_t k = 1; k < expectedVertices.size(); ++k) {
        const Vertex &a = expectedVertices[k - 1], &b = expectedVertices[k];
        EXPECT_TRUE(std::make_tuple(a.point[0], a.point[1], a.point[2], a.value, a.color[0]) <
                    std::make_tuple(b.point[0], b.point[1], b.point[2], b.value, b.color[0]));
    }
    // Polygons must come out lexicographically sorted as int vectors.
    EXPECT_TRUE(std::is_sorted(expectedPolygons.begin(), expectedPolygons.end()));

    std::mt19937 rng(3);
    for (int round = 0; round < 20; ++round) {
        std::vector<int> permutation(vertices.size());
        for (size_t i = 0; i < permutation.size(); ++i) permutation[i] = int(i);
        std::shuffle(permutation.begin(), permutation.end(), rng);
        std::vector<Vertex> shuffled(vertices.size());
        // Vertex i moves to slot permutation[i], so each corner index is mapped through the same
        // permutation.
        for (size_t i = 0; i < vertices.size(); ++i) shuffled[size_t(permutation[i])] = vertices[i];
        std::vector<std::vector<int>> renumbered;
        for (const std::vector<int>& polygon : polygons) {
            std::vector<int> p;
            for (int corner : polygon) p.push_back(permutation[size_t(corner)]);
            // Rotating changes the first corner but keeps the cyclic order, and so the
            // orientation.
            std::rotate(p.begin(), p.begin() + long(rng() % p.size()), p.end());
            renumbered.push_back(p);
        }
        std::shuffle(renumbered.begin(), renumbered.end(), rng);

        canonicalMeshOrder(shuffled, renumbered);
        // An exact match means the canonical form also fixes each polygon's starting corner.
        ASSERT_EQ(renumbered, expectedPolygons) << "round " << round;
        for (size_t i = 0; i < shuffled.size(); ++i) {
            for (int a = 0; a < 3; ++a) EXPECT_EQ(shuffled[i].point[a], expectedVertices[i].point[a]);
            EXPECT_EQ(shuffled[i].value, expectedVertices[i].value);
            EXPECT_EQ(shuffled[i].color[0], expectedVertices[i].color[0]);
        }
    }
}

// Sorted on 3 and 8 threads, a large mesh gets one thread's order: positions on a coarse lattice
// tie often, and some vertices are exact copies, whose relative order only a stable sort keeps.
TEST(CanonicalMeshOrder, SameOrderOnAnyThreadCount) {
    std::mt19937 rng(5);
    std::vector<Vertex> vertices;
    for (int i = 0; i < 60000; ++i) {
        // There are 12 lattice values per axis (0 to 2.75), so 1728 positions. With 3 values and 2
        // reds, that gives 10368 distinct keys for 60000 vertices, so exact copies are certain.
        const auto lattice = [&] { return float(rng() % 12) / 4.0f; };
        vertices.push_back(vertex(lattice(), lattice(), lattice(), float(rng() % 3), (unsigned char)(rng() % 2)));
    }
    std::vector<std::vector<int>> polygons;
    for (int p = 0; p < 50000; ++p) {
        // Each polygon has 3 to 5 corners, and corners may repeat.
        std::vector<int> polygon(3 + rng() % 3);
        for (int& corner : polygon) corner = int(rng() % vertices.size());
        polygons.push_back(polygon);
    }
    std::vector<Vertex> oneVertices = vertices;
    std::vector<std::vector<int>> onePolygons = polygons;
    canonicalMeshOrder(oneVertices, onePolygons, 1);
    for (int threads : {3, 8}) {
        std::vector<Vertex> v = vertices;
        std::vector<std::vector<int>> p = polygons;
        canonicalMeshOrder(v, p, threads);
        ASSERT_EQ(p, onePolygons) << threads << " threads";
        // Copies are indistinguishable by their fields, so the equal polygon lists above are what
        // show that the stable order was kept.
        for (size_t i = 0; i < v.size(); ++i) {
            ASSERT_EQ(v[i].value, oneVertices[i].value) << i;
            ASSERT_EQ(v[i].color[0], oneVertices[i].color[0]) << i;
        }
    }
}
