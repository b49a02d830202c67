#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "ReferenceValues.h"
#include "platform/tiles/SpatialReference.h"
#include "platform/tiles/SpatialReferenceMatrix.h"
#include "platform/tiles/SpatialTransform.h"

using PELK::SpatialReference;
using PELK::SpatialReferenceMatrix;
using PELK::SpatialTransform;
using namespace vantrel_test;

namespace {

void expectNear(const osg::Vec3d& actual, const osg::Vec3d& expected, double tolerance) {
    EXPECT_LE((actual - expected).length(), tolerance)
        << "got (" << actual.x() << ", " << actual.y() << ", " << actual.z() << ") expected (" << expected.x()
        << ", " << expected.y() << ", " << expected.z() << ")";
}

const std::vector<osg::Vec3d> kLocalPoints = {
    {0, 0, 0}, {1000, 0, 0}, {-250.5, 731.25, 42}, {12000, -8000, 300}, {0.001, 0.002, -0.003}};

// Unit normal of the triangle (a, b, c), counter-clockwise.
osg::Vec3d faceNormal(const osg::Vec3d& a, const osg::Vec3d& b, const osg::Vec3d& c) {
    osg::Vec3d n = (b - a) ^ (c - a);
    n.normalize();
    return n;
}

// A small tilted triangle at `at` in the source frame: its normal, mapped by the transform, must
// equal the normal of the mapped triangle (which follows the true, curved mapping).
void expectNormalsFollowSurface(const SpatialTransform& transform, const osg::Vec3d& at) {
    const osg::Vec3d a = at, b = at + osg::Vec3d(2.0, 0.3, 0.7), c = at + osg::Vec3d(-0.4, 1.5, -1.1);
    const osg::Vec3d sourceNormal = faceNormal(a, b, c);
    const osg::Vec3d expected =
        faceNormal(transform.transformPoint(a), transform.transformPoint(b), transform.transformPoint(c));
    const osg::Vec3f single = transform.transformNormal(a, osg::Vec3f(sourceNormal * 3.0));
    EXPECT_NEAR(single.length(), 1.0f, 1e-6f);
    expectNear(osg::Vec3d(single), expected, 1e-5);

    std::vector<osg::Vec3f> normals = {osg::Vec3f(sourceNormal), osg::Vec3f()};
    transform.transformNormals({a, b}, normals);
    expectNear(osg::Vec3d(normals[0]), osg::Vec3d(single), 1e-6);
    EXPECT_EQ(normals[1], osg::Vec3f()) << "a zero normal stays zero";
}

}  // namespace

TEST(SpatialTransform, NullWithoutBothReferences) {
    auto enu = SpatialReference::create("ENU:48.208,16.375", "0,0,0");
    EXPECT_FALSE(SpatialTransform::create(enu, nullptr));
    EXPECT_FALSE(SpatialTransform::create(nullptr, enu));
    EXPECT_TRUE(SpatialTransform::create(enu, enu));
}

// Two east-north-up frames a kilometre apart compose to one matrix; there and back is exact to
// a micrometre, and the second frame's origin is its own (0, 0, 0).
TEST(SpatialTransform, EnuFramesAKilometreApartRoundTrip) {
    auto first = SpatialReference::create("ENU:48.208,16.375", "0,0,0");
    ASSERT_TRUE(first);
    auto second = std::make_shared<SpatialReferenceMatrix>();
    second->initWithCartesian3(first->localToEarth(osg::Vec3d(1000, 0, 0)));

    auto there = SpatialTransform::create(first, second);
    auto back = SpatialTransform::create(second, first);
    ASSERT_TRUE(there && back);
    EXPECT_TRUE(there->isAffine());
    expectNear(there->transformPoint(osg::Vec3d(1000, 0, 0)), osg::Vec3d(0, 0, 0), 1e-6);
    for (const osg::Vec3d& p : kLocalPoints) {
        expectNear(back->transformPoint(there->transformPoint(p)), p, 1e-6);
        expectNear(there->transformPoint(p), second->earthToLocal(first->localToEarth(p)), 1e-6);
    }
    std::vector<osg::Vec3d> batch = kLocalPoints;
    there->transformPoints(batch);
    back->transformPoints(batch);
    for (std::size_t i = 0; i < batch.size(); ++i) expectNear(batch[i], kLocalPoints[i], 1e-6);

    // The first frame's up tilts west in the second by 1000 m over the prime-vertical radius.
    const double sinLat = std::sin(48.208 * 3.14159265358979 / 180), e2 = 0.00669437999014;
    const double primeVertical = 6378137.0 / std::sqrt(1.0 - e2 * sinLat * sinLat);
    const osg::Vec3f up = there->transformNormal(osg::Vec3d(), osg::Vec3f(0, 0, 1));
    EXPECT_NEAR(up.x(), -1000.0 / primeVertical, 1e-7);
    expectNormalsFollowSurface(*there, osg::Vec3d(200, 300, 10));
}

