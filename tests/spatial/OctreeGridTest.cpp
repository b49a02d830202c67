#include "spatial/OctreeGrid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "spatial/MeshCut.h"

namespace PELK {
namespace {

TEST(OctreeGrid, IdsAndCubes) {
    struct Case {
        std::string prefix;
        int32_t level, x, y, z;
        std::string id;
        osg::Vec3d min, max;
    };
    const double h = kRootHalfExtent;
    const double s10 = kRootEdge / 1024;
    const Case cases[] = {
        {"o", 0, 0, 0, 0, "o_0_0_0_0", {-h, -h, -h}, {h, h, h}},
        {"a", 1, -1, 0, -1, "a_1_-1_0_-1", {-h, 0, -h}, {0, h, 0}},
        {"o", 1, 0, 0, 0, "o_1_0_0_0", {0, 0, 0}, {h, h, h}},
        {"a", 10, -3, 511, -512, "a_10_-3_511_-512", {-3 * s10, 511 * s10, -512 * s10}, {-2 * s10, 512 * s10, -511 * s10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(nodeIdOf(c.prefix, c.level, c.x, c.y, c.z), c.id);
        const osg::BoundingBoxd box = cubeOf(c.level, c.x, c.y, c.z);
        for (int a = 0; a < 3; ++a) {
            EXPECT_DOUBLE_EQ(box._min[a], c.min[a]);
            EXPECT_DOUBLE_EQ(box._max[a], c.max[a]);
        }
    }
    EXPECT_DOUBLE_EQ(tileSizeOfLevel(0), kRootEdge);
    EXPECT_DOUBLE_EQ(tileSizeOfLevel(30), kRootEdge / 1073741824.0);
    EXPECT_DOUBLE_EQ(tileSizeOfLevel(31), tileSizeOfLevel(30));  // clamped, never 2^31
    EXPECT_DOUBLE_EQ(tileSizeOfLevel(-4), kRootEdge);
    EXPECT_EQ(clampLevel(int64_t(1) << 40), 30);
    EXPECT_EQ(clampLevel(-1), 0);
}

TEST(OctreeGrid, ChildrenTileTheirParent) {
    // The root's children use -1 and 0; deeper children 2x and 2x + 1, x outermost.
    const auto rootChildren = childCoordinates(0, 0, 0, 0);
    EXPECT_EQ(rootChildren[0], (GridCoord{-1, -1, -1}));
    EXPECT_EQ(rootChildren[1], (GridCoord{-1, -1, 0}));
    EXPECT_EQ(rootChildren[2], (GridCoord{-1, 0, -1}));
    EXPECT_EQ(rootChildren[7], (GridCoord{0, 0, 0}));
    const auto deep = childCoordinates(5, -3, 2, -16);
    EXPECT_EQ(deep[0], (GridCoord{-6, 4, -32}));
    EXPECT_EQ(deep[4], (GridCoord{-5, 4, -32}));
    EXPECT_EQ(deep[7], (GridCoord{-5, 5, -31}));

    struct Parent {
        int32_t level, x, y, z;
    };
    for (const Parent& p : {Parent{0, 0, 0, 0}, Parent{1, -1, 0, -1}, Parent{7, -64, 63, -1}, Parent{29, -(1 << 28), (1 << 28) - 1, 0}}) {
        const osg::BoundingBoxd parent = cubeOf(p.level, p.x, p.y, p.z);
        const osg::Vec3d pe = parent._max - parent._min;
        double share = 0;  // of the parent's volume
        for (const GridCoord& c : childCoordinates(p.level, p.x, p.y, p.z)) {
            EXPECT_TRUE(gridCoordValid(p.level + 1, c[0], c[1], c[2]));
            const osg::BoundingBoxd child = cubeOf(p.level + 1, c[0], c[1], c[2]);
            EXPECT_TRUE(parent.contains(child._min) && parent.contains(child._max));
            const osg::Vec3d e = child._max - child._min;
            share += e.x() / pe.x() * e.y() / pe.y() * e.z() / pe.z();
        }
        EXPECT_NEAR(share, 1.0, 1e-12);
    }
    EXPECT_FALSE(gridCoordValid(1, 1, 0, 0));
    EXPECT_FALSE(gridCoordValid(0, -1, 0, 0));
    EXPECT_FALSE(gridCoordValid(31, 0, 0, 0));
}

// Neighbouring cubes give their shared face one value, and so does a parent's last child.
TEST(OctreeGrid, CubesSharingAFaceAtAnyLevelHaveOneValueForIt) {
    // A surface lying exactly in a face plane is held by one cube only if the cube below the plane
    // ends where the cube above it starts, and the children's faces are their parent's.
    for (int32_t level = 1; level < kMaxTreeLevel; ++level) {
        const int32_t half = int32_t(1) << (level - 1);
        for (int32_t k = std::max(-half, -40); k < std::min(half, 40); ++k) {
            SCOPED_TRACE(testing::Message() << "level " << level << " cube " << k);
            const osg::BoundingBoxd cube = cubeOf(level, k, -k - 1, k), next = cubeOf(level, k + 1, -k, k + 1);
            const osg::BoundingBoxd lastChild = cubeOf(level + 1, 2 * k + 1, -2 * k - 1, 2 * k + 1);
            for (int a = 0; a < 3; ++a) {
                EXPECT_EQ(cube._max[a], next._min[a]) << "axis " << a;
                EXPECT_EQ(cube._max[a], lastChild._max[a]) << "axis " << a;
            }
        }
    }
}

// The cube count of a box matches the cubes of the grid that overlap it, faces included.
TEST(OctreeGrid, CubesSpannedCountsOverlappingCubes) {
    const double h = kRootHalfExtent, s = tileSizeOfLevel(3);
    const osg::BoundingBoxd boxes[] = {
        {0, 0, 0, 0, 0, 0},                      // a point on eight cubes' corner
        {0.1, 0.1, 0.1, 0.2, 0.2, 0.2},          // inside one cube
        {-s, 0.5 * s, 0.1, s, 0.5 * s, 0.1},     // ends on faces
        {-2 * h, -0.3 * s, 0, 2 * h, 0.2 * s, 3 * s},  // beyond the root cube on x
        {-h, -h, -h, h, h, h},                   // the root cube itself
        {2 * h, 0, 0, 3 * h, 1, 1},              // outside the root cube
    };
    for (const osg::BoundingBoxd& box : boxes) {
        for (int32_t level : {0, 1, 3}) {
            uint64_t brute = 0;
            const int64_t half = level == 0 ? 0 : int64_t(1) << (level - 1);
            const int64_t first = level == 0 ? 0 : -half, last = level == 0 ? 0 : half - 1;
            for (int64_t x = first; x <= last; ++x)
                for (int64_t y = first; y <= last; ++y)
                    for (int64_t z = first; z <= last; ++z)
                        brute += boxesOverlap(box, cubeOf(level, int32_t(x), int32_t(y), int32_t(z)));
            EXPECT_EQ(cubesSpanned(box, level), brute) << "level " << level << " box (" << box.xMin() << ","
                                                       << box.yMin() << "," << box.zMin() << ")";
        }
    }
    EXPECT_EQ(cubesSpanned(osg::BoundingBoxd(), 3), 0u);
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(cubesSpanned(osg::BoundingBoxd(0, 0, 0, inf, 1, 1), 3), UINT64_MAX);
    // Far corners give counts of the whole grid, never an overflow.
    EXPECT_EQ(cubesSpanned(osg::BoundingBoxd(-1e30, -1e30, -1e30, 1e30, 1e30, 1e30), 30), UINT64_MAX);
    EXPECT_EQ(cubesSpanned(osg::BoundingBoxd(0.1, 0.1, 0.1, 1e30, 0.5, 0.5), 17), uint64_t(1) << 16);
}

}  // namespace
}  // namespace PELK
