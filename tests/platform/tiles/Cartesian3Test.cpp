/*
 * Checks Cartesian3's conversion between Earth-centred coordinates and geodetic longitude,
 * latitude and height, in both directions, against the reference cases. It also checks round trips
 * over extreme positions, and the degenerate point at the Earth's centre.
 */
#include <gtest/gtest.h>

#include "ReferenceValues.h"
#include "platform/tiles/Cartesian3.h"

using PELK::Cesium::Cartesian3;
using namespace vantrel_test;

TEST(Cartesian3, DegreesAgreeWithCs2cs) {
    for (const GeodeticCase& c : kGeodeticCases) {
        const Cartesian3::Degrees d = Cartesian3(c.earth.x(), c.earth.y(), c.earth.z()).toDegrees();
        EXPECT_NEAR(d.longitude, c.longitude, kMillimetreDegrees);
        EXPECT_NEAR(d.latitude, c.latitude, kMillimetreDegrees);
        EXPECT_NEAR(d.height, c.height, kMillimetre);
        const Cartesian3 p = Cartesian3::fromDegrees(c.longitude, c.latitude, c.height);
        EXPECT_NEAR(p.x, c.earth.x(), kMillimetre);
        EXPECT_NEAR(p.y, c.earth.y(), kMillimetre);
        EXPECT_NEAR(p.z, c.earth.z(), kMillimetre);
    }
}

// Round trips over the awkward places: poles, the antimeridian, below the ellipsoid, orbit.
TEST(Cartesian3, ToDegreesRoundTrips) {
    const double longitudes[] = {0.0, 16.375, -179.999999, 180.0, -90.0};
    const double latitudes[] = {0.0, 48.208, -33.86, 89.9999999, 90.0, -90.0};
    const double heights[] = {-400.0, 0.0, 8848.86, 35786000.0};
    for (double lon : longitudes) {
        for (double lat : latitudes) {
            for (double h : heights) {
                const Cartesian3 p = Cartesian3::fromDegrees(lon, lat, h);
                const Cartesian3::Degrees d = p.toDegrees();
                // Longitude is not compared directly, because at the poles any longitude names the
                // same point and on the antimeridian 180 and -180 coincide. Instead, the test
                // rebuilds the point from the returned degrees and compares positions.
                EXPECT_NEAR(d.latitude, lat, 1e-11) << lon << " " << lat << " " << h;
                EXPECT_NEAR(d.height, h, 1e-6) << lon << " " << lat << " " << h;
                const Cartesian3 again = Cartesian3::fromDegrees(d.longitude, d.latitude, d.height);
                EXPECT_NEAR(again.x, p.x, 1e-6);
                EXPECT_NEAR(again.y, p.y, 1e-6);
                EXPECT_NEAR(again.z, p.z, 1e-6);
            }
        }
    }
    const Cartesian3::Degrees centre = Cartesian3(0, 0, 0).toDegrees();
    // The centre lies exactly one equatorial radius (6378137 m) below the ellipsoid. The exact
    // match shows this degenerate input gives a finite height and not NaN.
    EXPECT_EQ(centre.height, -6378137.0);
}
