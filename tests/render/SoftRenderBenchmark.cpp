// The point sampling of one node: 24 software views of an 80k-triangle textured model thinned as
// they finish, at 512 and 1024 pixels on 1, 2, 4 and 8 threads; and the mesh simplification of a
// 1M-triangle closed, bumpy surface like a reconstruction's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <unordered_map>
#include <utility>

#include <omp.h>

#include "core/Texture.h"
#include "render/CellGrid.h"
#include "render/MeshSimply.h"
#include "render/ModelToCloud.h"
#include "render/SoftRenderFixtures.h"
#include "support/BenchFixture.h"

using namespace PELK;
using namespace vantrel_test;

namespace {

const int kTerrainSide = 201;  // 200 x 200 squares = 80,000 triangles
const int kTextureSize = 2048;
const int kCubeCells = 289;  // 6 x 289^2 x 2 = 1,002,252 triangles
const int kViews = 24;

const Model& texturedModel() {
    static const std::shared_ptr<Model> model = [] {
        auto terrain = terrainMesh(kTerrainSide);
        std::vector<unsigned char> bytes(size_t(kTextureSize) * kTextureSize * 4);
        unsigned seed = 1;
        for (auto& b : bytes) {
            seed = seed * 1664525u + 1013904223u;
            b = static_cast<unsigned char>(seed >> 24);
        }
        auto texture = std::make_shared<Texture>();
        texture->setData(bytes.data(), kTextureSize, kTextureSize, 4, true);
        terrain->material = std::make_shared<Material>();
        terrain->material->diffuseTexture = texture;
        return modelOf({terrain});
    }();
    return *model;
}

double cellSize(const Model& model, int N) { return model.bound.radius() * 2.0 / N; }

// What the timed call does not report: the points the views produce before thinning, and what
// the thinned cells hold at the end.
struct CloudFigures {
    uint64_t rawPoints = 0;
    double cloudMegabytes = 0;
};

CloudFigures cloudFigures(const Model& model, int N) {
    static std::map<int, CloudFigures> known;
    auto found = known.find(N);
    if (found != known.end()) return found->second;
    CloudFigures figures;
    SoftRenderTarget target;
    if (!target.resize(N, N)) return figures;
    CellGrid grid(cellSize(model, N));
    for (RenderCamera& camera : cloudViewCameras(model.bound, {N, 50.0f})) {
        target.camera = &camera;
        target.clear();
        drawNodeCloud(target, *model.root);
        for (int i = 0; i < target.colour->count; ++i) figures.rawPoints += target.colour->data[i] != 0u;
        grid.add(target.colour->count, [&target](int64_t i, CloudPoint& point) { return target.pointAt(i, point); });
    }
    // The cells with their index and one view's scratch, besides the four images of the view.
    figures.cloudMegabytes = double(grid.memoryBytes()) / (1 << 20);
    known[N] = figures;
    return figures;
}

// Wall and calling-thread CPU seconds per node by (N, threads), for the ratios printed at the end.
struct NodeTimes {
    double wall = 0;
    double mainCpu = 0;
};

std::map<std::pair<int, int>, NodeTimes>& nodeTimes() {
    static std::map<std::pair<int, int>, NodeTimes> times;
    return times;
}

double threadCpuSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

void BM_RenderAndThin(benchmark::State& state) {
    const int N = int(state.range(0));
    const int threads = int(state.range(1));
    const Model& model = texturedModel();
    const CloudFigures figures = cloudFigures(model, N);
    omp_set_num_threads(threads);
    size_t thinned = 0;
    double seconds = 0;
    double cpu = 0;
    resetPeak();
    const double peakBefore = peakMegabytes();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = threadCpuSeconds();
        const auto cloud = modelToCloudSoftRender(model, {N, 50.0f, cellSize(model, N)});
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpu += threadCpuSeconds() - cpuStart;
        thinned = cloud->points.size();
    }
    omp_set_num_threads(omp_get_num_procs());
    const double runs = double(state.iterations());
    nodeTimes()[{N, threads}] = {seconds / runs, cpu / runs};
    state.counters["views/s"] = benchmark::Counter(kViews * runs, benchmark::Counter::kIsRate);
    state.counters["points/s"] = benchmark::Counter(double(figures.rawPoints) * runs, benchmark::Counter::kIsRate);
    state.counters["raw points"] = double(figures.rawPoints);
    state.counters["thinned"] = double(thinned);
    state.counters["cloud MB"] = figures.cloudMegabytes;
    state.counters["unthinned MB"] = double(figures.rawPoints * sizeof(CloudPoint)) / (1 << 20);
    state.counters["peak MB"] = peakMegabytes();
    state.counters["peak growth MB"] = peakMegabytes() - peakBefore;
}

