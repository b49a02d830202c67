/*
 * Exercises Mesh's geometry helpers on small hand-built meshes: the bounding box, per-triangle
 * normals, splitting shared vertices so each triangle has three of its own, and dropping
 * degenerate or out-of-range triangles. square() gives two triangles over the unit square with
 * matching uvs. LogCapture pins the exact log lines each helper emits. computeFaceNormals fills
 * faceNormals only when it is empty, while removeInvalidTriangles keeps faceNormals aligned with
 * the triangles it keeps.
 */
#include "core/Mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/LogCapture.h"

using PELK::Mesh;
using vantrel_test::LogCapture;

namespace {

// Two triangles over the unit square in the z = 0 plane.
Mesh square() {
    Mesh mesh;
    mesh.vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    mesh.uvs = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    mesh.triangles = {{0, 1, 2}, {0, 2, 3}};
    return mesh;
}

}  // namespace

TEST(Mesh, ComputeBound) {
    Mesh mesh;
    mesh.computeBound();
    // A default mesh has no vertices, so its bound stays invalid.
    EXPECT_FALSE(mesh.bound.valid());

    mesh.vertices = {{1, -2, 3}, {-4, 5, 0.5f}};
    mesh.computeBound();
    // Each axis takes the smaller of the two coordinates: x gives min(1, -4) = -4, y gives min(-2,
    // 5) = -2 and z gives min(3, 0.5) = 0.5.
    EXPECT_EQ(mesh.bound._min, osg::Vec3d(-4, -2, 0.5));
    EXPECT_EQ(mesh.bound._max, osg::Vec3d(1, 5, 3));

    mesh.vertices.clear();
    mesh.computeBound();
    // Recomputing after clearing resets the bound instead of keeping the previous box.
    EXPECT_FALSE(mesh.bound.valid());
}

TEST(Mesh, FaceNormals) {
    Mesh mesh = square();
    mesh.vertices.push_back({2, 2, 2});
    mesh.triangles.push_back({4, 4, 4});  // degenerate: keeps the zero vector
    mesh.computeFaceNormals();
    ASSERT_EQ(mesh.faceNormals.size(), 3u);
    // Edges from corner 0 are (1,0,0) and (1,1,0), and their cross product is (0,0,1), so
    // counter-clockwise seen from +z gives +z.
    EXPECT_EQ(mesh.faceNormals[0], osg::Vec3f(0, 0, 1));
    EXPECT_EQ(mesh.faceNormals[1], osg::Vec3f(0, 0, 1));
    EXPECT_EQ(mesh.faceNormals[2], osg::Vec3f(0, 0, 0));

    // Already filled: left as it is even after the triangles changed.
    mesh.triangles = {{0, 2, 1}};
    mesh.computeFaceNormals();
    EXPECT_EQ(mesh.faceNormals.size(), 3u);
    EXPECT_EQ(mesh.faceNormals[0], osg::Vec3f(0, 0, 1));
}

TEST(Mesh, FaceNormalsOfOutOfRangeTrianglesAreZero) {
    Mesh mesh = square();
    mesh.triangles.push_back({0, 1, 99});
    LogCapture log;
    mesh.computeFaceNormals();
    ASSERT_EQ(mesh.faceNormals.size(), 3u);
    // Index 99 lies past the four vertices, so that triangle gets a zero normal and a warning
    // instead of a read out of range.
    EXPECT_EQ(mesh.faceNormals[2], osg::Vec3f(0, 0, 0));
    EXPECT_TRUE(log.has(google::GLOG_WARNING, "triangle index out of range"));
}

TEST(Mesh, UnshareVertices) {
    Mesh mesh = square();
    mesh.normals = {{1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}};
    mesh.colors = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
    mesh.unshareVertices();
    // Two triangles of three corners each give six vertices, and every per-vertex array grows with
    // them.
    ASSERT_EQ(mesh.vertices.size(), 6u);
    ASSERT_EQ(mesh.uvs.size(), 6u);
    ASSERT_EQ(mesh.normals.size(), 6u);
    ASSERT_EQ(mesh.colors.size(), 6u);
    ASSERT_EQ(mesh.triangles.size(), 2u);
    EXPECT_EQ(mesh.triangles[0], osg::Vec3ui(0, 1, 2));
    EXPECT_EQ(mesh.triangles[1], osg::Vec3ui(3, 4, 5));
    // old[i] is the original vertex behind new vertex i, read straight off the triangles {0,1,2}
    // and {0,2,3}.
    const unsigned old[6] = {0, 1, 2, 0, 2, 3};
    const Mesh original = square();
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(mesh.vertices[i], original.vertices[old[i]]) << i;
        EXPECT_EQ(mesh.uvs[i], original.uvs[old[i]]) << i;
        // The (1,0,0) input normals are not carried over: every unshared vertex ends with the face
        // normal (0,0,1).
        EXPECT_EQ(mesh.normals[i], osg::Vec3f(0, 0, 1)) << i;
    }
    // New vertex 5 came from old vertex 3, whose colour was (1,1,1).
    EXPECT_EQ(mesh.colors[5], osg::Vec3f(1, 1, 1));

    Mesh bare = square();
    bare.uvs.clear();
    bare.unshareVertices();
    EXPECT_EQ(bare.vertices.size(), 6u);
    // An empty uvs array stays empty rather than counting as too short.
    EXPECT_TRUE(bare.uvs.empty());
}

