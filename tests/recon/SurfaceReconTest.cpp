#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <filesystem>

#include "SurfaceFixtures.h"
#include "recon/SurfaceRecon.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

using namespace PELK;
using namespace vantrel_test;
namespace fs = std::filesystem;

namespace {

constexpr char kElapsedLine[] = "surface recon elapse time:";

size_t fileCount(const fs::path& dir) {
    return size_t(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// Finest cell of a reconstruction at `depth` of a cloud whose box has `extent` as largest side.
double finestCell(double extent, int depth) { return extent * 1.1 / double(1 << depth); }

struct SphereCase {
    int points;
    int depth;
    double centre;  // on every axis
    double radius;
};

void expectSphere(const SphereCase& c) {
    SCOPED_TRACE(testing::Message() << c.points << " points at depth " << c.depth << ", centre " << c.centre
                                    << ", radius " << c.radius);
    const osg::Vec3d centre(c.centre, c.centre, c.centre);
    TempDir dir("recon");
    LogCapture log;
    const std::shared_ptr<Mesh> mesh =
        surfaceRecon(sphereCloud(c.points, centre, c.radius), ReconParams{c.depth, dir.str() + "/recon"});
    ASSERT_TRUE(mesh);
    EXPECT_EQ(log.count(google::GLOG_INFO, kElapsedLine), 1u);
    EXPECT_EQ(fileCount(dir.path()), 0u);
    ASSERT_GT(mesh->triangles.size(), 100u);
    ASSERT_EQ(mesh->colors.size(), mesh->vertices.size());
    EXPECT_TRUE(mesh->normals.empty() && mesh->uvs.empty() && !mesh->material);

    const Topology topo = topology(*mesh);
    EXPECT_TRUE(topo.closed);
    EXPECT_EQ(topo.components, 1);
    const double cell = finestCell(2 * c.radius, c.depth);
    const Distances d = vertexDistances(*mesh, [&](const osg::Vec3d& p) { return std::fabs((p - centre).length() - c.radius); });
    EXPECT_LE(d.mean, 0.2 * cell);
    EXPECT_LE(d.max, 0.75 * cell);
    const double area = 4 * M_PI * c.radius * c.radius, volume = area * c.radius / 3;
    EXPECT_NEAR(surfaceArea(*mesh) / area, 1.0, 0.03);
    // Positive: the triangles face outwards.
    EXPECT_NEAR(signedVolume(*mesh, centre) / volume, 1.0, 0.03);
    EXPECT_LE(meanColorError(*mesh, centre), 0.015);
}

// Two threads: the parallel paths run, and tests in parallel do not crowd the machine.
class SurfaceRecon : public testing::Test {
protected:
    void SetUp() override { omp_set_num_threads(2); }
};

}  // namespace

TEST_F(SurfaceRecon, SphereComesBackClosedAccurateAndColoured) {
    expectSphere({20000, 6, 0.0, 1.0});
}

// Float positions resolve a radius of 1e-2 only near the origin (their spacing at 1e5 is
// 0.0078), so both scales keep the centre at a hundred radii.
TEST_F(SurfaceRecon, SphereBoundsHoldInCellsAtAnyPlaceAndScale) {
    for (const SphereCase& c : {SphereCase{20000, 6, 1e5, 1e3}, SphereCase{20000, 6, 1.0, 1e-2}}) expectSphere(c);
}

TEST_F(SurfaceRecon, HemisphereIsTrimmedAtItsRim) {
    const double radius = 1.0;
    const int depth = 8;
    TempDir dir("recon");
    const std::shared_ptr<Mesh> mesh =
        surfaceRecon(sphereCloud(250000, osg::Vec3d(), radius, true), ReconParams{depth, dir.str() + "/recon"});
    ASSERT_TRUE(mesh);
    const double cell = finestCell(2 * radius, depth);
    for (const osg::Vec3f& v : mesh->vertices) ASSERT_GE(v.z(), -2 * cell) << "surface closes the open side";
    EXPECT_NEAR(surfaceArea(*mesh) / (2 * M_PI * radius * radius), 1.0, 0.03);
    EXPECT_EQ(topology(*mesh).components, 1);
}

// 42k points on the half sphere at depth 10: every sample's value lies below the fixed trim value,
// so the trim follows them down and the closure beneath the rim still goes.
TEST_F(SurfaceRecon, SparseHemisphereIsTrimmedAtItsRim) {
    const double radius = 1.0;
    const int depth = 10;
    TempDir dir("recon");
    const std::shared_ptr<Mesh> mesh =
        surfaceRecon(sphereCloud(84000, osg::Vec3d(), radius, true), ReconParams{depth, dir.str() + "/recon"});
    ASSERT_TRUE(mesh);
    const double cell = finestCell(2 * radius, depth);
    double lowest = 0;
    for (const osg::Vec3f& v : mesh->vertices) lowest = std::min(lowest, double(v.z()));
    EXPECT_GE(lowest, -8 * cell) << "surface closes the open side";
    EXPECT_NEAR(surfaceArea(*mesh) / (2 * M_PI * radius * radius), 1.0, 0.03);
    EXPECT_EQ(topology(*mesh).components, 1);
}

TEST_F(SurfaceRecon, CloudsWithoutSamplesGiveNothingAndLeaveNoFile) {
    PointCloud zeroNormals = sphereCloud(500, osg::Vec3d(), 1.0);
    for (CloudPoint& p : zeroNormals.points) p.normal = osg::Vec3f();
    PointCloud coincident = sphereCloud(500, osg::Vec3d(), 1.0);
    for (CloudPoint& p : coincident.points) p.position = osg::Vec3f(3, 4, 5);
    const struct {
        const char* name;
        PointCloud cloud;
        const char* warning;
    } cases[] = {
        {"empty", PointCloud(), ""},
        {"zero normals", zeroNormals, "[WARNING] Found zero-length normals: 500"},
        {"coincident", coincident, "[WARNING] Found out-of-bound points: 500"},
    };
    for (const auto& c : cases) {
        TempDir dir("recon");
        LogCapture log;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(surfaceRecon(c.cloud, ReconParams{6, dir.str() + "/recon"})) << c.name;
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_NE(errors.find(c.warning), std::string::npos) << c.name << ": " << errors;
        EXPECT_EQ(errors.find("[ERROR] "), std::string::npos) << c.name;
        EXPECT_EQ(fileCount(dir.path()), 0u) << c.name;
        EXPECT_EQ(log.count(google::GLOG_INFO, kElapsedLine), 0u) << c.name;
        EXPECT_EQ(log.count(google::GLOG_ERROR), 0u) << c.name;
    }
}

TEST_F(SurfaceRecon, FatalConditionEndsTheCallNotTheProcess) {
    // The temporary folder is a file: nothing can be made under it, whoever runs the test.
    TempDir dir("recon");
    writeFile(dir / "file", "x");
    LogCapture log;
    testing::internal::CaptureStderr();
    const std::shared_ptr<Mesh> mesh = surfaceRecon(sphereCloud(2000, osg::Vec3d(), 1.0), ReconParams{5, (dir / "file").string() + "/recon"});
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(mesh);
    // The line still reaches the standard error stream, and the program's log as an ERROR.
    EXPECT_NE(errors.find("[ERROR] Failed to open file: "), std::string::npos) << errors;
    EXPECT_TRUE(log.has(google::GLOG_ERROR, "[ERROR] Failed to open file: "));
    EXPECT_EQ(log.count(google::GLOG_INFO, kElapsedLine), 0u);
    EXPECT_EQ(fileCount(dir.path()), 1u);

    // The process goes on, and so does the next reconstruction.
    EXPECT_TRUE(surfaceRecon(sphereCloud(2000, osg::Vec3d(), 1.0), ReconParams{5, dir.str() + "/recon"}));
    EXPECT_EQ(fileCount(dir.path()), 1u);
}

TEST_F(SurfaceRecon, ShallowDepthAndBrightColoursStayInRange) {
    // Colours above 1 stream as values above 255; a depth of 2 splats the density at depth 0.
    PointCloud cloud = sphereCloud(2000, osg::Vec3d(), 1.0);
    for (CloudPoint& p : cloud.points) p.colour = osg::Vec4f(3.0f, 1.5f, 0.5f, 1.0f);
    TempDir dir("recon");
    for (int depth : {2, 5}) {
        const std::shared_ptr<Mesh> mesh = surfaceRecon(cloud, ReconParams{depth, dir.str() + "/recon"});
        ASSERT_TRUE(mesh) << depth;
        for (const osg::Vec3f& c : mesh->colors)
            for (int a = 0; a < 3; ++a) EXPECT_LE(c[a], 1.0f);
        for (const osg::Vec3f& v : mesh->vertices) EXPECT_TRUE(mesh->bound.contains(osg::Vec3d(v)));
    }
}

// The extraction's threads append vertices and polygons in the order they reach them; the surface
// that comes back is the same on any number of threads, vertex for vertex.
TEST_F(SurfaceRecon, SameSurfaceOnOneAndFourThreads) {
    const PointCloud cloud = sphereCloud(20000, osg::Vec3d(), 1.0);
    TempDir dir("recon");
    std::shared_ptr<Mesh> meshes[2];
    const int threads[2] = {1, 4};
    for (int k = 0; k < 2; ++k) {
        omp_set_num_threads(threads[k]);
        meshes[k] = surfaceRecon(cloud, ReconParams{7, dir.str() + "/recon"});
        ASSERT_TRUE(meshes[k]);
    }
    EXPECT_EQ(meshes[0]->vertices, meshes[1]->vertices);
    EXPECT_EQ(meshes[0]->colors, meshes[1]->colors);
    EXPECT_EQ(meshes[0]->triangles, meshes[1]->triangles);
}