// UTM zone 33N to geographic degrees against cs2cs, through the Earth-centred frame.
TEST(SpatialTransform, UtmToGeographicMatchesCs2cs) {
    auto utm = SpatialReference::create("EPSG:32633", "601000,5340000,180");
    auto geographic = SpatialReference::create("EPSG:4326", "0,0,0");
    auto transform = SpatialTransform::create(utm, geographic);
    ASSERT_TRUE(transform);
    EXPECT_FALSE(transform->isAffine());
    std::vector<osg::Vec3d> batch;
    for (const ProjectedCase& c : kUtm33Cases) {
        const osg::Vec3d p = transform->transformPoint(c.utm - kUtm33Cases[0].utm);
        EXPECT_NEAR(p.x(), c.longitude, kMillimetreDegrees);
        EXPECT_NEAR(p.y(), c.latitude, kMillimetreDegrees);
        EXPECT_NEAR(p.z(), c.height, kMillimetre);
        batch.push_back(c.utm - kUtm33Cases[0].utm);
    }
    transform->transformPoints(batch);
    for (std::size_t i = 0; i < batch.size(); ++i) {
        EXPECT_NEAR(batch[i].x(), kUtm33Cases[i].longitude, kMillimetreDegrees);
        EXPECT_NEAR(batch[i].y(), kUtm33Cases[i].latitude, kMillimetreDegrees);
    }

    auto south = SpatialTransform::create(SpatialReference::create("EPSG:32756", "0,0,0"), geographic);
    ASSERT_TRUE(south);
    const osg::Vec3d p = south->transformPoint(kUtm56SouthCase.utm);
    EXPECT_NEAR(p.x(), kUtm56SouthCase.longitude, kMillimetreDegrees);
    EXPECT_NEAR(p.y(), kUtm56SouthCase.latitude, kMillimetreDegrees);
    EXPECT_NEAR(p.z(), kUtm56SouthCase.height, kMillimetre);
}

// UTM into a local east-north-up frame, the common case of a georeferenced model: points agree
// with cs2cs's Earth-centred values, normals stay perpendicular to the mapped surface.
TEST(SpatialTransform, UtmToEnuPointsAndNormals) {
    auto utm = SpatialReference::create("EPSG:32633", "601000,5340000,180");
    auto enu = SpatialReference::create("ENU:48.208,16.375", "0,0,0");
    auto transform = SpatialTransform::create(utm, enu);
    ASSERT_TRUE(transform);
    for (const ProjectedCase& c : kUtm33Cases) {
        if (c.earth.length() == 0) continue;
        expectNear(transform->transformPoint(c.utm - kUtm33Cases[0].utm), enu->earthToLocal(c.earth), kMillimetre);
    }
    expectNormalsFollowSurface(*transform, osg::Vec3d(0, 0, 0));
    expectNormalsFollowSurface(*transform, osg::Vec3d(10000, 10000, 0));

    // Grid north is not true north away from the central meridian: the mapped up normal tilts
    // only by the height-independent amount, and a horizontal normal stays horizontal.
    const osg::Vec3f east = transform->transformNormal(osg::Vec3d(), osg::Vec3f(1, 0, 0));
    EXPECT_NEAR(east.z(), 0.0f, 2e-3f);
    EXPECT_GT(east.x(), 0.99f);
}

// An input in the index's own frame (the same reference text and origin, each made on its own)
// keeps its coordinates to the bit, so a wall in the plane y = 0 stays in it; another origin moves it.
TEST(SpatialTransform, OneFrameMapsEveryPointOntoItself) {
    const struct {
        const char* srs;
        const char* origin;
    } frames[] = {{"ENU:48.2,16.37", ""}, {"EPSG:32633", "601000,5340000,180"}};
    const std::vector<osg::Vec3d> points = {{10, 0, -60}, {130, 0, 60}, {0, 305.748113140705, 0}, {-7.25, 1e-3, 0}};
    for (const auto& frame : frames) {
        SCOPED_TRACE(frame.srs);
        const auto input = SpatialReference::create(frame.srs, frame.origin);
        const auto index = SpatialReference::create(std::string(" ") + frame.srs, frame.origin);
        ASSERT_TRUE(input && index);
        const auto transform = SpatialTransform::create(input, index);
        std::vector<osg::Vec3d> batch = points;
        transform->transformPoints(batch);
        for (size_t i = 0; i < points.size(); ++i) {
            EXPECT_EQ(transform->transformPoint(points[i]), points[i]) << i;
            EXPECT_EQ(batch[i], points[i]) << i;
        }
        EXPECT_EQ(transform->transformNormal(points[0], osg::Vec3f(0, 2, 0)), osg::Vec3f(0, 1, 0));

        const auto shifted = SpatialReference::create(frame.srs, "1,0,0");
        EXPECT_NEAR(SpatialTransform::create(input, shifted)->transformPoint(points[1]).x(),
                    points[1].x() + (std::string(frame.origin).empty() ? -1 : 601000 - 1), 1e-6);
    }
}
