// Costs of the reconstruction's foundations at the driver's default depth: the integral tables
// and point-evaluation tables of depth 10, conjugate gradients on a 64^3 Laplacian, and a
// million vertices and triangles through the out-of-core mesh. Thread counts 1 and all cores.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <string>
#include <vector>

#include "recon/BSplineTables.h"
#include "recon/ChildIntegrator.h"
#include "recon/ConjugateGradients.h"
#include "recon/GridLaplacian.h"
#include "recon/ReadCoredMesh.h"
#include "recon/SameDepthIntegrator.h"
#include "support/TestSupport.h"

using namespace PELK;

namespace {

int allCores()
{
    // Returns OpenMP's current default team size, which omp_set_num_threads changes; the Arg
    // values below are read at registration, before any benchmark has changed it.
    return omp_get_max_threads();
}

void integratorTables(benchmark::State& state)
{
    // The argument, 1 or the core count read at registration, becomes OpenMP's default team size
    // for the whole process during this benchmark.
    omp_set_num_threads(int(state.range(0)));
    for (auto _ : state) {
        SameDepthIntegrator same;
        ChildIntegrator child;
        // Both integrators are rebuilt in every iteration, so the time is that of building their
        // tables; the dot read below keeps that work from being optimized away.
        same.set(10);
        child.set(9);
        benchmark::DoNotOptimize(same.dot(3, 4, 1, 1) + child.dot(3, 6, 1, 1));
    }
    omp_set_num_threads(allCores());
}

void evaluationTables(benchmark::State& state)
{
    omp_set_num_threads(int(state.range(0)));
    for (auto _ : state) {
        // Building the depth-10 tables is the timed work; reading one coefficient through
        // DoNotOptimize keeps it from being dropped.
        BSplineTables tables(10);
        benchmark::DoNotOptimize(tables.pieces(100)[1].c[0]);
    }
    omp_set_num_threads(allCores());
}

void conjugateGradients(benchmark::State& state)
{
    // Here the thread count goes to the solver as an argument instead of through OpenMP's default.
    const int threads = int(state.range(0));
    // Built once, outside the timed loop, so only the solves are measured.
    const SparseRowMatrix m = recon_test::laplacianPlusIdentity(64);
    std::vector<float> b(m.rows(), 1.0f), x(m.rows());
    for (auto _ : state) {
        // Each solve starts again from a zero guess, so every iteration does comparable work.
        std::fill(x.begin(), x.end(), 0.0f);
        benchmark::DoNotOptimize(
            solveConjugateGradients(m, b.data(), 8, x.data(), 0, false, threads));
    }
}

void outOfCoreMesh(benchmark::State& state)
{
    // The temporary folder receives the mesh's out-of-core files in every iteration.
    vantrel_test::TempDir dir("bench");
    const int n = 1000000;
    ReconErrors errors;
    for (auto _ : state) {
        std::unique_ptr<CoredFileMeshData<PlyColorAndValueVertex<float>>> mesh =
            CoredFileMeshData<PlyColorAndValueVertex<float>>::open(dir.str(), errors);
        PlyColorAndValueVertex<float> v;
        for (int i = 0; i < n; ++i) mesh->appendPoint(v);
        // Indices wrap modulo n, so every triangle names existing vertices; for i = n - 1 it is {n
        // - 1, 0, 1}.
        for (int i = 0; i < n; ++i) mesh->appendPolygonLocked({i, (i + 1) % n, (i + 2) % n});
        std::vector<PlyColorAndValueVertex<float>> vertices;
        std::vector<std::vector<int>> polygons;
        // A failed read-back marks the run with an error instead of aborting the binary.
        if (!readCoredMesh(*mesh, vertices, polygons)) state.SkipWithError("read back failed");
    }
    // Items count the n vertices of each iteration, so the report gives vertices per second.
    state.SetItemsProcessed(state.iterations() * n);
}

}  // namespace

BENCHMARK(integratorTables)->Arg(1)->Arg(allCores())->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(evaluationTables)->Arg(1)->Arg(allCores())->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(conjugateGradients)
    ->Arg(1)
    ->Arg(allCores())
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// Fixed at two iterations, since each one writes and reads back a million vertices and a million
// triangles.
BENCHMARK(outOfCoreMesh)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

int main(int argc, char** argv)
{
    // Added before Initialize so the core count appears in the report's context.
    benchmark::AddCustomContext("cores", std::to_string(allCores()));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
