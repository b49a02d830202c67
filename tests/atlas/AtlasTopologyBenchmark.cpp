// AddMesh + topology (colocal rings, face groups, opposite edges, chart groups with their
// boundaries) of a 300k-face mesh.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "AtlasTestSupport.h"
#include "atlas/Atlas.h"

namespace {

// The same height as bumpyHeight in ChartFixtures.
float bumps(float x, float y)
{
    return 3.0f * std::sin(x * 0.05f) * std::cos(y * 0.07f) + 0.2f * std::sin(x * 1.3f + y);
}

// 388 x 388 quads: 301,088 faces. Unwelded: every quad has its own four vertices, so every
// interior vertex has a colocal ring of four.
atlas_test::MeshData makeMesh(bool welded)
{
    const uint32_t n = 388;
    if (welded)
        return atlas_test::makeGrid(n, bumps);
    // Unwelded: 4 x 388^2 = 602,176 vertices, against 389^2 = 151,321 for the welded grid.
    atlas_test::MeshData mesh;
    for (uint32_t y = 0; y < n; y++) {
        for (uint32_t x = 0; x < n; x++) {
            // Each quad adds its own four corners, so neighbouring quads meet only at equal
            // positions, never at shared indices.
            const uint32_t base = mesh.vertexCount();
            const float fx = static_cast<float>(x), fy = static_cast<float>(y);
            mesh.addVertex(fx, fy, bumps(fx, fy));
            mesh.addVertex(fx + 1, fy, bumps(fx + 1, fy));
            mesh.addVertex(fx + 1, fy + 1, bumps(fx + 1, fy + 1));
            mesh.addVertex(fx, fy + 1, bumps(fx, fy + 1));
            mesh.addFace(base, base + 1, base + 2);
            mesh.addFace(base, base + 2, base + 3);
        }
    }
    return mesh;
}

void addMeshAndTopology(benchmark::State& state)
{
    atlas::SetPrint(nullptr, false);
    // Argument 1 builds the welded grid, and 0 builds the unwelded one.
    const atlas_test::MeshData mesh = makeMesh(state.range(0) != 0);
    atlas::AtlasMeshInput input;
    input.vertexCount = mesh.vertexCount();
    input.positions = mesh.positions.data();
    input.positionStride = 12;
    input.indexCount = static_cast<uint32_t>(mesh.indices.size());
    input.indices = mesh.indices.data();
    input.indexFormat = atlas::IndexFormat::UInt32;
    for (auto _ : state) {
        atlas::Atlas* atlas = atlas::CreateAtlas();
        atlas::AddMesh(atlas, input);
        atlas::AddMeshJoin(atlas);
        // Only creation, AddMesh and AddMeshJoin are timed; destroying happens while paused.
        state.PauseTiming();
        atlas::DestroyAtlas(atlas);
        state.ResumeTiming();
    }
    const double faces = static_cast<double>(mesh.indices.size() / 3);
    state.counters["faces"] = faces;
    state.counters["faces/s"] = benchmark::Counter(faces, benchmark::Counter::kIsIterationInvariantRate);
}

// Welded first, three runs each; without UseRealTime, faces/s is a rate over the main thread's CPU
// time.
BENCHMARK(addMeshAndTopology)->Arg(1)->Arg(0)->ArgName("welded")->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
