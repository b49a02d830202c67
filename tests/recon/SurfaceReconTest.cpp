/*
 * Runs surfaceRecon end to end on sampled sphere and hemisphere clouds and checks the meshes that
 * come back. A good mesh must be closed and in one piece. Its vertex distances must stay within
 * bounds counted in finest cells. Its area, volume and colour must match the sphere. The temporary
 * folder must be empty afterwards. Other cases cover clouds that yield no samples, a temporary
 * path that is a file, out-of-range colours at a shallow depth, identical meshes on one and four
 * threads, and two calls at once from separate std::threads. Log sinks count the elapsed-time INFO
 * line and the ERROR lines, per call or per thread.
 */
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <filesystem>
#include <mutex>
#include <thread>

#include "SurfaceFixtures.h"
#include "recon/SurfaceRecon.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

using namespace PELK;
using namespace vantrel_test;
namespace fs = std::filesystem;

namespace {

// Marks a call that got to its end: exactly one per successful reconstruction, none when it fails
// or finds no samples.
constexpr char kElapsedLine[] = "surface recon elapse time:";

// Counts the entries directly in dir, without recursing; used to show that a call leaves no
// temporary file behind.
size_t fileCount(const fs::path& dir) {
    return size_t(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// Finest cell of a reconstruction at `depth` of a cloud whose box has `extent` as largest side.
double finestCell(double extent, int depth) { return extent * 1.1 / double(1 << depth); }

// One sphere to reconstruct and check; a centre of 1e5 places it at (1e5, 1e5, 1e5).
struct SphereCase {
    int points;
    int depth;
    double centre;  // on every axis
    double radius;
};

// The bounds are stated in finest cells of a box of side 2·radius, so the same bounds hold at any
// scale. For radius 1 at depth 6 the cell is 2.2/64 ≈ 0.0344, which allows a mean distance of
// about 0.0069 and a maximum of about 0.0258.
void expectSphere(const SphereCase& c) {
    SCOPED_TRACE(testing::Message() << c.points << " points at depth " << c.depth << ", centre " << c.centre
                                    << ", radius " << c.radius);
    const osg::Vec3d centre(c.centre, c.centre, c.centre);
    TempDir dir("recon");
    // Installed before the call so that the elapsed-time line the call writes is counted.
    LogCapture log;
    const std::shared_ptr<Mesh> mesh =
        surfaceRecon(sphereCloud(c.points, centre, c.radius), ReconParams{c.depth, dir.str()});
    ASSERT_TRUE(mesh);
    EXPECT_EQ(log.count(google::GLOG_INFO, kElapsedLine), 1u);
    // Whatever the solve wrote into dir must have been removed by the time the mesh returns.
    EXPECT_EQ(fileCount(dir.path()), 0u);
    ASSERT_GT(mesh->triangles.size(), 100u);
    ASSERT_EQ(mesh->colors.size(), mesh->vertices.size());
    // Only positions, per-vertex colours and triangles come back: no normals, no texture
    // coordinates and no material.
    EXPECT_TRUE(mesh->normals.empty() && mesh->uvs.empty() && !mesh->material);

    const Topology topo = topology(*mesh);
    EXPECT_TRUE(topo.closed);
    EXPECT_EQ(topo.components, 1);
    const double cell = finestCell(2 * c.radius, c.depth);
    // Each vertex's distance from the exact sphere is | |p − centre| − radius |, so deviations
    // inside and outside count alike.
    const Distances d = vertexDistances(*mesh, [&](const osg::Vec3d& p) { return std::fabs((p - centre).length() - c.radius); });
    EXPECT_LE(d.mean, 0.2 * cell);
    EXPECT_LE(d.max, 0.75 * cell);
    // The volume 4πr³/3 is written as the area times r/3.
    const double area = 4 * M_PI * c.radius * c.radius, volume = area * c.radius / 3;
    EXPECT_NEAR(surfaceArea(*mesh) / area, 1.0, 0.03);
    // Positive: the triangles face outwards.
    EXPECT_NEAR(signedVolume(*mesh, centre) / volume, 1.0, 0.03);
    EXPECT_LE(meanColorError(*mesh, centre), 0.015);
}

// Notes the thread that wrote each ERROR line.
class ErrorLinesByThread : public google::LogSink {
public:
    // Registering in the constructor and removing in the destructor ties the sink to the object's
    // lifetime. glog calls send on the thread that logs, so the get_id taken inside send names the
    // writer.
    ErrorLinesByThread() { google::AddLogSink(this); }
    ~ErrorLinesByThread() override { google::RemoveLogSink(this); }
    using google::LogSink::send;
    void send(google::LogSeverity severity, const char*, const char*, int, const google::LogMessageTime&,
              const char* message, size_t length) override {
        if (severity != google::GLOG_ERROR) return;
        // Both reconstructing threads may log at the same moment, so appends and reads share this
        // lock.
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.emplace_back(std::this_thread::get_id(), std::string(message, length));
    }
    // Returns a copy, taken under the lock, of the lines the given thread wrote, in arrival order.
    std::vector<std::string> of(std::thread::id thread) const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> lines;
        for (const auto& line : lines_)
            if (line.first == thread) lines.push_back(line.second);
        return lines;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::thread::id, std::string>> lines_;
};

// Two threads: the parallel paths run, and tests in parallel do not crowd the machine.
class SurfaceRecon : public testing::Test {
protected:
    // Runs before each test, so the thread count that another test sets does not carry over.
    void SetUp() override { omp_set_num_threads(2); }
};

}  // namespace

TEST_F(SurfaceRecon, SphereComesBackClosedAccurateAndColoured) {
    expectSphere({20000, 6, 0.0, 1.0});
}

// Float positions resolve a radius of 1e-2 only near the origin (their spacing at 1e5 is
// 0.0078), so both scales keep the centre at a hundred radii.
TEST_F(SurfaceRecon, SphereBoundsHoldInCellsAtAnyPlaceAndScale) {
    // The cell scales with the radius: about 34.4 for radius 1e3 and about 3.4e-4 for 1e-2.
    for (const SphereCase& c : {SphereCase{20000, 6, 1e5, 1e3}, SphereCase{20000, 6, 1.0, 1e-2}}) expectSphere(c);
}

// The cloud covers an open hemisphere, and trimming must drop any surface across its open side. At
// depth 8 and radius 1 the cell is 2.2/256 ≈ 0.0086, so no vertex may lie below about −0.0172. The
// area must be that of half a sphere, 2πr².
TEST_F(SurfaceRecon, HemisphereIsTrimmedAtItsRim) {
    const double radius = 1.0;
    const int depth = 8;
    TempDir dir("recon");
    const std::shared_ptr<Mesh> mesh =
        surfaceRecon(sphereCloud(250000, osg::Vec3d(), radius, true), ReconParams{depth, dir.str()});
    ASSERT_TRUE(mesh);
    const double cell = finestCell(2 * radius, depth);
    for (const osg::Vec3f& v : mesh->vertices) ASSERT_GE(v.z(), -2 * cell) << "surface closes the open side";
    EXPECT_NEAR(surfaceArea(*mesh) / (2 * M_PI * radius * radius), 1.0, 0.03);
    EXPECT_EQ(topology(*mesh).components, 1);
}

// Each cloud leaves nothing to reconstruct: it has no points, all its normals are zero, or all its
// points sit at one position. The call must return null with no ERROR, no elapsed-time line and an
// empty folder. The two degenerate clouds must also warn with the count of 500.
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
        EXPECT_FALSE(surfaceRecon(c.cloud, ReconParams{6, dir.str()})) << c.name;
        // The empty cloud has an empty warning string, so this check is skipped for it.
        if (*c.warning) {
            EXPECT_TRUE(log.has(google::GLOG_WARNING, c.warning)) << c.name;
        }
        EXPECT_EQ(fileCount(dir.path()), 0u) << c.name;
        EXPECT_EQ(log.count(google::GLOG_INFO, kElapsedLine), 0u) << c.name;
        EXPECT_EQ(log.count(google::GLOG_ERROR), 0u) << c.name;
    }
}

