// Views per second and texels per second of the bake: a 30k-face target over an 80k-face
// textured source, at atlas sizes 512 and 2048, with the CPU and the GL views, culled by the box
// hierarchy or not; the bake alone on a hand-made layout and the whole bake with the atlas. The
// *Threads benchmarks run the GL bake on 1, 2, 4 and 8 threads (its views in as many processes)
// and report each run's speed-up over the one-thread run and whether its texture bytes equal that
// run's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "BakeTestSupport.h"
#include "bake/MeshGenerateTexture.h"
#include "bake/SourceIndex.h"
#include "bake/TexelCopy.h"
#include "bake/TriangleView.h"
#include "platform/util/WorkerThreads.h"
#include "render/OpenglRender.h"
#include "support/BenchFixture.h"

using namespace PELK;
using namespace bake_test;

namespace {

const int kSourceGrid = 200;  // 200 x 200 quads: 80,000 faces
const int kTargetGrid = 122;  // 122 x 122 quads: 29,768 faces
const int kTextureSize = 2048;
const int kUnculledViews = 200;  // the unculled paths are timed on the first faces only

float heightAt(float x, float y) { return 0.05f * std::sin(20 * x) * std::cos(17 * y); }

std::shared_ptr<Mesh> heightField(int grid, bool withUvs) {
    auto mesh = gridMesh(grid, heightAt);
    if (!withUvs) mesh->uvs.clear();
    return mesh;
}

Model& source() {
    static std::shared_ptr<Model> model = [] {
        unsigned seed = 1;
        auto texture = makeTexture(kTextureSize, kTextureSize, [&](int, int) {
            seed = seed * 1664525u + 1013904223u;
            return seed | 0xFF000000u;
        });
        auto mesh = heightField(kSourceGrid, true);
        mesh->material = textureMaterial(texture);
        return modelOf({mesh});
    }();
    return *model;
}

// The target laid out flat on the atlas: one chart, inset 2 texels.
struct Target {
    std::shared_ptr<Mesh> mesh;
    Layout layout;
    double texelsPerUnit;
};

Target target(int size) {
    Target t;
    t.mesh = heightField(kTargetGrid, true);
    t.layout = quadLayout(*t.mesh, size, 2.0f);  // uv (x, y) scaled to texels
    t.texelsPerUnit = size - 4;
    return t;
}

// The bake options for a target on the hand-made layout.
TextureGenOptions layoutOptions(Model& model, const Target& t, int size, bool cpu) {
    TextureGenOptions options;
    options.source = &model;
    options.texelsPerUnit = t.texelsPerUnit;
    options.size = size;
    options.cpuRender = cpu;
    return options;
}

TriangleViewParams params(const Mesh& mesh, double texelsPerUnit, int size) {
    TriangleViewParams p;
    p.radius = meshRadius(mesh);
    p.pixelsPerUnit = 2 * texelsPerUnit;
    p.texelSize = 2 * p.radius / size;
    return p;
}

bool ensureRender() {
    static const bool ok = initRender() == 0;
    return ok;
}

void views(benchmark::State& state, bool cpu, bool culled) {
    const int size = static_cast<int>(state.range(0));
    if (!cpu && !ensureRender()) {
        state.SkipWithError("no GL renderer");
        return;
    }
    Model& model = source();
    const Target t = target(size);
    const TriangleViewParams p = params(*t.mesh, t.texelsPerUnit, size);
    const SourceIndex index(model);
    if (!cpu) currentRender()->clearCache();
    const size_t faces = culled ? t.mesh->triangles.size() : std::min<size_t>(kUnculledViews, t.mesh->triangles.size());
    size_t pixels = 0;
    for (auto _ : state) {
        for (size_t f = 0; f < faces; ++f) {
            const osg::Vec3ui& tri = t.mesh->triangles[f];
            const osg::Vec3d P0(t.mesh->vertices[tri[0]]), P1(t.mesh->vertices[tri[1]]), P2(t.mesh->vertices[tri[2]]);
            const TriangleView view = cpu ? renderTriangleViewSoft(model, P0, P1, P2, p, culled ? &index : nullptr)
                                          : renderTriangleViewGL(model, P0, P1, P2, p, culled ? &index : nullptr);
            pixels += view.image ? view.image->count : 0;
            benchmark::DoNotOptimize(view.image);
        }
    }
    state.counters["views/s"] = benchmark::Counter(double(faces) * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["view px"] = double(pixels) / (double(faces) * state.iterations());
}

void BM_ViewsCpuCulled(benchmark::State& state) { views(state, true, true); }
void BM_ViewsCpuUnculled(benchmark::State& state) { views(state, true, false); }
void BM_ViewsGlCulled(benchmark::State& state) { views(state, false, true); }
void BM_ViewsGlUnculled(benchmark::State& state) { views(state, false, false); }

void bake(benchmark::State& state, bool cpu) {
    const int size = static_cast<int>(state.range(0));
    if (!cpu && !ensureRender()) {
        state.SkipWithError("no GL renderer");
        return;
    }
    Model& model = source();
    size_t faces = 0, texels = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Target t = target(size);
        auto output = t.layout.mesh();
        const TextureGenOptions options = layoutOptions(model, t, size, cpu);
        state.ResumeTiming();
        if (!bakeAtlasTexture(*t.mesh, output, size, size, options)) state.SkipWithError("bake failed");
        faces += t.mesh->triangles.size();
        texels += size_t(size) * size;
    }
    state.counters["views/s"] = benchmark::Counter(double(faces), benchmark::Counter::kIsRate);
    state.counters["texels/s"] = benchmark::Counter(double(texels), benchmark::Counter::kIsRate);
}

void BM_BakeCpu(benchmark::State& state) { bake(state, true); }
void BM_BakeGl(benchmark::State& state) { bake(state, false); }

// The whole bake with the atlas: charts, packing and views.
void generate(benchmark::State& state, bool cpu) {
    const int size = static_cast<int>(state.range(0));
    if (!cpu && !ensureRender()) {
        state.SkipWithError("no GL renderer");
        return;
    }
    Model& model = source();
    size_t faces = 0, texels = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto mesh = heightField(kTargetGrid, false);
        TextureGenOptions options;
        options.source = &model;
        options.size = size;
        options.cpuRender = cpu;
        state.ResumeTiming();
        if (!meshGenerateTexture(*mesh, options)) state.SkipWithError("bake failed");
        faces += mesh->triangles.size();
        const Texture& texture = *mesh->material->diffuseTexture;
        texels += size_t(texture.width) * texture.height;
    }
    state.counters["views/s"] = benchmark::Counter(double(faces), benchmark::Counter::kIsRate);
    state.counters["texels/s"] = benchmark::Counter(double(texels), benchmark::Counter::kIsRate);
}

