// The whole atlas (AddMesh to PackCharts, the bake's settings) on a rippled sphere of 20k,
// 100k and 300k faces, with the time of each step.
#include <benchmark/benchmark.h>

#include <chrono>

#include "ChartFixtures.h"
#include "PackingFixtures.h"
#include "atlas/Atlas.h"

namespace {

constexpr uint32_t kAtlasSize = 1024;

// Returns the milliseconds since start and moves start to now, so back-to-back calls time
// back-to-back steps: the call after AddMeshJoin measures creation, AddMesh and the join, and the
// next one measures ComputeCharts alone.
double millisecondsSince(std::chrono::steady_clock::time_point& start)
{
    const auto now = std::chrono::steady_clock::now();
    const double ms = std::chrono::duration<double, std::milli>(now - start).count();
    start = now;
    return ms;
}

void wholeAtlas(benchmark::State& state)
{
    atlas::SetPrint(nullptr, false);
    const atlas_test::MeshData mesh = packing_test::curvedMesh(static_cast<uint32_t>(state.range(0)));
    // Step times add up over the runs and are divided by the run count at the end, while
    // chartCount, width and height keep only the last run's values.
    double addMesh = 0, charts = 0, flatten = 0, pack = 0, chartCount = 0, width = 0, height = 0;
    for (auto _ : state) {
        // Built before start is read, so making the options counts in no step's time.
        atlas::PackOptions options = packing_test::bakePackOptions(mesh, kAtlasSize);
        auto start = std::chrono::steady_clock::now();
        atlas::Atlas* atlas = atlas::CreateAtlas();
        atlas::AddMesh(atlas, packing_test::inputOf(mesh));
        atlas::AddMeshJoin(atlas);
        addMesh += millisecondsSince(start);
        atlas::ComputeCharts(atlas, atlas_test::bakeGrowthOptions());
        charts += millisecondsSince(start);
        atlas::ParameterizeCharts(atlas);
        flatten += millisecondsSince(start);
        atlas::PackCharts(atlas, options);
        pack += millisecondsSince(start);
        chartCount = atlas->chartCount;
        width = atlas->width;
        height = atlas->height;
        // Destroying the atlas is kept out of the benchmark's own time and out of every step time.
        state.PauseTiming();
        atlas::DestroyAtlas(atlas);
        state.ResumeTiming();
    }
    const double faces = static_cast<double>(mesh.indices.size() / 3);
    const double runs = static_cast<double>(state.iterations());
    state.counters["faces"] = faces;
    state.counters["faces/s"] = benchmark::Counter(faces, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["charts"] = chartCount;
    state.counters["width"] = width;
    state.counters["height"] = height;
    state.counters["addMesh_ms"] = addMesh / runs;
    state.counters["charts_ms"] = charts / runs;
    state.counters["flatten_ms"] = flatten / runs;
    state.counters["pack_ms"] = pack / runs;
}

// Each face count runs once, so each _ms counter is that single run's time; UseRealTime makes
// faces/s a rate over wall-clock time rather than the main thread's CPU time.
BENCHMARK(wholeAtlas)->Arg(20000)->Arg(100000)->Arg(300000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
