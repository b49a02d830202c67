// ComputeCharts + ParameterizeCharts with the bake's options on 100k-face meshes: a bumpy
// terrain and a sphere.
#include <benchmark/benchmark.h>

#include "ChartFixtures.h"
#include "atlas/Atlas.h"
#include "atlas/ChartGroup.h"
#include "atlas/Context.h"

namespace {

// Kind 0 is the bumpy terrain grid and any other value is the sphere, so Arg(1) picks the sphere.
atlas_test::MeshData makeMesh(int64_t kind)
{
    if (kind == 0)
        return atlas_test::makeGrid(224, atlas_test::bumpyHeight);  // 100,352 faces
    // A fan of 250 faces round each pole plus 199 bands of 500 faces.
    return atlas_test::makeUvSphere(250, 201);                      // 100,000 faces
}

void computeAndParameterizeCharts(benchmark::State& state)
{
    atlas::SetPrint(nullptr, false);
    const atlas_test::MeshData mesh = makeMesh(state.range(0));
    const atlas::AtlasMeshInput input = atlas_test::inputOf(mesh);
    uint32_t charts = 0, planar = 0;
    for (auto _ : state) {
        // Building the atlas and adding the mesh happen while paused, so the time covers only
        // ComputeCharts and ParameterizeCharts.
        state.PauseTiming();
        atlas::Atlas* atlas = atlas::CreateAtlas();
        atlas::AddMesh(atlas, input);
        atlas::AddMeshJoin(atlas);
        state.ResumeTiming();
        atlas::ComputeCharts(atlas, atlas_test::bakeGrowthOptions());
        atlas::ParameterizeCharts(atlas);
        state.PauseTiming();
        // The counts are reset each run and gathered while paused, so the counters show the last
        // run's charts, and planar counts the charts whose isPlanar holds.
        charts = planar = 0;
        for (const atlas::internal::ChartGroup* group : atlas::internal::contextOf(atlas)->chartGroups) {
            charts += group->chartCount();
            for (uint32_t c = 0; c < group->chartCount(); c++)
                planar += group->chart(c)->isPlanar() ? 1 : 0;
        }
        atlas::DestroyAtlas(atlas);
        state.ResumeTiming();
    }
    const double faces = static_cast<double>(mesh.indices.size() / 3);
    state.counters["faces"] = faces;
    state.counters["charts"] = charts;
    state.counters["planar"] = planar;
    state.counters["faces/s"] = benchmark::Counter(faces, benchmark::Counter::kIsIterationInvariantRate);
}

// Three runs of each mesh; ArgName labels the argument, where 0 is the terrain and 1 is the
// sphere.
BENCHMARK(computeAndParameterizeCharts)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("sphere")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