// A folder that cannot be opened must log one ERROR naming the path and the system's reason, and
// the call returns null.
TEST_F(SurfaceRecon, FatalConditionEndsTheCallNotTheProcess) {
    // The temporary folder is a file: nothing can be made under it, whoever runs the test.
    TempDir dir("recon");
    writeFile(dir / "file", "x");
    LogCapture log;
    const std::shared_ptr<Mesh> mesh = surfaceRecon(sphereCloud(2000, osg::Vec3d(), 1.0), ReconParams{5, (dir / "file").string()});
    EXPECT_FALSE(mesh);
    EXPECT_TRUE(log.hasAll(google::GLOG_ERROR, {"[ERROR] Failed to open the folder of temporary files: ",
                                                (dir / "file").string(), "Not a directory"}));
    EXPECT_EQ(log.count(google::GLOG_ERROR), 1u);
    EXPECT_EQ(log.count(google::GLOG_INFO, kElapsedLine), 0u);
    // Only the file that blocked the folder is left.
    EXPECT_EQ(fileCount(dir.path()), 1u);

    // The process goes on, and so does the next reconstruction.
    EXPECT_TRUE(surfaceRecon(sphereCloud(2000, osg::Vec3d(), 1.0), ReconParams{5, dir.str()}));
    // Still only that file after a successful call on the real folder: the reconstruction's own
    // temporary files are gone.
    EXPECT_EQ(fileCount(dir.path()), 1u);
}

