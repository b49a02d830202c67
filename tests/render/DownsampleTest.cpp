/*
 * Tests PointCloud::downsample. Points are binned by truncated key at a cell size, each cell
 * becomes the mean of its points, and cells come out ordered by z key, then y, then x. Points
 * whose key is not a finite int are skipped with a warning. Thinning during the soft render gives
 * the same bytes as thinning afterwards, on one thread or two.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include <omp.h>

#include "render/ModelToCloud.h"
#include "render/PointCloud.h"
#include "render/SoftRenderFixtures.h"
#include "support/LogCapture.h"

using namespace PELK;
using namespace vantrel_test;

namespace {

// By default the point has an upward normal and opaque white colour.
CloudPoint point(osg::Vec3f position, osg::Vec3f normal = {0, 0, 1}, osg::Vec4f colour = {1, 1, 1, 1}) {
    return CloudPoint{position, normal, colour};
}

// Compares raw bytes, so a zero's sign or a last-bit rounding difference counts as a mismatch,
// where float == would not.
bool sameBits(const std::vector<CloudPoint>& a, const std::vector<CloudPoint>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(CloudPoint)) == 0;
}

}  // namespace

TEST(Downsample, CellsAreTruncatedKeysInZYXOrderWithTheirMeans) {
    PointCloud cloud;
    cloud.points = {
        point({1.5f, 0.0f, 0.0f}),                               // key (1, 0, 0)
        point({0.5f, 0.0f, 0.0f}, {0, 0, 1}, {1, 0, 0, 1}),      // key (0, 0, 0): the cell of 0 spans (-1, 1)
        point({0.0f, 0.0f, 2.5f}),                               // key (0, 0, 2)
        point({-0.5f, 0.0f, 0.0f}, {0, 0, -1}, {0, 0, 1, 1}),    // key (0, 0, 0)
        point({0.2f, -1.2f, 0.0f}),                              // key (0, -1, 0)
        point({-3.7f, 0.3f, -1.1f}),                             // key (-3, 0, -1)
    };
    ASSERT_TRUE(cloud.downsample(1.0));
    // Keys sorted by z, then y, then x: (-3, 0, -1) comes first with z = -1, then (0, -1, 0), (0,
    // 0, 0) and (1, 0, 0) share z = 0 and go by y then x, and (0, 0, 2) is last. The (0, 0, 0)
    // cell is the mean of 0.5 and -0.5, which is 0.
    const std::vector<osg::Vec3f> positions = {
        {-3.7f, 0.3f, -1.1f}, {0.2f, -1.2f, 0.0f}, {0.0f, 0.0f, 0.0f}, {1.5f, 0.0f, 0.0f}, {0.0f, 0.0f, 2.5f}};
    ASSERT_EQ(cloud.points.size(), positions.size());
    for (size_t i = 0; i < positions.size(); ++i) EXPECT_EQ(cloud.points[i].position, positions[i]) << i;
    // Opposite normals cancel; colours average.
    EXPECT_EQ(cloud.points[2].normal, osg::Vec3f(0, 0, 0));
    EXPECT_EQ(cloud.points[2].colour, osg::Vec4f(0.5f, 0, 0.5f, 1));
}

TEST(Downsample, MeansSumInInputOrderAndASinglePointPassesBitForBit) {
    // The lone point holds a negative zero and a tiny value that a one-point mean must keep,
    // checked bit for bit below.
    const CloudPoint lone = point({0.1f, -0.0f, 1e-30f}, {-0.0f, 0.3f, 0.7f}, {0.1f, 0.2f, 0.3f, 0.4f});
    PointCloud cloud;
    cloud.points = {lone, point({5.1f, 5.2f, 5.3f}), point({5.7f, 5.4f, 5.9f}), point({5.3f, 5.05f, 5.6f})};
    ASSERT_TRUE(cloud.downsample(1.0));
    ASSERT_EQ(cloud.points.size(), 2u);
    EXPECT_EQ(std::memcmp(&cloud.points[0], &lone, sizeof(CloudPoint)), 0);
    // Adds the three values in input order, then divides by three. Another summation order, or a
    // multiply by one third, could change the last bit.
    const float three = 3.0f;
    EXPECT_EQ(cloud.points[1].position, osg::Vec3f(((5.1f + 5.7f) + 5.3f) / three, ((5.2f + 5.4f) + 5.05f) / three,
                                                   ((5.3f + 5.9f) + 5.6f) / three));
}

TEST(Downsample, PointsWithoutAFiniteIntKeyAreSkipped) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    PointCloud cloud;
    // 3e9 is beyond the int range, so five of these six points have no int key.
    cloud.points = {point({nan, 0, 0}), point({0, inf, 0}), point({0, 0, -inf}), point({3e9f, 0, 0}),
                    point({0, -3e9f, 0}), point({0.25f, 0.25f, 0.25f})};
    LogCapture log;
    ASSERT_TRUE(cloud.downsample(1.0));
    EXPECT_TRUE(log.has(google::GLOG_WARNING, "downsample skipped 5 points"));
    ASSERT_EQ(cloud.points.size(), 1u);
    EXPECT_EQ(cloud.points[0].position, osg::Vec3f(0.25f, 0.25f, 0.25f));

    PointCloud onlyBad;
    onlyBad.points = {point({nan, nan, nan})};
    // A cloud left with no points returns false and ends empty. An empty cloud also returns false.
    EXPECT_FALSE(onlyBad.downsample(1.0));
    EXPECT_TRUE(onlyBad.points.empty());
    PointCloud empty;
    EXPECT_FALSE(empty.downsample(1.0));
}

TEST(Downsample, ThinningWhileRenderingEqualsThinningAtTheEnd) {
    auto terrain = terrainMesh(81);
    terrain->material = std::make_shared<Material>();
    terrain->material->diffuseTexture = distinctTexture(8, 8);
    const auto model = modelOf({terrain, unitCube()});
    // Views of 16k pixels, thinned in parallel.
    const int N = 128;
    // The bound's diameter split into N cells.
    const double cell = model->bound.radius() * 2.0 / N;

    // Thinned at the end on one thread, while rendering on one thread and on two.
    const int saved = omp_get_max_threads();
    // The reference run renders and then thins on one thread.
    omp_set_num_threads(1);
    auto atEnd = modelToCloudSoftRender(*model, {N, 50.0f});
    const size_t rendered = atEnd->points.size();
    ASSERT_TRUE(atEnd->downsample(cell));
    // Thinning at the end at least halves the rendered points.
    EXPECT_LT(atEnd->points.size() * 2, rendered);
    for (int threads : {1, 2}) {
        omp_set_num_threads(threads);
        // The third option is the cell size, so the cloud is thinned while it is rendered.
        const auto during = modelToCloudSoftRender(*model, {N, 50.0f, cell});
        EXPECT_TRUE(sameBits(during->points, atEnd->points)) << threads << " threads";
    }
    // Restores the thread count so later tests run with the same setting as before.
    omp_set_num_threads(saved);
}
