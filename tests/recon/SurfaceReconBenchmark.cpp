// Wall time, peak memory, output triangles and distance to the scanned mesh of whole
// reconstructions, for clouds sampled from the scans of Debian's CGAL data: 250k points at depth 8
// (bunny) and 2M points at depth 10 (armadillo), on 1, 4 and 8 threads with the 1-vs-N ratios of
// one run; beside them the same clouds through CGAL's Poisson reconstruction. First, the accuracy
// of a sphere of 250k points at depth 8 against its exact surface.
// Arguments: "small" runs the first scan only, "nopeer" leaves CGAL out, "all" runs both scans
// at both sizes. The peer needs about 10 GB and a quarter of an hour for the 2M cloud.
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "CgalPoissonPeer.h"
#include "ScanSamples.h"
#include "SurfaceFixtures.h"
#include "core/Mesh.h"
#include "recon/SurfaceRecon.h"
#include "support/BenchFixture.h"
#include "support/TestSupport.h"

using namespace PELK;
using namespace vantrel_test;

namespace {

struct Case {
    const char* scan;
    int points;
    int depth;
};

struct Row {
    std::string who;
    int threads = 0;
    double seconds = 0, peak = 0;
    size_t triangles = 0;
    double meanDistance = 0, maxDistance = 0;
};

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::vector<std::array<double, 3>> positions(const std::vector<osg::Vec3f>& vertices) {
    std::vector<std::array<double, 3>> points;
    points.reserve(vertices.size());
    for (const osg::Vec3f& v : vertices) points.push_back({v.x(), v.y(), v.z()});
    return points;
}

void runCase(const Case& c, bool peer, const std::filesystem::path& folder) {
    PlainMesh scan;
    if (!loadScan(c.scan, folder, scan)) return;
    const PointCloud cloud = sampleSurface(scan, c.points, 1);
    const MeshDistance distance(scan);
    osg::BoundingBoxd box;
    for (const CloudPoint& p : cloud.points) box.expandBy(osg::Vec3d(p.position));
    const double extent = std::max({box.xMax() - box.xMin(), box.yMax() - box.yMin(), box.zMax() - box.zMin()});
    const double cell = extent * 1.1 / double(1 << c.depth);

    // Rows are printed as they are measured: the large cases take minutes each.
    std::printf("\n%s, %d points, depth %d (finest cell %.4g, scan extent %.4g)\n", c.scan, c.points, c.depth, cell,
                extent);
    std::printf("%-14s %7s %9s %10s %10s %12s %12s %9s\n", "", "threads", "seconds", "peak MB", "triangles",
                "mean dist", "max dist", "1/N time");
    std::vector<Row> rows;
    const auto print = [&](const Row& r) {
        rows.push_back(r);
        std::printf("%-14s %7d %9.2f %10.0f %10zu %6.3g=%4.2fc %6.3g=%4.2fc %9.2f\n", r.who.c_str(), r.threads,
                    r.seconds, r.peak, r.triangles, r.meanDistance, r.meanDistance / cell, r.maxDistance,
                    r.maxDistance / cell, rows[0].seconds / r.seconds);
        std::fflush(stdout);
    };
    for (int threads : {1, 4, 8}) {
        omp_set_num_threads(threads);
        resetPeak();
        const auto start = std::chrono::steady_clock::now();
        const std::shared_ptr<Mesh> mesh = surfaceRecon(cloud, ReconParams{c.depth, folder.string()});
        Row row{"vantrel", threads, secondsSince(start), peakMegabytes()};
        if (mesh) {
            row.triangles = mesh->triangles.size();
            distance.measure(positions(mesh->vertices), row.meanDistance, row.maxDistance);
        }
        print(row);
    }
    if (!peer) return;
    std::vector<OrientedPoint> points;
    for (const CloudPoint& p : cloud.points)
        points.push_back({p.position.x(), p.position.y(), p.position.z(), p.normal.x(), p.normal.y(), p.normal.z()});
    resetPeak();
    const auto start = std::chrono::steady_clock::now();
    PlainMesh surface;
    const bool ok = cgalPoissonSurface(points, surface);
    Row row{"CGAL Poisson", 1, secondsSince(start), peakMegabytes()};
    if (ok) {
        row.triangles = surface.triangles.size();
        distance.measure(surface.vertices, row.meanDistance, row.maxDistance);
    }
    print(row);
    std::printf("peer time / vantrel time on 8 threads: %.1fx\n", rows.back().seconds / rows[2].seconds);
    std::fflush(stdout);
}

// Closedness, components, distances in finest cells, area, volume and colour error of a sphere.
void sphereAccuracy(int points, int depth, const std::filesystem::path& folder) {
    const double radius = 1.0;
    const auto start = std::chrono::steady_clock::now();
    const std::shared_ptr<Mesh> mesh =
        surfaceRecon(sphereCloud(points, osg::Vec3d(), radius), ReconParams{depth, folder.string()});
    const double seconds = secondsSince(start);
    if (!mesh) {
        std::printf("\nsphere, %d points, depth %d: no surface\n", points, depth);
        return;
    }
    const double cell = 2 * radius * 1.1 / double(1 << depth);
    const Topology topo = topology(*mesh);
    const Distances d = vertexDistances(*mesh, [&](const osg::Vec3d& p) { return std::fabs(p.length() - radius); });
    std::printf("\nsphere, %d points, depth %d, %d threads: %.2f s, %zu triangles, closed %s, %d component(s)\n"
                "  distance mean %.3f cell (bound 0.2), max %.3f cell (bound 0.75); area %.4f, volume %.4f of "
                "the sphere's (bound 3%%); colour error %.4f (bound 0.015)\n",
                points, depth, omp_get_max_threads(), seconds, mesh->triangles.size(), topo.closed ? "yes" : "no",
                topo.components, d.mean / cell, d.max / cell, surfaceArea(*mesh) / (4 * M_PI * radius * radius),
                signedVolume(*mesh, osg::Vec3d()) / (4 * M_PI * radius * radius * radius / 3),
                meanColorError(*mesh, osg::Vec3d()));
    std::fflush(stdout);
}

// Two reconstructions one after the other on every thread, then at once on half of them each.
void sideBySide(int points, int depth, const std::filesystem::path& folder) {
    const int threads = std::max(2, omp_get_max_threads());
    const PointCloud clouds[2] = {sphereCloud(points, osg::Vec3d(), 1.0), sphereCloud(points, osg::Vec3d(3, 0, 0), 2.0, true)};
    std::shared_ptr<Mesh> alone[2], together[2];
    const double loadBefore = loadAverage();
    auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < 2; ++k) alone[k] = surfaceRecon(clouds[k], ReconParams{depth, folder.string(), threads});
    const double sequential = secondsSince(start);
    start = std::chrono::steady_clock::now();
    std::thread second([&] { together[1] = surfaceRecon(clouds[1], ReconParams{depth, folder.string(), threads / 2}); });
    together[0] = surfaceRecon(clouds[0], ReconParams{depth, folder.string(), threads - threads / 2});
    second.join();
    const double parallel = secondsSince(start);
    bool same = true;
    for (int k = 0; k < 2; ++k)
        same = same && alone[k] && together[k] && alone[k]->vertices == together[k]->vertices &&
               alone[k]->triangles == together[k]->triangles;
    std::printf("\ntwo reconstructions, %d points, depth %d (cores %d, load average %.1f before, %.1f after): "
                "one after the other on %d threads %.2f s, at once on %d + %d threads %.2f s, ratio %.2fx; "
                "same meshes: %s\n",
                points, depth, omp_get_num_procs(), loadBefore, loadAverage(), threads, sequential,
                threads - threads / 2, threads / 2, parallel, sequential / parallel, same ? "yes" : "no");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    bool small = false, peer = true, all = false;
    for (int i = 1; i < argc; ++i) {
        small = small || std::strcmp(argv[i], "small") == 0;
        peer = peer && std::strcmp(argv[i], "nopeer") != 0;
        all = all || std::strcmp(argv[i], "all") == 0;
    }
    // Idle OpenMP threads spin before they sleep: on a machine busy with other work that costs the
    // loops with many barriers dearly, so the policy is part of every figure.
    const char* waitPolicy = std::getenv("OMP_WAIT_POLICY");
    std::printf("cores: %d (OpenMP processors), threads at start: %d, load average %.1f, OMP_WAIT_POLICY %s\n",
                omp_get_num_procs(), omp_get_max_threads(), loadAverage(), waitPolicy ? waitPolicy : "(default)");
    std::vector<Case> cases = {{"bunny00", 250000, 8}, {"armadillo", 2000000, 10}};
    if (all) cases = {{"bunny00", 250000, 8}, {"armadillo", 250000, 8}, {"bunny00", 2000000, 10}, {"armadillo", 2000000, 10}};
    if (small) cases.resize(1);
    TempDir folder("recon-bench");
    sphereAccuracy(250000, 8, folder.path());
    sideBySide(250000, 8, folder.path());
    for (const Case& c : cases) runCase(c, peer, folder.path());
    return 0;
}
