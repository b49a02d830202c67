// Wall time of the tree's sampling, density and normal-field stages on a 250k-point sphere (radius 0.45) at
// depth 10 (splat depth 8), on one thread and on every core, with the 1-vs-N ratio of one run and
// a check that both give the same field. Argument: repetitions (default 3).
#include <omp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "TreeFixtures.h"
#include "recon/Octree.h"
#include "support/BenchFixture.h"

using namespace PELK;
using namespace vantrel_test;

namespace {

// One run's stage times in seconds, its node count and a copy of its normal field for the bit
// comparison between thread counts.
struct Times {
    double sample = 0, density = 0, normals = 0;
    double total() const { return sample + density + normals; }
    size_t nodes = 0;
    std::vector<Point3D<float>> field;
};

// Builds a fresh tree on every call so no state carries over between runs; renumbering runs
// between the timed stages and is not counted.
Times run(const std::vector<OrientedColorPoint>& cloud, int threads) {
    Times t;
    Octree tree;
    tree.init(threads);
    std::vector<PointSample> samples;
    std::vector<ProjectiveData<Point3D<float>, float>> colors;
    vantrel_test::VectorPointStream stream(cloud);
    auto start = std::chrono::steady_clock::now();
    tree.initFromStream(stream, 10, false, samples, &colors);
    t.sample = secondsSince(start);
    tree.renumberNodes();
    start = std::chrono::steady_clock::now();
    const auto density = tree.estimateDensity(samples, 8, 1.5f);
    t.density = secondsSince(start);
    float average = 0;
    start = std::chrono::steady_clock::now();
    const auto normals = tree.setNormalField(samples, *density, average);
    t.normals = secondsSince(start);
    t.nodes = size_t(tree.nodeCounter.next);
    // Copied so the field can be compared after the tree is gone.
    t.field = normals->data;
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    // A non-numeric or non-positive argument still gives one repetition.
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const int cores = omp_get_num_procs();
    std::printf("cores: %d; sphere of 250k points (radius 0.45 of the cube), depth 10, splat depth 8\n", cores);
    std::printf("%7s %8s %8s %8s %8s %9s  %s\n", "threads", "sample", "density", "normals", "total", "1/N time",
                "load average");
    // One cloud, built with seed 7, is shared by all runs so their fields can match.
    const auto cloud = vantrel_test::sphereCloud(250000, 7, {0.5f, 0.5f, 0.5f}, 0.45f);
    for (int r = 0; r < repetitions; ++r) {
        const Times one = run(cloud, 1);
        std::printf("%7d %8.3f %8.3f %8.3f %8.3f %9s  %s\n", 1, one.sample, one.density, one.normals, one.total(), "",
                    loadAverageText().c_str());
        const Times all = run(cloud, cores);
        // The 1/N column is the speed-up: 4.0 s on one thread and 1.0 s on all cores prints 4.00.
        // memcmp compares the fields bit for bit, so any rounding difference prints FIELDS DIFFER.
        std::printf("%7d %8.3f %8.3f %8.3f %8.3f %9.2f  %s%s\n", cores, all.sample, all.density, all.normals,
                    all.total(), one.total() / all.total(), loadAverageText().c_str(),
                    all.nodes == one.nodes && all.field.size() == one.field.size() &&
                            std::memcmp(all.field.data(), one.field.data(), one.field.size() * sizeof(one.field[0])) == 0
                        ? ""
                        : "  FIELDS DIFFER");
        // Flushed so each row appears as soon as its repetition finishes, even when stdout is a
        // pipe.
        std::fflush(stdout);
    }
    return 0;
}
