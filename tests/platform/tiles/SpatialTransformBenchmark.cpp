// Cost of moving mesh vertices and normals from a projected input into an east-north-up index
// frame, point by point and batched, against the affine ENU -> ENU case.
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/tiles/SpatialReference.h"
#include "platform/tiles/SpatialTransform.h"

namespace {

// 10000 points make a 100 by 100 grid at 10 m spacing.
constexpr int kPoints = 10000;

std::vector<osg::Vec3d> grid() {
    std::vector<osg::Vec3d> points;
    // For example, i = 250 gives (50 * 10, 2 * 10, 250 % 7) = (500, 20, 5), so heights cycle from
    // 0 to 6.
    for (int i = 0; i < kPoints; ++i) points.emplace_back((i % 100) * 10.0, (i / 100) * 10.0, i % 7);
    return points;
}

// The destination is always the same east-north-up index frame; only the source reference and
// origin vary.
std::shared_ptr<PELK::SpatialTransform> transform(const char* from, const char* origin) {
    return PELK::SpatialTransform::create(PELK::SpatialReference::create(from, origin),
                                          PELK::SpatialReference::create("ENU:48.208,16.375", "0,0,0"));
}

void pointsOneByOne(benchmark::State& state, const char* from, const char* origin) {
    auto t = transform(from, origin);
    const std::vector<osg::Vec3d> points = grid();
    for (auto _ : state) {
        // DoNotOptimize keeps each result, so the compiler cannot drop the otherwise unused calls.
        for (const osg::Vec3d& p : points) benchmark::DoNotOptimize(t->transformPoint(p));
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}

void pointsBatched(benchmark::State& state, const char* from, const char* origin) {
    auto t = transform(from, origin);
    const std::vector<osg::Vec3d> points = grid();
    for (auto _ : state) {
        // transformPoints works in place, so a fresh copy is made each iteration, and the cost of
        // that copy is part of the measured time.
        std::vector<osg::Vec3d> batch = points;
        t->transformPoints(batch);
        benchmark::DoNotOptimize(batch.data());
    }
    // The count is per point, so throughput is reported as points per second.
    state.SetItemsProcessed(state.iterations() * kPoints);
}

void normalsBatched(benchmark::State& state, const char* from, const char* origin) {
    auto t = transform(from, origin);
    const std::vector<osg::Vec3d> points = grid();
    for (auto _ : state) {
        // The normals are rebuilt as up vectors each iteration, so every pass transforms the same
        // input.
        std::vector<osg::Vec3f> normals(points.size(), osg::Vec3f(0, 0, 1));
        t->transformNormals(points, normals);
        benchmark::DoNotOptimize(normals.data());
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}

}  // namespace

// The UTM cases go through the non-affine path, point by point and batched.
BENCHMARK_CAPTURE(pointsOneByOne, utm, "EPSG:32633", "601000,5340000,180");
BENCHMARK_CAPTURE(pointsBatched, utm, "EPSG:32633", "601000,5340000,180");
BENCHMARK_CAPTURE(normalsBatched, utm, "EPSG:32633", "601000,5340000,180");
// The ENU-to-ENU cases give the affine baseline.
BENCHMARK_CAPTURE(pointsOneByOne, enu, "ENU:48.21,16.38", "0,0,0");
BENCHMARK_CAPTURE(normalsBatched, enu, "ENU:48.21,16.38", "0,0,0");
// Supplies main for the benchmark binary.
BENCHMARK_MAIN();
