/*
 * Tests SpatialReference::create, which takes a reference text and an origin text. It covers
 * east-north-up frames, geographic, projected and geocentric references, and inputs it must
 * refuse. The tests check localToEarth and earthToLocal against cs2cs values, `matrix` as the
 * tangent frame at the origin, and isAffine. They also check that batched calls and jacobians give
 * exactly the same results as single-point calls. Local coordinates are always frame coordinates
 * minus the origin.
 */
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ReferenceValues.h"
#include "platform/tiles/SpatialReference.h"
#include "platform/tiles/SpatialReferenceMatrix.h"

using PELK::Matrixd;
using PELK::SpatialReference;
using PELK::SpatialReferenceMatrix;
using namespace vantrel_test;

namespace {

void expectNear(const osg::Vec3d& actual, const osg::Vec3d& expected, double tolerance, const std::string& what) {
    EXPECT_LE((actual - expected).length(), tolerance)
        << what << ": got (" << actual.x() << ", " << actual.y() << ", " << actual.z() << ") expected ("
        << expected.x() << ", " << expected.y() << ", " << expected.z() << ")";
}

// In row-vector convention, row r of the upper 3x3 is the Earth-centred image of local axis r. For
// an east-north-up frame, rows 0 to 2 are the east, north and up directions.
osg::Vec3d row(const Matrixd& m, int r) { return osg::Vec3d(m(r, 0), m(r, 1), m(r, 2)); }

const double kPi = 3.14159265358979323846;

}  // namespace

// East-north-up axes at 48.208 N 16.375 E against the closed form, and its origin and up axis
// against PROJ's ellipsoid (the points at heights 0 and 100 m above it).
TEST(SpatialReference, EnuFrameMatchesClosedFormAndEllipsoid) {
    const double lat = 48.208 * kPi / 180.0, lon = 16.375 * kPi / 180.0;
    const osg::Vec3d east(-std::sin(lon), std::cos(lon), 0.0);
    const osg::Vec3d north(-std::sin(lat) * std::cos(lon), -std::sin(lat) * std::sin(lon), std::cos(lat));
    const osg::Vec3d up(std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat));
    const osg::Vec3d surface(4085764.994932, 1200569.104024, 4732320.756158);  // cs2cs, height 0
    const osg::Vec3d above(4085828.934542, 1200587.892162, 4732395.313064);    // cs2cs, height 100

    auto enu = SpatialReference::create("ENU:48.208,16.375", "0,0,0");
    ASSERT_TRUE(enu);
    // An east-north-up frame is a pure rotation plus translation, so its matrix is exact
    // everywhere.
    EXPECT_TRUE(enu->isAffine());
    expectNear(row(enu->matrix, 0), east, 1e-12, "east");
    expectNear(row(enu->matrix, 1), north, 1e-12, "north");
    expectNear(row(enu->matrix, 2), up, 1e-12, "up");
    // With origin 0,0,0, the translation row is the surface point at the frame's latitude and
    // longitude, at height 0.
    expectNear(enu->matrix.getTrans(), surface, kMillimetre, "origin");
    // Moving 100 m along local z matches cs2cs's point 100 m higher. This holds because the up
    // axis is the ellipsoid normal.
    expectNear(enu->localToEarth(osg::Vec3d(0, 0, 100)), above, kMillimetre, "100 m up");

    // The same frame made from an Earth-centred point 180 m above the surface: same axes, the
    // point itself as origin.
    SpatialReferenceMatrix atPoint;
    const osg::Vec3d point(4085880.086229, 1200602.922673, 4732454.958588);
    // The point is the 180 m case at the same latitude and longitude. A point on the same
    // ellipsoid normal gives the same axes, and here the point itself becomes the origin.
    atPoint.initWithCartesian3(point);
    for (int r = 0; r < 3; ++r) expectNear(row(atPoint.matrix, r), row(enu->matrix, r), 1e-12, "axis");
    expectNear(atPoint.localToEarth(osg::Vec3d()), point, 1e-9, "origin at the point");

    // The origin text shifts the frame's local coordinates: local = frame coordinates - origin.
    auto shifted = SpatialReference::create("enu: 48.208 , 16.375", "10,20,30");
    ASSERT_TRUE(shifted);
    // Local (-10,-20,-30) plus origin (10,20,30) is frame (0,0,0), which is the surface point.
    // Lower case and spaces around the numbers are accepted.
    expectNear(shifted->localToEarth(osg::Vec3d(-10, -20, -30)), surface, kMillimetre, "shifted origin");
    // `above` is frame (0,0,100), so local = (0-10, 0-20, 100-30) = (-10,-20,70).
    expectNear(shifted->earthToLocal(above), osg::Vec3d(-10, -20, 70), kMillimetre, "inverse");
}