// The rasteriser alone: one view of the model, drawn and cleared, without collecting points.
void BM_DrawView(benchmark::State& state) {
    const int N = int(state.range(0));
    const Model& model = texturedModel();
    omp_set_num_threads(int(state.range(1)));
    SoftRenderTarget target;
    if (!target.resize(N, N)) std::abort();
    std::vector<RenderCamera> cameras = cloudViewCameras(model.bound, {N, 50.0f});
    size_t view = 0;
    for (auto _ : state) {
        target.camera = &cameras[view++ % cameras.size()];
        target.clear();
        drawNodeCloud(target, *model.root);
    }
    omp_set_num_threads(omp_get_num_procs());
    state.counters["views/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// A closed surface: a cube's faces cut into cells x cells squares, pushed out to a bumpy sphere.
std::shared_ptr<Mesh> bumpySphere(int cells) {
    auto mesh = std::make_shared<Mesh>();
    std::unordered_map<int64_t, unsigned> index;
    auto vertex = [&](int i, int j, int k) {
        const int64_t key = (int64_t(i) * (cells + 1) + j) * (cells + 1) + k;
        auto found = index.emplace(key, unsigned(mesh->vertices.size()));
        if (found.second) {
            osg::Vec3f p(float(i) / cells - 0.5f, float(j) / cells - 0.5f, float(k) / cells - 0.5f);
            p.normalize();
            const float bump = 1.0f + 0.03f * std::sin(17 * p.x()) * std::sin(13 * p.y()) * std::sin(11 * p.z()) +
                               0.01f * std::sin(53 * p.x() + 47 * p.y());
            mesh->vertices.push_back(p * 0.5f * bump);
            mesh->normals.push_back(p);
        }
        return found.first->second;
    };
    // For each face: the fixed axis, its side, and the two running axes wound outward.
    for (int axis = 0; axis < 3; ++axis) {
        for (int side = 0; side <= 1; ++side) {
            for (int a = 0; a < cells; ++a) {
                for (int b = 0; b < cells; ++b) {
                    int c[4][3];
                    const int corners[4][2] = {{a, b}, {a + 1, b}, {a + 1, b + 1}, {a, b + 1}};
                    for (int q = 0; q < 4; ++q) {
                        c[q][axis] = side * cells;
                        c[q][(axis + 1) % 3] = corners[q][0];
                        c[q][(axis + 2) % 3] = corners[q][1];
                    }
                    unsigned v[4];
                    for (int q = 0; q < 4; ++q) v[q] = vertex(c[q][0], c[q][1], c[q][2]);
                    if (side == 1) {
                        mesh->triangles.emplace_back(v[0], v[1], v[2]);
                        mesh->triangles.emplace_back(v[0], v[2], v[3]);
                    } else {
                        mesh->triangles.emplace_back(v[0], v[2], v[1]);
                        mesh->triangles.emplace_back(v[0], v[3], v[2]);
                    }
                }
            }
        }
    }
    return mesh;
}

void BM_MeshSimply(benchmark::State& state) {
    static const std::shared_ptr<Mesh> surface = bumpySphere(kCubeCells);
    // The geometry rebuild's error: simplify error 1 over a render size of 512.
    const SimplifyParams params{1.0f / 512.0f, 1};
    size_t kept = 0;
    for (auto _ : state) kept = meshSimply(*surface, params)->triangles.size();
    state.counters["triangles/s"] =
        benchmark::Counter(double(surface->triangles.size()) * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["input"] = double(surface->triangles.size());
    state.counters["kept"] = double(kept);
}

}  // namespace

BENCHMARK(BM_RenderAndThin)
    ->ArgsProduct({{512}, {1, 2, 4, 8}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK(BM_RenderAndThin)
    ->ArgsProduct({{1024}, {1, 2, 4, 8}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK(BM_DrawView)
    ->ArgsProduct({{512, 1024}, {1, 2, 4, 8}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(24)
    ->UseRealTime();
BENCHMARK(BM_MeshSimply)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::printf("cores: %d (OpenMP max threads %d)\n", omp_get_num_procs(), omp_get_max_threads());
    benchmark::RunSpecifiedBenchmarks();
    // On a shared machine the wall-clock ratios understate the scaling. The calling thread's CPU
    // time estimates the serial part: with T threads it does the serial work S and about 1/T of the
    // parallel work, so S ~ (T cpu_T - cpu_1) / (T - 1), and Amdahl's law gives the speed-up of an
    // idle machine. Meaningful with OMP_WAIT_POLICY=passive, where waiting threads spend no CPU.
    for (int N : {512, 1024}) {
        const auto& times = nodeTimes();
        auto one = times.find({N, 1});
        if (one == times.end()) continue;
        std::printf("N=%d one node: %.3f s on 1 thread;", N, one->second.wall);
        for (int threads : {2, 4, 8}) {
            auto found = times.find({N, threads});
            if (found != times.end())
                std::printf(" %d threads %.3f s (x%.2f)", threads, found->second.wall,
                            one->second.wall / found->second.wall);
        }
        std::printf("\n");
        auto eight = times.find({N, 8});
        if (eight == times.end()) continue;
        const double serial = std::max(0.0, (8 * eight->second.mainCpu - one->second.mainCpu) / 7);
        const double share = serial / one->second.mainCpu;
        std::printf("N=%d serial part about %.3f s (%.1f%% of one thread's %.3f s): about x%.2f on 8 idle cores\n",
                    N, serial, 100 * share, one->second.mainCpu, 1 / (share + (1 - share) / 8));
    }
    return 0;
}
