// The point sampling of one node: 24 software views of an 80k-triangle textured model thinned as
// they finish, at 512 and 1024 pixels on 1, 2, 4 and 8 threads; and the mesh simplification of a
// 1M-triangle closed, bumpy surface like a reconstruction's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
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

// What the timed call does not report: the points the views produce before thinning, and the
// most the thinned cells and one view's points hold.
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
    PointCloud view;
    size_t viewBytes = 0;
    for (RenderCamera& camera : cloudViewCameras(model.bound, {N, 50.0f})) {
        target.camera = &camera;
        target.clear();
        drawNodeCloud(target, *model.root);
        view.points.clear();
        target.collectPoints(view);
        figures.rawPoints += view.points.size();
        viewBytes = std::max(viewBytes, view.points.capacity() * sizeof(CloudPoint));
        grid.add(view.points);
    }
    figures.cloudMegabytes = double(viewBytes + grid.memoryBytes()) / (1 << 20);
    known[N] = figures;
    return figures;
}

// Seconds per node by (N, threads), for the ratios printed at the end.
std::map<std::pair<int, int>, double>& nodeSeconds() {
    static std::map<std::pair<int, int>, double> seconds;
    return seconds;
}

void BM_RenderAndThin(benchmark::State& state) {
    const int N = int(state.range(0));
    const int threads = int(state.range(1));
    const Model& model = texturedModel();
    const CloudFigures figures = cloudFigures(model, N);
    omp_set_num_threads(threads);
    size_t thinned = 0;
    double seconds = 0;
    resetPeak();
    const double peakBefore = peakMegabytes();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto cloud = modelToCloudSoftRender(model, {N, 50.0f, cellSize(model, N)});
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        thinned = cloud->points.size();
    }
    omp_set_num_threads(omp_get_num_procs());
    const double runs = double(state.iterations());
    nodeSeconds()[{N, threads}] = seconds / runs;
    state.counters["views/s"] = benchmark::Counter(kViews * runs, benchmark::Counter::kIsRate);
    state.counters["points/s"] = benchmark::Counter(double(figures.rawPoints) * runs, benchmark::Counter::kIsRate);
    state.counters["raw points"] = double(figures.rawPoints);
    state.counters["thinned"] = double(thinned);
    state.counters["cloud MB"] = figures.cloudMegabytes;
    state.counters["peak MB"] = peakMegabytes();
    state.counters["peak growth MB"] = peakMegabytes() - peakBefore;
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
BENCHMARK(BM_MeshSimply)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::printf("cores: %d (OpenMP max threads %d)\n", omp_get_num_procs(), omp_get_max_threads());
    benchmark::RunSpecifiedBenchmarks();
    for (int N : {512, 1024}) {
        const auto& seconds = nodeSeconds();
        auto one = seconds.find({N, 1});
        if (one == seconds.end()) continue;
        std::printf("N=%d one node: %.3f s on 1 thread;", N, one->second);
        for (int threads : {2, 4, 8}) {
            auto found = seconds.find({N, threads});
            if (found != seconds.end())
                std::printf(" %d threads %.3f s (x%.2f)", threads, found->second, one->second / found->second);
        }
        std::printf("\n");
    }
    return 0;
}