// EPSG:4326 (longitude, latitude in degrees, ellipsoidal height) to the Earth-centred frame,
// whatever way the reference is written.
TEST(SpatialReference, GeographicMatchesCs2cs) {
    // The same reference written three ways: an EPSG code, WKT, and a PROJ string.
    const char* texts[] = {
        "EPSG:4326",
        "GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]],"
        "PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]]",
        "+proj=longlat +datum=WGS84",
    };
    for (const char* text : texts) {
        auto ref = SpatialReference::create(text, "0,0,0");
        ASSERT_TRUE(ref) << text;
        // Degrees are not linear in metres, so a geographic reference cannot be affine.
        EXPECT_FALSE(ref->isAffine());
        for (const GeodeticCase& c : kGeodeticCases) {
            // Local coordinates are ordered longitude, latitude, height.
            expectNear(ref->localToEarth(osg::Vec3d(c.longitude, c.latitude, c.height)), c.earth, kMillimetre, text);
            const osg::Vec3d back = ref->earthToLocal(c.earth);
            EXPECT_NEAR(back.x(), c.longitude, kMillimetreDegrees) << text;
            EXPECT_NEAR(back.y(), c.latitude, kMillimetreDegrees) << text;
            EXPECT_NEAR(back.z(), c.height, kMillimetre) << text;
        }
    }
    // With an origin, local degrees are offsets from it.
    auto ref = SpatialReference::create("EPSG:4326", "16.375,48.208,180");
    ASSERT_TRUE(ref);
    // Case 3 (16.377, 48.209, 183) becomes local (0.002, 0.001, 3) relative to the origin 16.375,
    // 48.208, 180.
    const GeodeticCase& c = kGeodeticCases[3];
    expectNear(ref->localToEarth(osg::Vec3d(c.longitude - 16.375, c.latitude - 48.208, c.height - 180)), c.earth,
               kMillimetre, "origin");
}

// Every point of a projected reference goes through PROJ: a point 14 km from the origin lands
// where cs2cs puts it, metres away from where the origin's tangent matrix would put it.
TEST(SpatialReference, ProjectedTransformsEveryPoint) {
    const osg::Vec3d origin = kUtm33Cases[0].utm;
    for (const char* text : {"EPSG:32633", "+proj=utm +zone=33 +datum=WGS84 +units=m +no_defs"}) {
        auto ref = SpatialReference::create(text, "601000,5340000,180");
        ASSERT_TRUE(ref) << text;
        EXPECT_FALSE(ref->isAffine());
        for (const ProjectedCase& c : kUtm33Cases) {
            // Cases whose Earth-centred value is the zero vector have no cs2cs result to compare,
            // so they are skipped.
            if (c.earth.length() == 0) continue;
            const osg::Vec3d local = c.utm - origin;
            expectNear(ref->localToEarth(local), c.earth, kMillimetre, text);
            expectNear(ref->earthToLocal(ref->localToEarth(local)), local, 1e-6, "round trip");
        }
        const ProjectedCase& far = kUtm33Cases[2];
        // The matrix's translation is the Earth-centred point of the origin, which is the first
        // UTM case.
        expectNear(ref->matrix.getTrans(), kUtm33Cases[0].earth, kMillimetre, "tangent origin");
        // Case 2 lies 10 km east and 10 km north of the origin, about 14.1 km away. Only the exact
        // per-point path lands within a millimetre there; the tangent matrix alone does not.
        EXPECT_GT((ref->matrix.preMult(far.utm - origin) - far.earth).length(), 1.0)
            << "the tangent matrix alone should be metres off at 14 km";
        // One metre from the origin, the matrix step matches the true mapping's difference to a
        // micrometre, so the matrix is the mapping's tangent at the origin.
        expectNear(ref->matrix.preMult(osg::Vec3d(1, 1, 1)) - ref->matrix.getTrans(),
                   ref->localToEarth(osg::Vec3d(1, 1, 1)) - ref->localToEarth(osg::Vec3d()), 1e-6,
                   "tangent near the origin");
    }
}