void BM_GenerateCpu(benchmark::State& state) { generate(state, true); }
void BM_GenerateGl(benchmark::State& state) { generate(state, false); }

// One-thread figures of the *Threads benchmarks, by benchmark and atlas size: wall seconds and
// texture words.
struct OneThread {
    double seconds = 0;
    std::vector<uint32_t> pixels;
};
std::map<std::pair<std::string, int>, OneThread> g_oneThread;

void reportAgainstOneThread(benchmark::State& state, const std::string& name, int size, unsigned threads,
                            double seconds, size_t views, const std::vector<uint32_t>& pixels) {
    OneThread& first = g_oneThread[{name, size}];
    if (threads == 1) {
        first.seconds = seconds;
        first.pixels = pixels;
    }
    state.SetIterationTime(seconds);
    state.counters["threads"] = threads;
    state.counters["wall_s"] = seconds;
    state.counters["views/s"] = double(views) / seconds;
    if (first.seconds > 0) {
        state.counters["speedup"] = first.seconds / seconds;
        state.counters["same_bytes"] = pixels == first.pixels ? 1 : 0;
    }
}

// Compiles the renderer's programs for this source (once per process; the worker processes
// inherit them), so that the timed bake pays only for what every bake pays.
void warmUp(Model& model) {
    auto mesh = heightField(16, true);
    Layout layout = quadLayout(*mesh, 64, 2.0f);
    auto output = layout.mesh();
    TextureGenOptions options;
    options.source = &model;
    options.texelsPerUnit = 60;
    options.size = 64;
    bakeAtlasTexture(*mesh, output, 64, 64, options, 1);
}

