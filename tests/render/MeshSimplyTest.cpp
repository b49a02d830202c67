#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "render/MeshSimply.h"
#include "render/SoftRenderFixtures.h"

using namespace PELK;
using namespace vantrel_test;

namespace {

// Every vertex is used, and vertices appear in the order the triangles first use them.
void expectCompactedInFirstUseOrder(const Mesh& mesh) {
    unsigned next = 0;
    for (const osg::Vec3ui& t : mesh.triangles) {
        for (int k = 0; k < 3; ++k) {
            ASSERT_LT(t[k], mesh.vertices.size());
            ASSERT_LE(t[k], next);
            if (t[k] == next) ++next;
        }
    }
    EXPECT_EQ(next, mesh.vertices.size());
    EXPECT_EQ(mesh.normals.size(), mesh.vertices.size());
}

// Height of the simplified height field at (x, y), from the triangle under it; NaN when none is.
float heightUnder(const Mesh& mesh, float x, float y) {
    for (const osg::Vec3ui& t : mesh.triangles) {
        const osg::Vec3f &a = mesh.vertices[t[0]], &b = mesh.vertices[t[1]], &c = mesh.vertices[t[2]];
        const float det = (b.x() - a.x()) * (c.y() - a.y()) - (c.x() - a.x()) * (b.y() - a.y());
        if (std::fabs(det) < 1e-12f) continue;
        const float s = ((x - a.x()) * (c.y() - a.y()) - (c.x() - a.x()) * (y - a.y())) / det;
        const float r = ((b.x() - a.x()) * (y - a.y()) - (x - a.x()) * (b.y() - a.y())) / det;
        if (s < -1e-5f || r < -1e-5f || s + r > 1 + 1e-5f) continue;
        return a.z() + s * (b.z() - a.z()) + r * (c.z() - a.z());
    }
    return NAN;
}

}  // namespace

TEST(MeshSimply, BumpyTerrainStaysWithinTheErrorBound) {
    // 317^2 vertices: 199,712 triangles over an extent of 1.
    const auto terrain = terrainMesh(317);
    terrain->normals.assign(terrain->vertices.size(), osg::Vec3f(0, 0, 1));
    const float error = 0.002f;
    const auto simplified = meshSimply(*terrain, {error, 1});
    ASSERT_NE(simplified, nullptr);
    EXPECT_LT(simplified->triangles.size() * 10, terrain->triangles.size());
    EXPECT_GT(simplified->triangles.size(), 100u);
    expectCompactedInFirstUseOrder(*simplified);
    EXPECT_TRUE(simplified->uvs.empty());
    EXPECT_EQ(simplified->material, nullptr);
    EXPECT_TRUE(simplified->bound.valid());

    const float extent = 1.0f;
    for (size_t i = 0; i < simplified->vertices.size(); ++i) {
        const osg::Vec3f& v = simplified->vertices[i];
        ASSERT_LE(std::fabs(v.z() - terrainHeight(v.x(), v.y())), error * extent) << i;
        EXPECT_EQ(simplified->normals[i], osg::Vec3f(0, 0, 1));
    }
    // The reduced surface stays near the input: a sample of input vertices, measured vertically.
    float worst = 0.0f;
    for (size_t i = 0; i < terrain->vertices.size(); i += 997) {
        const osg::Vec3f& v = terrain->vertices[i];
        const float h = heightUnder(*simplified, v.x(), v.y());
        ASSERT_FALSE(std::isnan(h)) << i;
        worst = std::max(worst, std::fabs(h - v.z()));
    }
    EXPECT_LE(worst, 4 * error * extent);
}

TEST(MeshSimply, MeshThatCannotBeReducedComesBackWhole) {
    const auto cube = unitCube();
    const auto simplified = meshSimply(*cube, {1e-4f, 1});
    EXPECT_EQ(simplified->triangles.size(), 12u);
    EXPECT_EQ(simplified->vertices.size(), 8u);
    expectCompactedInFirstUseOrder(*simplified);
    // Without source normals every normal is zero.
    for (const auto& n : simplified->normals) EXPECT_EQ(n, osg::Vec3f(0, 0, 0));

    Mesh empty;
    EXPECT_TRUE(meshSimply(empty, {0.01f, 1})->triangles.empty());
}
