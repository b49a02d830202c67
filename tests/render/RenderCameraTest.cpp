/*
 * Checks RenderCamera's defaults and its derived products: the eye that updateView places from
 * heading, pitch and distance around the target, the view matrix built from that eye, and the
 * perspective projection. Each test sets the fields first and calls updateView before it reads
 * eye, view or projection; in Defaults the eye is already placed by construction. Points multiply
 * matrices on the left, as osg row vectors.
 */
#include "render/RenderCamera.h"

#include <gtest/gtest.h>

#include <cmath>

#include <osg/Math>

using namespace PELK;

namespace {

// Compares each axis to within 1e-9 and names the vector and the axis in any failure.
void expectNear(const osg::Vec3d& actual, const osg::Vec3d& expected, const char* what) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(actual[i], expected[i], 1e-9) << what << " axis " << i;
}

}  // namespace

TEST(RenderCamera, Defaults) {
    RenderCamera camera;
    EXPECT_EQ(camera.fov, 50.0);
    EXPECT_EQ(camera.aspect, 1.0);
    EXPECT_EQ(camera.near, 0.10000000149011612);
    EXPECT_EQ(camera.far, 100.0);
    EXPECT_EQ(camera.distance, 10.0);
    // Heading 0 looks along +x from the -x side.
    expectNear(camera.eye, osg::Vec3d(-10, 0, 0), "eye");
}

struct EyeCase {
    double heading, pitch, distance;
    osg::Vec3d target, eye;
};

TEST(RenderCamera, EyePositions) {
    const double s20 = std::sin(osg::DegreesToRadians(20.0));
    const double c20 = std::cos(osg::DegreesToRadians(20.0));
    // Every row fits eye = target - distance * (cos pitch cos heading, cos pitch sin heading, sin
    // pitch). For example, heading 90 with pitch -20 gives (0, -10 cos 20, 10 sin 20), so a
    // positive pitch puts the eye below the target. Pitch -90 puts the eye straight above the
    // target, where heading no longer matters.
    const EyeCase cases[] = {
        {90, 0, 10, {0, 0, 0}, {0, -10, 0}},
        {90, -20, 10, {0, 0, 0}, {0, -10 * c20, 10 * s20}},
        {0, 20, 10, {0, 0, 0}, {-10 * c20, 0, -10 * s20}},
        {180, 0, 5, {1, 2, 3}, {6, 2, 3}},
        {45, -90, 4, {1, 1, 1}, {1, 1, 5}},
        {30, 89.5, 2, {0, 0, 0}, {-2 * std::cos(osg::DegreesToRadians(89.5)) * std::cos(osg::DegreesToRadians(30.0)),
                                  -2 * std::cos(osg::DegreesToRadians(89.5)) * std::sin(osg::DegreesToRadians(30.0)),
                                  -2 * std::sin(osg::DegreesToRadians(89.5))}},
    };
    for (const EyeCase& c : cases) {
        RenderCamera camera;
        camera.heading = c.heading;
        camera.pitch = c.pitch;
        camera.distance = c.distance;
        camera.target = c.target;
        // Recomputes eye, view and projection from the fields just set.
        camera.updateView();
        SCOPED_TRACE(testing::Message() << "heading " << c.heading << " pitch " << c.pitch);
        expectNear(camera.eye, c.eye, "eye");

        // The view matrix puts the eye at the origin and the target straight ahead (-z).
        expectNear(camera.eye * camera.view, osg::Vec3d(0, 0, 0), "eye in view");
        const osg::Vec3d target = camera.target * camera.view;
        EXPECT_NEAR(target.x(), 0, 1e-9);
        EXPECT_NEAR(target.y(), 0, 1e-9);
        EXPECT_NEAR(target.z(), -c.distance, 1e-9);
        // Up stays finite looking straight down as well.
        for (int i = 0; i < 16; ++i) EXPECT_TRUE(std::isfinite(camera.view.ptr()[i]));
    }
}

TEST(RenderCamera, ProjectionSpansNearToFar) {
    RenderCamera camera;
    camera.near = 1.0;
    camera.far = 50.0;
    camera.fov = 60.0;
    camera.aspect = 2.0;
    camera.updateView();
    // Passes a point on the view axis through the projection and divides by w, giving its
    // normalised device depth.
    auto ndcDepth = [&](double viewZ) {
        const osg::Vec4d clip = osg::Vec4d(0, 0, viewZ, 1) * camera.projection;
        return clip.z() / clip.w();
    };
    EXPECT_NEAR(ndcDepth(-1.0), -1.0, 1e-12);
    EXPECT_NEAR(ndcDepth(-50.0), 1.0, 1e-12);
    // The vertical half angle reaches the top edge.
    const double y = std::tan(osg::DegreesToRadians(30.0)) * 10.0;
    // With fov 60, the top edge lies at tan 30 times the distance, so fov is the full vertical
    // angle and aspect plays no part in y.
    const osg::Vec4d clip = osg::Vec4d(0, y, -10.0, 1) * camera.projection;
    EXPECT_NEAR(clip.y() / clip.w(), 1.0, 1e-12);
}
