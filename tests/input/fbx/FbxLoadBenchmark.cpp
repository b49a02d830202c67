// Load and bound of a generated ASCII FBX grid: n x n quads with normals and texture coordinates
// per corner, in one node, plus the same geometry instanced in a second node.
#include <benchmark/benchmark.h>
#include <glog/logging.h>

#include "FbxFixture.h"
#include "core/Model.h"
#include "input/ModelInputFbx.h"
#include "support/TestSupport.h"

namespace {

namespace fx = vantrel_test::fbx;

std::string gridFile(const vantrel_test::TempDir& dir, int n) {
    fx::MeshSpec grid;
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x) {
            grid.positions.push_back({float(x), float(y), float((x * 7 + y * 13) % 5) * 0.1f});
            grid.normals.push_back({0.0f, 0.0f, 1.0f});
            grid.uvs.push_back({float(x) / n, float(y) / n});
        }
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const unsigned a = y * (n + 1) + x;
            grid.faces.push_back({a, a + 1, a + n + 2, a + n + 1});
        }
    fx::SceneSpec spec;
    spec.meshes.push_back(grid);
    spec.nodes.push_back(fx::NodeSpec("grid"));
    spec.nodes.back().meshes = {0};
    spec.nodes.push_back(fx::NodeSpec("copy", {0, 0, 100}));
    spec.nodes.back().meshes = {0};
    const std::string path = (dir / "grid.fbx").string();
    vantrel_test::writeFile(path, fx::writeAscii(spec));
    return path;
}

void BM_FbxLoad(benchmark::State& state) {
    vantrel_test::TempDir dir("fbxbench");
    const int n = static_cast<int>(state.range(0));
    const std::string path = gridFile(dir, n);
    {
        PELK::Model warmUp;  // the first parse of a process pays for growing the heap
        PELK::ModelInputFbx(path).load(warmUp);
    }
    for (auto _ : state) {
        PELK::Model model;
        if (!PELK::ModelInputFbx(path).load(model)) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(model.meshes.size());
    }
    state.counters["triangles"] = 2.0 * n * n;
    state.counters["triangles/s"] = benchmark::Counter(2.0 * n * n, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_FbxBound(benchmark::State& state) {
    vantrel_test::TempDir dir("fbxbench");
    const int n = static_cast<int>(state.range(0));
    const std::string path = gridFile(dir, n);
    PELK::ModelInputFbx(path).getBound();
    for (auto _ : state) benchmark::DoNotOptimize(PELK::ModelInputFbx(path).getBound());
    state.counters["triangles/s"] = benchmark::Counter(2.0 * n * n, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(BM_FbxLoad)->Arg(100)->Arg(400)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FbxBound)->Arg(100)->Arg(400)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    google::InitGoogleLogging(argv[0]);
    FLAGS_minloglevel = 2;  // the loads' INFO and WARNING lines would drown the figures
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
