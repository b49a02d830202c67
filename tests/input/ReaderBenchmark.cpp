// Reading speed of the PLY (ASCII, binary of both byte orders) and OBJ readers on a grid of
// 512 x 512 vertices (quads: 522 242 triangles). Prints bytes and vertices per second.
#include <benchmark/benchmark.h>

#include <sstream>

#include "PlyWriter.h"
#include "core/Model.h"
#include "input/ModelInput.h"
#include "support/TestSupport.h"

using namespace vantrel_test;

namespace {

// Side of the square vertex grid: 512 * 512 = 262 144 vertices. The vertices/s counter in load()
// multiplies by kSide * kSide for each iteration.
constexpr int kSide = 512;

// Building a Files writes all four inputs, so the grid is generated once for every benchmark.
struct Files {
    Files() {
        // Runs before any Model::load, because load() calls files() before its timed loop.
        PELK::installModelInputs();
        PlyTestElement vertex{"vertex",
                              {{"x", "float"}, {"y", "float"}, {"z", "float"}, {"red", "uchar"}, {"green", "uchar"},
                               {"blue", "uchar"}},
                              {}};
        PlyTestElement face{"face", {{"vertex_indices", "int", true}}, {}};
        std::ostringstream obj;
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x) {
                // One value per property: x, y, z, red, green, blue. For example x = 3, y = 5
                // gives z = 15 % 7 = 1, red 3, green 5 and blue 7. The % 256 keeps the colours
                // within uchar.
                vertex.rows.push_back({{double(x)}, {double(y)}, {double((x * y) % 7)}, {double(x % 256)}, {double(y % 256)}, {7}});
                // The OBJ gets the same positions plus one vt for each v, in [0, 1). For example x
                // = 256 gives 0.5.
                obj << "v " << x << ' ' << y << ' ' << (x * y) % 7 << "\nvt " << x / double(kSide) << ' ' << y / double(kSide) << '\n';
            }
        for (int y = 0; y + 1 < kSide; ++y)
            for (int x = 0; x + 1 < kSide; ++x) {
                // Index of the quad's lower-left corner. For example y = 1, x = 2 gives a = 514
                // and the quad 514, 515, 1027, 1026.
                const int a = y * kSide + x;
                face.rows.push_back({{double(a), double(a + 1), double(a + 1 + kSide), double(a + kSide)}});
                // OBJ indices start at 1, so each PLY index is raised by one. There is exactly one
                // vt for each v, so each corner uses the same number for both.
                obj << "f " << a + 1 << '/' << a + 1 << ' ' << a + 2 << '/' << a + 2 << ' ' << a + 2 + kSide << '/'
                    << a + 2 + kSide << ' ' << a + 1 + kSide << '/' << a + 1 + kSide << '\n';
            }
        // The same two elements are written in three encodings, so the PLY timings differ only by
        // encoding.
        writeFile(dir / "ascii.ply", writePly({vertex, face}, PlyTestFormat::Ascii));
        writeFile(dir / "le.ply", writePly({vertex, face}, PlyTestFormat::BinaryLittleEndian));
        writeFile(dir / "be.ply", writePly({vertex, face}, PlyTestFormat::BinaryBigEndian));
        writeFile(dir / "grid.obj", obj.str());
    }
    // Declared after the constructor but initialised before its body runs, so dir is ready for the
    // writeFile calls.
    TempDir dir{"readbench"};
};

// The function-local static is built on the first call only, and all four benchmarks share it.
Files& files() {
    static Files f;
    return f;
}

void load(benchmark::State& state, const char* name) {
    const auto path = files().dir / name;
    // The size is read once, outside the timed loop.
    const auto bytes = std::filesystem::file_size(path);
    for (auto _ : state) {
        PELK::Model model;
        if (!model.load(path.string())) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(model.meshes.size());
    }
    // Iterations times file size; the library turns this into bytes per second.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    // kIsRate divides the total, iterations * 262 144 vertices, by the elapsed time.
    state.counters["vertices/s"] = benchmark::Counter(double(state.iterations()) * kSide * kSide, benchmark::Counter::kIsRate);
}

}  // namespace

// BENCHMARK_CAPTURE passes the file name as load's second argument.
BENCHMARK_CAPTURE(load, ply_ascii, "ascii.ply")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(load, ply_binary_le, "le.ply")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(load, ply_binary_be, "be.ply")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(load, obj, "grid.obj")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
