// Cost of one off-screen view: the fixed part (clear and read back) and the drawing of an
// 80k-triangle textured height field, at 24 (a bake view), 256 and 1024 pixels.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "render/OpenglRender.h"

using namespace PELK;

namespace {

// Each quad is two triangles.
const int kGrid = 200;  // 200 x 200 quads = 80,000 triangles
const int kTextureSize = 2048;

// Flat arrays in the layout render.draw takes: three floats per position, two per uv, three
// indices per triangle and one 32-bit texel per pixel.
struct Model {
    std::vector<float> positions, uvs;
    std::vector<uint32_t> indices;
    std::vector<uint32_t> pixels;
};

const Model& model() {
    // Built once on first use, so the timing loops never pay for building it.
    static const Model m = [] {
        Model out;
        for (int j = 0; j <= kGrid; ++j) {
            for (int i = 0; i <= kGrid; ++i) {
                const float u = float(i) / kGrid;
                const float v = float(j) / kGrid;
                out.positions.insert(out.positions.end(),
                                     {u - 0.5f, v - 0.5f, 0.05f * std::sin(20 * u) * std::cos(17 * v)});
                out.uvs.insert(out.uvs.end(), {u, v});
            }
        }
        for (int j = 0; j < kGrid; ++j) {
            for (int i = 0; i < kGrid; ++i) {
                // Corner (i, j) has index j·(kGrid + 1) + i. For i = j = 0: a = 0, b = 1, c = 201,
                // d = 202, giving triangles (0, 1, 202) and (0, 202, 201).
                const uint32_t a = j * (kGrid + 1) + i;
                const uint32_t b = a + 1;
                const uint32_t c = a + kGrid + 1;
                const uint32_t d = c + 1;
                out.indices.insert(out.indices.end(), {a, b, d, a, d, c});
            }
        }
        out.pixels.resize(size_t(kTextureSize) * kTextureSize);
        unsigned seed = 1;
        for (auto& p : out.pixels) {
            // A linear congruential step. The top byte is forced to 0xFF so every texel is opaque.
            seed = seed * 1664525u + 1013904223u;
            p = seed | 0xFF000000u;
        }
        return out;
    }();
    return m;
}

OpenglRender& renderer() {
    // Aborts when no renderer can be set up, since every benchmark here needs one.
    if (initRender() != 0) std::abort();
    return *currentRender();
}

// Orthographic view of the model's square, zoomed by `zoom` about its centre.
Matrixf view(float zoom) {
    // Scaling x and y by 2·zoom maps -0.5..0.5 onto clip space -1..1 at zoom 1. At zoom 16 only
    // the middle sixteenth of each side is on screen.
    Matrixd m = Matrixd::scale(2.0 * zoom, 2.0 * zoom, 1.0);
    return Matrixf(m);
}

int drawModel(OpenglRender& render, const Matrixf& mvp) {
    const Model& m = model();
    const float white[4] = {1, 1, 1, 1};
    return render.draw(m.positions.data(), m.uvs.data(), m.indices.data(),
                       int(m.positions.size() / 3), int(m.indices.size()), &m.pixels,
                       kTextureSize, kTextureSize, nullptr, 0, 0, mvp, white, 1.0f, 0.0f);
}

// The fixed cost of a view: clearing and reading back with nothing drawn.
void BM_EmptyView(benchmark::State& state) {
    OpenglRender& render = renderer();
    const int size = int(state.range(0));
    auto image = makeImageBuffer(size, size);
    for (auto _ : state) {
        render.setViewport(size, size);
        render.readBack(size, size, *image);
    }
}

void BM_ModelView(benchmark::State& state) {
    OpenglRender& render = renderer();
    const int size = int(state.range(0));
    const float zoom = float(state.range(1));
    auto image = makeImageBuffer(size, size);
    const Matrixf mvp = view(zoom);
    // This draw happens before the timed loop, so the iterations only draw.
    drawModel(render, mvp);  // uploads once
    for (auto _ : state) {
        render.setViewport(size, size);
        drawModel(render, mvp);
        render.readBack(size, size, *image);
    }
    // Counts triangles drawn, so the report gives triangles per second.
    state.SetItemsProcessed(state.iterations() * int64_t(model().indices.size() / 3));
}

void BM_Upload(benchmark::State& state) {
    OpenglRender& render = renderer();
    auto image = makeImageBuffer(1, 1);
    for (auto _ : state) {
        // Clearing the cache makes each iteration upload the mesh and texture again. The 1 x 1
        // view keeps the drawing and readback cost small beside that.
        render.clearCache();
        render.setViewport(1, 1);
        drawModel(render, view(1.0f));
        render.readBack(1, 1, *image);
    }
}

}  // namespace

BENCHMARK(BM_EmptyView)->Arg(24)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();
// zoom 1: the whole model fills the view; zoom 16: a bake-like close-up, most triangles clipped.
BENCHMARK(BM_ModelView)->Args({256, 1})->Args({1024, 1})->Args({256, 16})->Args({1024, 16})
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Upload)->Unit(benchmark::kMillisecond)->UseRealTime();

// Expands to the program's main, which runs every registered benchmark.
BENCHMARK_MAIN();
