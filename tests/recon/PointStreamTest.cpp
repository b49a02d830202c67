/*
 * Tests the in-memory point stream, its bounding box and the transform that fits a cloud into the
 * unit cube with a 1.1 margin. The memory stream yields records until its end and starts over
 * after reset. pointTransformFromBounds reads the bounds from the stream and fills the matrix only
 * when a finite point exists. TransformedStream applies the matrix to each point and its normal as
 * they are read.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "recon/MemoryOrientedPointStreamWithData.h"
#include "recon/PointTransformFromBounds.h"
#include "recon/TransformedOrientedPointStream.h"

using namespace PELK;

namespace {

using MemoryStream = MemoryOrientedPointStreamWithData<float, Point3D<float>>;
using TransformedStream = TransformedOrientedPointStreamWithData<float, Point3D<float>>;

OrientedColorPoint makePoint(float x, float y, float z, float nx = 0, float ny = 0, float nz = 1)
{
    OrientedColorPoint p;
    p.point.p = Point3D<float>(x, y, z);
    p.point.n = Point3D<float>(nx, ny, nz);
    // The colour's first channel is x * 255, which ties each output colour to its source point.
    p.color = Point3D<float>(x * 255, 10, 20);
    return p;
}

std::vector<OrientedColorPoint> randomCloud(int n, unsigned seed)
{
    std::mt19937 rng(seed);
    // The cloud lies far from the origin, and x has the largest extent (200, against 40 for y and
    // 10 for z).
    std::uniform_real_distribution<float> x(-30, 170), y(1000, 1040), z(-5, 5), n01(-1, 1);
    std::vector<OrientedColorPoint> cloud;
    for (int i = 0; i < n; ++i)
        cloud.push_back(makePoint(x(rng), y(rng), z(rng), n01(rng), n01(rng), n01(rng)));
    return cloud;
}

// The cloud's first point after the unit-cube transform of the cloud.
OrientedPoint3D<float> firstTransformedPoint(const std::vector<OrientedColorPoint>& cloud)
{
    MemoryStream stream(cloud.data(), cloud.size());
    Matrix4f transform;
    EXPECT_TRUE(pointTransformFromBounds(stream, 1.1f, transform));
    TransformedStream transformed(transform, stream);
    OrientedPoint3D<float> p;
    EXPECT_TRUE(transformed.nextPoint(p));
    return p;
}

}  // namespace

TEST(PointStream, MemoryStreamReadsRecordsAndStopsAtTheEndUntilReset)
{
    const std::vector<OrientedColorPoint> cloud = {makePoint(1, 2, 3), makePoint(4, 5, 6)};
    MemoryStream stream(cloud.data(), cloud.size());
    OrientedPoint3D<float> p[3];
    Point3D<float> c[3];
    // Asking for zero points returns 0, and asking for three when only two remain returns 2.
    EXPECT_EQ(stream.nextPoints(p, 0), 0);
    EXPECT_EQ(stream.nextPoints(p, c, 3), 2);
    EXPECT_EQ(p[1].p[2], 6);
    EXPECT_EQ(c[0][0], 255);
    // Once the end is reached, every further read fails until reset.
    for (int i = 0; i < 2; ++i) EXPECT_FALSE(stream.nextPoint(p[0]));
    stream.reset();
    ASSERT_TRUE(stream.nextPoint(p[0]));
    EXPECT_EQ(p[0].p[0], 1);
}

TEST(PointStream, UnitCubeTransformCentresTheBoxAndRoundTrips)
{
    const std::vector<OrientedColorPoint> cloud = randomCloud(2000, 7);
    MemoryStream stream(cloud.data(), cloud.size());
    Matrix4f transform;
    ASSERT_TRUE(pointTransformFromBounds(stream, 1.1f, transform));
    transform = Matrix4f() * transform;
    const Matrix4f inverse = Matrix4f::inverse(transform);

    TransformedStream transformed(transform, stream);
    OrientedPoint3D<float> p;
    Point3D<float> color;
    Point3D<float> lo(1, 1, 1), hi(0, 0, 0);
    size_t i = 0;
    for (; transformed.nextPoint(p, color); ++i) {
        const OrientedColorPoint& source = cloud[i];
        EXPECT_EQ(color[0], source.color[0]);
        for (int a = 0; a < 3; ++a) {
            EXPECT_GE(p.p[a], 0.0f);
            EXPECT_LE(p.p[a], 1.0f);
            lo[a] = std::min(lo[a], p.p[a]);
            hi[a] = std::max(hi[a], p.p[a]);
        }
        const Point3D<float> back = inverse.transformPoint(p.p);
        // Relative to the cloud's largest coordinate magnitude (y up to 1040).
        for (int a = 0; a < 3; ++a) EXPECT_NEAR(back[a], source.point.p[a], 1e-6 * 1040);
    }
    EXPECT_EQ(i, cloud.size());
    // x spans 200 of the cube's 220; y and z are centred on 0.5.
    EXPECT_NEAR(hi[0] - lo[0], 1 / 1.1, 2e-3);
    EXPECT_NEAR(lo[0], (1 - 1 / 1.1) / 2, 2e-3);
    for (int a = 1; a < 3; ++a) EXPECT_NEAR((hi[a] + lo[a]) / 2, 0.5, 2e-3);
}

TEST(PointStream, PointsAlongOneAxisMapToTheCubesCentreLine)
{
    const std::vector<OrientedColorPoint> cloud = {makePoint(2, 5, -1), makePoint(2, 9, -1),
                                                   makePoint(2, 7, -1)};
    const OrientedPoint3D<float> p = firstTransformedPoint(cloud);
    EXPECT_NEAR(p.p[0], 0.5, 1e-6);
    EXPECT_NEAR(p.p[2], 0.5, 1e-6);
    // Only y varies (5 to 9, extent 4, side 4.4), so x and z go to the centre and the first point,
    // at y = 5, lies on the lower margin.
    EXPECT_NEAR(p.p[1], (1 - 1 / 1.1) / 2, 1e-6);
    // The normal goes through the inverse transpose: the uniform scale 1/side multiplies it by
    // side = 4.4, direction unchanged.
    EXPECT_NEAR(p.n[2], 4.4, 1e-5);
    EXPECT_NEAR(p.n[0], 0, 1e-6);
}

TEST(PointStream, BoundsSkipNonFinitePoints)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<OrientedColorPoint> cloud = {makePoint(nan, 0, 0), makePoint(0, 0, 0),
                                             makePoint(inf, 1, 1), makePoint(1, 2, 4),
                                             makePoint(-inf, -9, 0)};
    MemoryStream stream(cloud.data(), cloud.size());
    Point3D<float> min, max;
    // Points with any NaN or infinite coordinate are skipped, which leaves (0, 0, 0) and (1, 2, 4)
    // to set the box.
    ASSERT_TRUE(OrientedPointStream<float>::boundingBox(stream, min, max));
    EXPECT_EQ(min[0], 0);
    EXPECT_EQ(min[1], 0);
    EXPECT_EQ(max[1], 2);
    EXPECT_EQ(max[2], 4);
    OrientedPoint3D<float> p;
    EXPECT_TRUE(stream.nextPoint(p)) << "the bounds reset the stream";

    Matrix4f transform;
    ASSERT_TRUE(pointTransformFromBounds(stream, 1.1f, transform));
    for (float v : transform.m) EXPECT_TRUE(std::isfinite(v));
}

TEST(PointStream, NoFinitePointGivesNoTransform)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<std::vector<OrientedColorPoint>> cases = {
        {}, {makePoint(nan, nan, nan), makePoint(1, nan, 2)}};
    for (const auto& cloud : cases) {
        MemoryStream stream(cloud.data(), cloud.size());
        Matrix4f transform;
        transform(0, 3) = 42;
        EXPECT_FALSE(pointTransformFromBounds(stream, 1.1f, transform));
        EXPECT_EQ(transform(0, 3), 42) << "transform left untouched";
    }
}

TEST(PointStream, CoincidentPointsLandOutsideTheCube)
{
    // Identical points give a box of zero extent, and the mapped point fails the unit-cube test.
    const std::vector<OrientedColorPoint> cloud(3, makePoint(1, 2, 3));
    const OrientedPoint3D<float> p = firstTransformedPoint(cloud);
    const bool inside =
        p.p[0] >= 0 && p.p[0] <= 1 && p.p[1] >= 0 && p.p[1] <= 1 && p.p[2] >= 0 && p.p[2] <= 1;
    EXPECT_FALSE(inside);
}