TEST(Mesh, UnshareVerticesRefusesInconsistentArrays) {
    Mesh fewUvs = square();
    fewUvs.uvs.pop_back();
    Mesh badIndex = square();
    badIndex.triangles.push_back({0, 1, 4});
    // One mesh has uvs one short of its vertices, the other a triangle index of 4 with only four
    // vertices. Both must be left untouched, with an error logged.
    for (Mesh* mesh : {&fewUvs, &badIndex}) {
        const auto vertices = mesh->vertices;
        const auto triangles = mesh->triangles;
        LogCapture log;
        mesh->unshareVertices();
        EXPECT_EQ(mesh->vertices, vertices);
        EXPECT_EQ(mesh->triangles, triangles);
        EXPECT_TRUE(log.has(google::GLOG_ERROR, "unshareVertices"));
    }
}

TEST(Mesh, RemoveInvalidTriangles) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        std::vector<osg::Vec3f> vertices;
        std::vector<osg::Vec3ui> triangles;
        std::vector<osg::Vec3ui> kept;
    };
    // NaN corners compare unequal, so the coincidence test keeps that triangle. Index 3 with three
    // vertices is dropped as out of range, and vertices are never removed.
    const std::vector<Case> cases = {
        {"repeated index", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 1}, {0, 1, 2}}, {{0, 1, 2}}},
        {"coincident corners", {{0, 0, 0}, {1, 0, 0}, {0, 0, 0}}, {{0, 1, 2}}, {}},
        {"index out of range", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 3}, {2, 1, 0}}, {{2, 1, 0}}},
        {"NaN never equals", {{nan, 0, 0}, {nan, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}, {{0, 1, 2}}},
        {"clean", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}, {2, 0, 1}}, {{0, 1, 2}, {2, 0, 1}}},
    };
    for (const auto& c : cases) {
        Mesh mesh;
        mesh.vertices = c.vertices;
        mesh.triangles = c.triangles;
        LogCapture log;
        mesh.removeInvalidTriangles();
        EXPECT_EQ(mesh.triangles, c.kept) << c.what;
        EXPECT_EQ(mesh.vertices.size(), c.vertices.size()) << c.what;
        const bool dropped = c.kept.size() != c.triangles.size();
        // A call logs one summary warning however many triangles it drops, and no other line.
        EXPECT_EQ(log.count(google::GLOG_WARNING, "find invalide triangle"), dropped ? 1 : 0) << c.what;
        EXPECT_EQ(log.lines().size(), dropped ? 1u : 0u) << c.what;
        if (dropped)
            EXPECT_TRUE(log.has(google::GLOG_WARNING, "find invalide triangle count:" +
                                                          std::to_string(c.triangles.size() - c.kept.size())))
                << c.what;
    }
    // The owner the caller names ends the line.
    Mesh mesh;
    mesh.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    // Two of the three triangles repeat an index, so the count is 2, followed by a space and the
    // name passed in.
    mesh.triangles = {{0, 1, 1}, {0, 0, 2}, {0, 1, 2}};
    LogCapture log;
    mesh.removeInvalidTriangles("node:o_18_1_2_3");
    EXPECT_TRUE(log.has(google::GLOG_WARNING, "find invalide triangle count:2 node:o_18_1_2_3"));
}

TEST(Mesh, RemoveInvalidTrianglesKeepsFaceNormalsInStep) {
    Mesh mesh;
    mesh.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    // The first triangle repeats index 0. The other two wind opposite ways: (1,0,0)x(0,1,0) gives
    // +z, and the reverse order gives -z.
    mesh.triangles = {{0, 0, 1}, {0, 1, 2}, {0, 2, 1}};
    mesh.computeFaceNormals();
    mesh.removeInvalidTriangles();
    // faceNormals shrinks with the triangles, and the survivors keep their order.
    ASSERT_EQ(mesh.faceNormals.size(), 2u);
    EXPECT_EQ(mesh.faceNormals[0], osg::Vec3f(0, 0, 1));
    EXPECT_EQ(mesh.faceNormals[1], osg::Vec3f(0, 0, -1));
}