TEST(SpatialReference, BatchEqualsSinglePoints) {
    auto ref = SpatialReference::create("EPSG:32633", "601000,5340000,180");
    ASSERT_TRUE(ref);
    std::vector<osg::Vec3d> points = {{0, 0, 0}, {250.5, 400.25, 20}, {10000, 10000, 0}, {-3000, 7, -50}};
    std::vector<osg::Vec3d> batch = points;
    ref->localToEarth(batch);
    // Exact equality: the batched path must give bit-identical results to single points, not
    // merely close ones.
    for (std::size_t i = 0; i < points.size(); ++i) EXPECT_EQ(batch[i], ref->localToEarth(points[i]));
    ref->earthToLocal(batch);
    for (std::size_t i = 0; i < points.size(); ++i) expectNear(batch[i], points[i], 1e-6, "batch inverse");

    std::vector<Matrixd> jacobians;
    ref->jacobians(points, jacobians);
    ASSERT_EQ(jacobians.size(), points.size());
    // Jacobians computed in a batch must also equal the single-point ones exactly.
    for (std::size_t i = 0; i < points.size(); ++i) EXPECT_EQ(jacobians[i], ref->jacobian(points[i]));
}

// A geocentric reference is affine: its matrix is exact.
TEST(SpatialReference, GeocentricIsAffine) {
    auto ref = SpatialReference::create("EPSG:4978", "4085880,1200602,4732454");
    ASSERT_TRUE(ref);
    EXPECT_TRUE(ref->isAffine());
    // Geocentric local plus origin: (4085880+1, 1200602+2, 4732454+3) = (4085881, 1200604,
    // 4732457).
    expectNear(ref->localToEarth(osg::Vec3d(1, 2, 3)), osg::Vec3d(4085881, 1200604, 4732457), 1e-6, "geocentric");
    // The origin puts a non-zero translation in the matrix, while the axis rows stay the unit axes
    // of the Earth-centred frame.
    EXPECT_TRUE(ref->matrix.isIdentity() == false);
    expectNear(row(ref->matrix, 0), osg::Vec3d(1, 0, 0), 1e-9, "x axis");
    expectNear(row(ref->matrix, 2), osg::Vec3d(0, 0, 1), 1e-9, "z axis");
}

TEST(SpatialReference, RefusesWhatItCannotPlace) {
    struct Case {
        const char* srs;
        const char* origin;
    };
    // The refusals cover unknown or empty references, a height system alone, and an ENU latitude
    // beyond 90. They also cover ENU texts with anything but two plain decimal numbers, and
    // origins with anything but three. Hex, hex-float and nan forms are refused even though strtod
    // would read them.
    const Case cases[] = {
        {"", "0,0,0"},
        {"nonsense", "0,0,0"},
        {"EPSG:99999999", "0,0,0"},
        {"EPSG:5773", "0,0,0"},  // a height system alone
        {"ENU:91,0", "0,0,0"},
        {"ENU:45", "0,0,0"},
        {"ENU:a,b", "0,0,0"},
        {"ENU:45,10,", "0,0,0"},
        {"ENU:0x30,16.35938", "0,0,0"},  // numbers strtod reads that are not decimal
        {"ENU:48.2,0x10", "0,0,0"},
        {"ENU:nan,16", "0,0,0"},
        {"EPSG:4326", "0x10,0,0"},
        {"EPSG:4326", "1,2,0x1p3"},
        {"EPSG:4326", "1,2"},
        {"EPSG:4326", "1,2,3,4"},
        {"EPSG:4326", "x,y,z"},
        {"EPSG:4326", "1,,3"},
        {"EPSG:4326", "nan,0,0"},
    };
    for (const Case& c : cases) EXPECT_FALSE(SpatialReference::create(c.srs, c.origin)) << c.srs << " / " << c.origin;
    // An empty origin is accepted.
    EXPECT_TRUE(SpatialReference::create("EPSG:4326", ""));
    // Decimal forms with signs, exponents, leading or trailing dots, and surrounding spaces are
    // accepted.
    EXPECT_TRUE(SpatialReference::create("ENU:-45.5,170.25", " 1.5e3, -2 ,3 "));
    EXPECT_TRUE(SpatialReference::create("ENU:+4.5E1 , .5", "5.,-.25e-1,+3"));
}
