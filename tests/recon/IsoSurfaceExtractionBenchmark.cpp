// Iso-surface extraction of a sphere's indicator on an adaptive depth-10 tree (2M samples of the
// sphere): vertices per second, the process's CPU time and peak memory on 1 and 8 threads, with
// the ratios of one run. The tree and its coefficients are made once; the memory figure is the
// peak resident size during the extraction over the size before it. Pass "small" for a depth-8
// tree. On a machine shared with other work the CPU time is the steadier figure.
#include <omp.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "ExtractFixtures.h"
#include "support/BenchFixture.h"

using namespace PELK;
using namespace vantrel_test;

namespace {

double residentMegabytes() {
    FILE* f = std::fopen("/proc/self/statm", "r");
    long pages = 0, resident = 0;
    if (f) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return double(resident) * 4096.0 / (1 << 20);
}

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

}  // namespace

int main(int argc, char** argv) {
    const bool small = argc > 1 && std::strcmp(argv[1], "small") == 0;
    const int depth = small ? 8 : 10;
    const int samples = small ? 250000 : 2000000;
    std::printf("cores: %d\n", omp_get_num_procs());
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {  // a loaded machine shows in the 8-thread figure
        char line[128] = {0};
        if (std::fgets(line, sizeof line, f)) std::printf("load average: %s", line);
        std::fclose(f);
    }
    const Point3D<float> center(0.5f, 0.5f, 0.5f);
    PreparedTree prepared(sphereCloud(samples, 1, center, 0.3f), depth, 8);
    Octree& tree = prepared.tree();
    const NodeVector solution = fitCoefficients(tree, sphereField(center, 0.3f));
    std::printf("depth %d, %d samples, %d sorted nodes\n", depth, samples, tree.sortedNodes.size());

    double rate[2] = {0, 0}, cpu[2] = {0, 0};
    const int threads[2] = {1, 8};
    for (int k = 0; k < 2; ++k) {
        tree.threads = threads[k];
        TempDir dir("extract-bench");
        auto mesh = CoredFileMeshData<Vertex>::open(dir.str(), tree.errors());
        const double before = residentMegabytes();
        resetPeak();
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = cpuSeconds();
        const bool ok = extractIsoSurface(tree, prepared.density.get(), nullptr, solution, 0.5f, *mesh);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpu[k] = cpuSeconds() - cpuStart;
        const double peak = peakMegabytes();
        rate[k] = mesh->pointCount() / seconds;
        std::printf("%d threads: %s, %d vertices, %d polygons in %.2f s (CPU %.2f s): %.0f vertices/s; resident "
                    "%.0f MB before, peak %.0f MB during (+%.0f MB); cores %d, load average %.1f\n",
                    threads[k], ok ? "ok" : "FAILED", mesh->pointCount(), mesh->polygonCount(), seconds, cpu[k],
                    rate[k], before, peak, peak - before, omp_get_num_procs(), loadAverage());
    }
    std::printf("8 vs 1 threads: %.2fx the vertices a second, %.2fx the CPU time\n", rate[1] / rate[0], cpu[1] / cpu[0]);
    return 0;
}
