// Seconds per stage of the reconstruction's tree and solve (sampling, density, normal field,
// tree finishing, divergence and screening constraints, the system rows of every depth, the
// multigrid solve, the colour field) and peak memory, for samples of a sphere: 250k at depths 8
// and 10 and 2M at depth 10, each on 1 and 8 threads, with the 1-vs-8 ratios of one run. Each
// stage gives wall seconds and the process's CPU seconds (wall time is noisy on a shared
// machine; CPU time shows what waiting and scheduling cost). Pass "small" to run the first case
// only, "deep" for the 250k case at depth 10 only, "tiny" for 30k samples at depth 7 (for
// instruction counts under callgrind); thread counts after it replace 1 and 8.
#include <omp.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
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

const char* const kStages[] = {"sample", "density", "normals", "finalize", "divergence",
                               "screening", "rows", "solve", "colours"};
constexpr int kStageCount = int(sizeof(kStages) / sizeof(kStages[0]));

struct Figures {
    double wall[kStageCount] = {};
    double cpu[kStageCount] = {};
    double peak = 0;
    bool solved = false;
};

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + 1e-6 * double(t.tv_usec); };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Times consecutive stages: each mark() ends the current one.
class StageClock {
public:
    explicit StageClock(Figures& f) : f_(f) { restart(); }
    void mark()
    {
        f_.wall[stage_] = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_).count();
        f_.cpu[stage_] = cpuSeconds() - cpu_;
        ++stage_;
        restart();
    }

private:
    void restart()
    {
        wall_ = std::chrono::steady_clock::now();
        cpu_ = cpuSeconds();
    }
    Figures& f_;
    int stage_ = 0;
    std::chrono::steady_clock::time_point wall_;
    double cpu_ = 0;
};

// The driver's stages up to the solve, then its colour field.
Figures run(const Cloud& cloud, int depth, int threads)
{
    resetPeak();
    Figures f;
    StageClock clock(f);
    Octree tree;
    tree.init(threads);
    std::vector<PointSample> samples;
    std::vector<ProjectiveData<Point3D<float>, float>> colors;
    {
        VectorPointStream stream(cloud);
        tree.initFromStream(stream, depth, false, samples, &colors);
    }
    for (PointSample& s : samples) s.sample.data.n *= -1.0f;
    tree.renumberNodes();
    clock.mark();
    std::unique_ptr<DensityEstimate> density = tree.estimateDensity(samples, depth - kSplatDepthBelowMax, kSamplesPerCell);
    clock.mark();
    float averageWeight = 0;
    std::unique_ptr<NormalField> normals = tree.setNormalField(samples, *density, averageWeight);
    clock.mark();
    std::vector<int> map;
    tree.finalizeTree(kFullDepth, *normals, map);
    normals->remapIndices(map);
    density->remapIndices(map);
    clock.mark();

    NodeVector constraints = zeroNodeData(tree);
    addDivergenceConstraints(tree, DivergenceFunctor{1.0, 0.0}, *normals, constraints, depth);
    normals.reset();
    clock.mark();
    const auto info = makeInterpolationInfo(tree, samples, kTargetValue, 1, kValueWeightPerSampleWeight * averageWeight, 0);
    addScreeningConstraints(tree, *info, constraints, depth);
    clock.mark();

    // Every depth's rows once, as a whole-depth matrix, on a copy of the constraints.
    {
        const BSplineTables tables(depth);
        NodeVector scratch = constraints, accumulated = zeroNodeData(tree);
        for (int d = 0; d <= tree.maxDepth; ++d) depthMatrix(tree, info.get(), tables, d, scratch, accumulated);
    }
    clock.mark();
    NodeVector solution;
    f.solved = solveMultigrid(tree, SystemFunctor{0.0, 1.0, 0.0}, info.get(), constraints, depth, SolverInfo(), solution);
    clock.mark();
    std::unique_ptr<ColorField> field = tree.setColorField(samples, colors);
    clock.mark();
    f.peak = peakMegabytes();
    return f;
}

}  // namespace

int main(int argc, char** argv)
{
    const bool small = argc > 1 && std::strcmp(argv[1], "small") == 0;
    const bool deep = argc > 1 && std::strcmp(argv[1], "deep") == 0;
    const bool tiny = argc > 1 && std::strcmp(argv[1], "tiny") == 0;
    std::printf("cores: %d\n", omp_get_num_procs());
    std::vector<Case> cases = {{250000, 8}, {250000, 10}, {2000000, 10}};
    if (small) cases = {{250000, 8}};
    if (deep) cases = {{250000, 10}};
    if (tiny) cases = {{30000, 7}};
    std::vector<int> threadCounts;
    for (int i = small || deep || tiny ? 2 : 1; i < argc; ++i) threadCounts.push_back(std::max(1, std::atoi(argv[i])));
    if (threadCounts.empty()) threadCounts = {1, 8};
    for (const Case& c : cases) {
        const Cloud cloud = sphereCloud(c.samples, 1);
        std::printf("\n%d samples, depth %d: wall seconds / CPU seconds per stage\n", c.samples, c.depth);
        std::printf("%7s", "threads");
        for (const char* stage : kStages) std::printf(" %13s", stage);
        std::printf(" %13s %8s  %s\n", "total", "peak MB", "cores, load average");
        Figures single;
        for (size_t t = 0; t < threadCounts.size(); ++t) {
            const int threads = threadCounts[t];
            const Figures f = run(cloud, c.depth, threads);
            if (t == 0) single = f;
            double wall = 0, cpu = 0;
            std::printf("%7d", threads);
            for (int k = 0; k < kStageCount; ++k) {
                std::printf(" %6.2f/%6.2f", f.wall[k], f.cpu[k]);
                wall += f.wall[k];
                cpu += f.cpu[k];
            }
            std::printf(" %6.2f/%6.2f %8.0f  %d, %s%s\n", wall, cpu, f.peak, omp_get_num_procs(),
                        loadAverageText().c_str(), f.solved ? "" : " (solve failed)");
            if (t > 0) {
                std::printf("%3d-vs-%d", threadCounts.front(), threads);
                double singleWall = 0;
                for (int k = 0; k < kStageCount; ++k) {
                    std::printf(" %12.2fx", single.wall[k] / f.wall[k]);
                    singleWall += single.wall[k];
                }
                std::printf(" %12.2fx\n", singleWall / wall);
            }
            std::fflush(stdout);
        }
    }
    return 0;
}
