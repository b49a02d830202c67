// Seconds per stage of the solve (constraints with their screening data, the system rows of
// every depth, the multigrid solve) and peak memory, for samples of a sphere: 250k at depth 8
// and 2M at depth 10, each on 1, 4 and 8 threads, with the 1-vs-N ratios of one run.
// Pass "small" to run the first case only.
#include <omp.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "SolveFixtures.h"
#include "support/BenchFixture.h"

using namespace PELK;
using namespace vantrel_test;

namespace {

struct Case {
    int samples;
    int depth;
};

struct Figures {
    double constraints = 0, rows = 0, solve = 0, peak = 0;
};

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

Figures run(const Cloud& cloud, int depth, int threads)
{
    resetPeak();
    PreparedTree prepared(cloud, depth, threads);
    Octree& tree = prepared.tree();
    Figures f;

    auto start = std::chrono::steady_clock::now();
    const auto info = prepared.interpolationInfo();
    NodeVector constraints = prepared.constraints(*info, depth);
    f.constraints = secondsSince(start);

    // Every depth's rows once, as a whole-depth matrix, on a copy of the constraints.
    const BSplineTables tables(depth);
    NodeVector scratch = constraints, accumulated = zeroNodeData(tree);
    start = std::chrono::steady_clock::now();
    for (int d = 0; d <= tree.maxDepth; ++d) depthMatrix(tree, info.get(), tables, d, scratch, accumulated);
    f.rows = secondsSince(start);
    NodeVector().swap(scratch);

    NodeVector solution;
    start = std::chrono::steady_clock::now();
    if (!solveMultigrid(tree, SystemFunctor{0.0, 1.0, 0.0}, info.get(), constraints, depth, SolverInfo(), solution))
        std::printf("solve failed\n");
    f.solve = secondsSince(start);
    f.peak = peakMegabytes();
    return f;
}

}  // namespace

int main(int argc, char** argv)
{
    const bool small = argc > 1 && std::strcmp(argv[1], "small") == 0;
    std::printf("cores: %d\n", omp_get_num_procs());
    const std::vector<Case> cases = small ? std::vector<Case>{{250000, 8}}
                                          : std::vector<Case>{{250000, 8}, {2000000, 10}};
    for (const Case& c : cases) {
        const Cloud cloud = sphereCloud(c.samples, 1);
        std::printf("%d samples, depth %d\n", c.samples, c.depth);
        std::printf("%8s %12s %10s %10s %10s\n", "threads", "constraints", "rows", "solve", "peak MB");
        Figures single;
        for (int threads : {1, 4, 8}) {
            const Figures f = run(cloud, c.depth, threads);
            if (threads == 1) single = f;
            std::printf("%8d %11.2fs %9.2fs %9.2fs %10.0f", threads, f.constraints, f.rows, f.solve, f.peak);
            if (threads > 1)
                std::printf("   1-vs-%d: %.2fx %.2fx %.2fx", threads, single.constraints / f.constraints,
                            single.rows / f.rows, single.solve / f.solve);
            std::printf("\n");
            std::fflush(stdout);
        }
    }
    return 0;
}
