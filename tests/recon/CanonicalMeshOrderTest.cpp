#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "recon/CanonicalMeshOrder.h"

using namespace PELK;

namespace {

using Vertex = PlyColorAndValueVertex<float>;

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
    for (size_t k = 1; k < expectedVertices.size(); ++k) {
        const Vertex &a = expectedVertices[k - 1], &b = expectedVertices[k];
        EXPECT_TRUE(std::make_tuple(a.point[0], a.point[1], a.point[2], a.value, a.color[0]) <
                    std::make_tuple(b.point[0], b.point[1], b.point[2], b.value, b.color[0]));
    }
    EXPECT_TRUE(std::is_sorted(expectedPolygons.begin(), expectedPolygons.end()));

    std::mt19937 rng(3);
    for (int round = 0; round < 20; ++round) {
        std::vector<int> permutation(vertices.size());
        for (size_t i = 0; i < permutation.size(); ++i) permutation[i] = int(i);
        std::shuffle(permutation.begin(), permutation.end(), rng);
        std::vector<Vertex> shuffled(vertices.size());
        for (size_t i = 0; i < vertices.size(); ++i) shuffled[size_t(permutation[i])] = vertices[i];
        std::vector<std::vector<int>> renumbered;
        for (const std::vector<int>& polygon : polygons) {
            std::vector<int> p;
            for (int corner : polygon) p.push_back(permutation[size_t(corner)]);
            std::rotate(p.begin(), p.begin() + long(rng() % p.size()), p.end());
            renumbered.push_back(p);
        }
        std::shuffle(renumbered.begin(), renumbered.end(), rng);

        canonicalMeshOrder(shuffled, renumbered);
        ASSERT_EQ(renumbered, expectedPolygons) << "round " << round;
        for (size_t i = 0; i < shuffled.size(); ++i) {
            for (int a = 0; a < 3; ++a) EXPECT_EQ(shuffled[i].point[a], expectedVertices[i].point[a]);
            EXPECT_EQ(shuffled[i].value, expectedVertices[i].value);
            EXPECT_EQ(shuffled[i].color[0], expectedVertices[i].color[0]);
        }
    }
}
