#include <gtest/gtest.h>

#include "platform/fbx/FbxAxisSystem.h"

namespace {

using PELK::Fbx::AxisSystem;

AxisSystem axes(int up, int upSign, int front, int frontSign, int coord, int coordSign) {
    AxisSystem s;
    s.up = up;
    s.upSign = upSign;
    s.front = front;
    s.frontSign = frontSign;
    s.coord = coord;
    s.coordSign = coordSign;
    return s;
}

void expectNear(const osg::Vec3d& actual, const osg::Vec3d& expected) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(actual[i], expected[i], 1e-12) << "component " << i;
}

TEST(FbxAxisSystem, ConvertsToZUpRightHanded) {
    const AxisSystem target = AxisSystem::zUpRightHanded();
    EXPECT_TRUE(target.valid());
    EXPECT_TRUE(target.rightHanded());
    struct Case {
        const char* name;
        AxisSystem source;
        osg::Vec3d point, expected;
    };
    const Case cases[] = {
        // Maya and most tools: Y up, front +Z. Up becomes +Z, front becomes -Y.
        {"Y up", axes(AxisSystem::Y, 1, AxisSystem::Z, 1, AxisSystem::X, 1), {1, 2, 3}, {1, -3, 2}},
        {"Z up already", target, {1, 2, 3}, {1, 2, 3}},
        // Maya Z up: front +Y; turning front to -Y is a half turn about Z.
        {"Z up front +Y", axes(AxisSystem::Z, 1, AxisSystem::Y, 1, AxisSystem::X, -1), {1, 2, 3}, {-1, -2, 3}},
        // A left-handed Y-up file (DirectX): its side axis is mirrored into the target's.
        {"left-handed", axes(AxisSystem::Y, 1, AxisSystem::Z, 1, AxisSystem::X, -1), {1, 2, 3}, {-1, -3, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.source.valid());
        expectNear(c.source.conversionTo(target).preMult(c.point), c.expected);
    }
    EXPECT_FALSE(cases[3].source.rightHanded());
}

TEST(FbxAxisSystem, InvalidEntriesAreCompletedFromTheUpAxis) {
    const AxisSystem target = AxisSystem::zUpRightHanded();
    // Front on the up axis is no axis system.
    const AxisSystem broken = axes(AxisSystem::Y, 1, AxisSystem::Y, 1, AxisSystem::X, 1);
    EXPECT_FALSE(broken.valid());
    EXPECT_FALSE(axes(AxisSystem::Z, 2, AxisSystem::Y, -1, AxisSystem::X, 1).valid());
    EXPECT_FALSE(axes(7, 1, AxisSystem::Y, -1, AxisSystem::X, 1).valid());
    // Y up completes to the usual Y-up system (front +Z, side +X).
    EXPECT_EQ(broken.completedFromUp(target), axes(AxisSystem::Y, 1, AxisSystem::Z, 1, AxisSystem::X, 1));
    // An up axis equal to the target's keeps the target.
    EXPECT_EQ(axes(AxisSystem::Z, 1, AxisSystem::Z, 1, AxisSystem::Z, 1).completedFromUp(target), target);
    const AxisSystem down = axes(AxisSystem::Z, -1, AxisSystem::X, 1, AxisSystem::X, 1).completedFromUp(target);
    EXPECT_TRUE(down.valid());
    EXPECT_TRUE(down.rightHanded());
    EXPECT_EQ(down.up, AxisSystem::Z);
    EXPECT_EQ(down.upSign, -1);
}

}  // namespace
