#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "platform/tiles/FramePlacement.h"
#include "platform/tiles/SpatialReference.h"

using PELK::placementError;
using PELK::SpatialReference;

// How far a frame places a box of its coordinates: its departure from its one matrix (the
// curvature d^2/2R for a projection 5 km from its origin, the whole projection at 0,0,0) and the
// single-precision rounding of coordinates of the box's size.
TEST(FramePlacement, ErrorOfFramesOverTheirBoxes) {
    const struct {
        const char* name;
        const char* srs;
        const char* origin;
        osg::BoundingBoxd box;
        double low, high;  // metres
    } cases[] = {
        {"ENU frame, a 240 m block at it", "ENU:48.2,16.37", "0,0,0", {-120, -120, 150, 120, 120, 220}, 0, 1e-4},
        {"ENU frame, a model 5212 km off", "ENU:48.2,16.37", "0,0,0", {5.212e6, 0, -2e6, 5.213e6, 100, -1.9e6}, 0.25, 1.0},
        {"UTM 33N at a 40 m scan", "EPSG:32633", "601000,5340000,180", {-20, -20, 0, 20, 20, 5}, 0, 1e-3},
        {"UTM 33N at one of two copies 5 km apart", "EPSG:32633", "601000,5340000,180", {-20, -20, 0, 5020, 20, 5}, 1.8,
         2.3},
        {"UTM 50N at 0,0,0, a scan 4420 km north", "EPSG:32650", "0,0,0", {440000, 4420000, 50, 440040, 4420040, 60},
         1e6, 1e7},
        {"geocentric at 0,0,0, a scan on the ground", "EPSG:4978", "0,0,0",
         {-2170994, 4392672, 4069505, -2170960, 4392700, 4069540}, 0.3, 0.5},
        {"geocentric at the scan", "EPSG:4978", "-2170994,4392672,4069505", {0, 0, 0, 34, 28, 35}, 0, 1e-4},
        {"geographic at the scan", "EPSG:4326", "116.3,39.9,50", {0, 0, 0, 3e-4, 3e-4, 5}, 0, 1e-3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto frame = SpatialReference::create(c.srs, c.origin);
        ASSERT_TRUE(frame);
        const double error = placementError(*frame, c.box);
        EXPECT_GE(error, c.low);
        EXPECT_LE(error, c.high);
    }
    const auto utm = SpatialReference::create("EPSG:32633", "");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(std::isinf(placementError(*utm, osg::BoundingBoxd(nan, 0, 0, 1, 1, 1))));
    EXPECT_TRUE(std::isinf(placementError(*utm, osg::BoundingBoxd())));
}