TEST_F(SurfaceRecon, ShallowDepthAndBrightColoursStayInRange) {
    // Colours above 1 stream as values above 255; a depth of 2 splats the density at depth 0.
    PointCloud cloud = sphereCloud(2000, osg::Vec3d(), 1.0);
    // Red at 3 and green at 1.5 lie above 1, yet every returned channel must stay at or below 1.
    for (CloudPoint& p : cloud.points) p.colour = osg::Vec4f(3.0f, 1.5f, 0.5f, 1.0f);
    TempDir dir("recon");
    for (int depth : {2, 5}) {
        const std::shared_ptr<Mesh> mesh = surfaceRecon(cloud, ReconParams{depth, dir.str()});
        ASSERT_TRUE(mesh) << depth;
        for (const osg::Vec3f& c : mesh->colors)
            for (int a = 0; a < 3; ++a) EXPECT_LE(c[a], 1.0f);
        // Even at depth 2, every vertex must lie inside the bound stored on the mesh.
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
        // The thread count is set before each call. The vectors are compared with ==, so any
        // difference in float bits fails the test.
        omp_set_num_threads(threads[k]);
        meshes[k] = surfaceRecon(cloud, ReconParams{7, dir.str()});
        ASSERT_TRUE(meshes[k]);
    }
    EXPECT_EQ(meshes[0]->vertices, meshes[1]->vertices);
    EXPECT_EQ(meshes[0]->colors, meshes[1]->colors);
    EXPECT_EQ(meshes[0]->triangles, meshes[1]->triangles);
}

// Reconstructions on two threads at once, each with its own team, sharing a temporary folder.
TEST_F(SurfaceRecon, TwoAtOnceGiveTheSameMeshesAsAlone) {
    // The two calls differ in cloud, depth and thread count (the third ReconParams field), so a
    // mix-up between them would show in the meshes.
    const PointCloud clouds[2] = {sphereCloud(20000, osg::Vec3d(), 1.0), sphereCloud(30000, osg::Vec3d(5, 0, 0), 2.0, true)};
    TempDir dir("recon");
    const ReconParams params[2] = {{7, dir.str(), 2}, {6, dir.str(), 3}};
    std::shared_ptr<Mesh> alone[2], together[2];
    // Reference meshes are built one at a time before the concurrent run.
    for (int k = 0; k < 2; ++k) {
        alone[k] = surfaceRecon(clouds[k], params[k]);
        ASSERT_TRUE(alone[k]);
    }
    LogCapture log;
    std::thread first([&] { together[0] = surfaceRecon(clouds[0], params[0]); });
    std::thread second([&] { together[1] = surfaceRecon(clouds[1], params[1]); });
    first.join();
    second.join();
    for (int k = 0; k < 2; ++k) {
        ASSERT_TRUE(together[k]) << k;
        EXPECT_EQ(together[k]->vertices, alone[k]->vertices) << k;
        EXPECT_EQ(together[k]->colors, alone[k]->colors) << k;
        EXPECT_EQ(together[k]->triangles, alone[k]->triangles) << k;
    }
    // Two elapsed-time lines, no ERROR and an empty shared folder: neither call's temporary files
    // clash with or outlive the other's.
    EXPECT_EQ(log.count(google::GLOG_INFO, kElapsedLine), 2u);
    EXPECT_EQ(log.count(google::GLOG_ERROR), 0u);
    EXPECT_EQ(fileCount(dir.path()), 0u);
}

// Each thread's call fails on its own file-as-folder. The sink, keyed by thread id, must show that
// each thread logged its own path's error once and nothing else.
TEST_F(SurfaceRecon, TwoFailingAtOnceEachReportOnlyTheirOwnError) {
    TempDir dir("recon");
    const std::string folders[2] = {(dir / "first").string(), (dir / "second").string()};
    for (const std::string& folder : folders) writeFile(folder, "not a folder");
    const PointCloud cloud = sphereCloud(20000, osg::Vec3d(), 1.0);
    ErrorLinesByThread log;
    std::shared_ptr<Mesh> meshes[2];
    std::thread::id ids[2];
    std::thread threads[2];
    for (int k = 0; k < 2; ++k)
        threads[k] = std::thread([&, k] {
            // Recorded inside the thread so that it can be matched against the ids the sink
            // stored.
            ids[k] = std::this_thread::get_id();
            meshes[k] = surfaceRecon(cloud, ReconParams{6, folders[k], 2});
        });
    for (std::thread& t : threads) t.join();
    for (int k = 0; k < 2; ++k) {
        EXPECT_FALSE(meshes[k]) << k;
        const std::vector<std::string> lines = log.of(ids[k]);
        ASSERT_EQ(lines.size(), 1u) << k;
        EXPECT_EQ(lines[0], "[ERROR] Failed to open the folder of temporary files: " + folders[k] + ": Not a directory");
    }
}
