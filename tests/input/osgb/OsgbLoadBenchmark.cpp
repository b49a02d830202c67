// Load throughput of an OSGB tile set of 200 tiles written by the fixture writer: every tile's chain
// is walked (root and L16_0 read structure-only) and L16_0 is loaded in full (four grids of 32 x 32
// cells, 8192 triangles, one 64 x 64 embedded image); the bound reads each root file once.
#include <benchmark/benchmark.h>
#include <glog/logging.h>

#include "core/Mesh.h"
#include "core/Model.h"
#include "input/osgb/OsgbFixture.h"
#include "input/osgb/OsgbTileSet.h"
#include "support/TestSupport.h"

namespace {

constexpr int kTiles = 200;
constexpr int kCells = 32;

const vantrel_test::TempDir& tileSet() {
    static vantrel_test::TempDir* dir = [] {
        auto* d = new vantrel_test::TempDir("osgbbench");
        if (!vantrel_test::osgb::writeBenchmarkTileSet(d->str(), kTiles, kCells)) std::abort();
        return d;
    }();
    return *dir;
}

void loadTileSet(benchmark::State& state) {
    const std::string folder = tileSet().str();
    size_t triangles = 0, files = 0;
    for (auto _ : state) {
        PELK::Model model;
        if (!PELK::loadOsgbTileSet(folder, model)) state.SkipWithError("load failed");
        for (const auto& mesh : model.meshes) triangles += mesh->triangles.size();
        files += model.root->children.size();
    }
    state.counters["files/s"] = benchmark::Counter(static_cast<double>(files), benchmark::Counter::kIsRate);
    state.counters["files read/s"] = benchmark::Counter(3.0 * files, benchmark::Counter::kIsRate);
    state.counters["triangles/s"] = benchmark::Counter(static_cast<double>(triangles), benchmark::Counter::kIsRate);
}
BENCHMARK(loadTileSet)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void tileSetBound(benchmark::State& state) {
    const std::string folder = tileSet().str();
    for (auto _ : state) benchmark::DoNotOptimize(PELK::osgbTileSetBound(folder));
    state.counters["files/s"] =
        benchmark::Counter(static_cast<double>(kTiles) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(tileSetBound)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    FLAGS_minloglevel = google::GLOG_WARNING;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