double secondsOf(const std::function<bool()>& call, bool& ok) {
    const auto start = std::chrono::steady_clock::now();
    ok = call();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One GL bake on the benchmark's thread count (range 1) and atlas size (range 0), after a
// warm-up: bake(model, size, threads, mesh, seconds) makes and times it.
void bakeOnThreads(benchmark::State& state, const std::string& name,
                   const std::function<bool(Model&, int, unsigned, std::shared_ptr<Mesh>&, double&)>& bake) {
    const int size = static_cast<int>(state.range(0));
    const unsigned threads = static_cast<unsigned>(state.range(1));
    if (!ensureRender()) {
        state.SkipWithError("no GL renderer");
        return;
    }
    Model& model = source();
    warmUp(model);
    for (auto _ : state) {
        std::shared_ptr<Mesh> mesh;
        double seconds = 0;
        if (!bake(model, size, threads, mesh, seconds)) {
            state.SkipWithError("bake failed");
            return;
        }
        reportAgainstOneThread(state, name, size, threads, seconds, mesh->triangles.size(),
                               mesh->material->diffuseTexture->pixels);
    }
}

// The GL bake alone on the hand-made layout, its views on `threads` threads.
void BM_BakeGlThreads(benchmark::State& state) {
    bakeOnThreads(state, "bake", [](Model& model, int size, unsigned threads, std::shared_ptr<Mesh>& mesh, double& seconds) {
        Target t = target(size);
        auto output = t.layout.mesh();
        const TextureGenOptions options = layoutOptions(model, t, size, false);
        mesh = t.mesh;
        bool ok = false;
        seconds = secondsOf([&] { return bakeAtlasTexture(*mesh, output, size, size, options, threads); }, ok);
        return ok;
    });
}

// The whole GL bake with the atlas, everything on `threads` threads (the run's thread setting).
void BM_GenerateGlThreads(benchmark::State& state) {
    bakeOnThreads(state, "generate", [](Model& model, int size, unsigned threads, std::shared_ptr<Mesh>& mesh, double& seconds) {
        mesh = heightField(kTargetGrid, false);
        TextureGenOptions options;
        options.source = &model;
        options.size = size;
        setWorkerThreadCount(threads);
        bool ok = false;
        seconds = secondsOf([&] { return meshGenerateTexture(*mesh, options); }, ok);
        setWorkerThreadCount(0);
        return ok;
    });
}

// The hole fill alone, on an atlas whose charts cover the middle 70% of every row.
void BM_HoleFill(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    auto image = makeImageBuffer(size, size);
    MaskBuffer coverage(size, size);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const bool covered = (x % 64) > 10 && (x % 64) < 56 && (y % 48) > 6;
            coverage(x, y) = covered ? 1 : 0;
            (*image)(x, y) = covered ? 0xFF00FF00u : 0xFF000000u;
        }
    }
    for (auto _ : state) fillHoles(*image, coverage, 10);
    state.counters["texels/s"] =
        benchmark::Counter(double(size) * size * state.iterations(), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_ViewsCpuCulled)->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ViewsCpuUnculled)->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ViewsGlCulled)->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ViewsGlUnculled)->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_BakeCpu)->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_BakeGl)->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_GenerateCpu)->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_GenerateGl)->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_HoleFill)->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BakeGlThreads)
    ->ArgsProduct({{512, 2048}, {1, 2, 4, 8}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseManualTime();
BENCHMARK(BM_GenerateGlThreads)
    ->ArgsProduct({{512}, {1, 2, 4, 8}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseManualTime();

int main(int argc, char** argv) { return vantrel_test::benchmarkMain(argc, argv); }
