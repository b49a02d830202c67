// Import of a generated 1M-triangle textured OBJ terrain, the way a run imports an input: read,
// cache the model, insert and cut into both trees, store the trees. Reports wall time, peak memory
// and each stage's share, with the object cache's store writes timed on their own.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <glog/logging.h>
#include <stb/stb_image_write.h>

#include "app/CachModel.h"
#include "cach/CachManager.h"
#include "core/Model.h"
#include "input/ModelInput.h"
#include "platform/tiles/SpatialReference.h"
#include "spatial/SpatialIndex.h"
#include "support/TestSupport.h"

namespace PELK {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// 708 x 708 vertices over 2 km x 2 km: 999,698 triangles with normals and texture coordinates.
constexpr int kSide = 708;
constexpr double kExtent = 2000.0;
constexpr const char* kFrame = "ENU:31.2,121.5";

double heightAt(double x, double y) {
    return 40.0 + 25.0 * std::sin(x * 0.004) * std::cos(y * 0.003) + 6.0 * std::sin(x * 0.031 + y * 0.017);
}

void writeTerrain(const fs::path& folder) {
    std::vector<unsigned char> pixels(2048 * 2048 * 3);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = (unsigned char)((i * 2654435761u) >> 24);
    stbi_write_jpg((folder / "terrain.jpg").c_str(), 2048, 2048, 3, pixels.data(), 90);
    vantrel_test::writeFile(folder / "terrain.mtl", "newmtl ground\nKd 1 1 1\nmap_Kd terrain.jpg\n");

    FILE* obj = std::fopen((folder / "terrain.obj").c_str(), "w");
    std::fprintf(obj, "mtllib terrain.mtl\no terrain\nusemtl ground\n");
    const double step = kExtent / (kSide - 1);
    for (int j = 0; j < kSide; ++j)
        for (int i = 0; i < kSide; ++i) {
            const double x = -kExtent / 2 + i * step, y = -kExtent / 2 + j * step;
            double nx = heightAt(x - 1, y) - heightAt(x + 1, y), ny = heightAt(x, y - 1) - heightAt(x, y + 1), nz = 2;
            const double length = std::sqrt(nx * nx + ny * ny + nz * nz);
            std::fprintf(obj, "v %.3f %.3f %.3f\nvt %.6f %.6f\nvn %.5f %.5f %.5f\n", x, y, heightAt(x, y),
                         double(i) / (kSide - 1), double(j) / (kSide - 1), nx / length, ny / length, nz / length);
        }
    for (int j = 0; j + 1 < kSide; ++j)
        for (int i = 0; i + 1 < kSide; ++i) {
            const int a = j * kSide + i + 1, b = a + 1, c = a + kSide, d = c + 1;
            std::fprintf(obj, "f %d/%d/%d %d/%d/%d %d/%d/%d\nf %d/%d/%d %d/%d/%d %d/%d/%d\n", a, a, a, b, b, b, d, d,
                         d, a, a, a, d, d, d, c, c, c);
        }
    std::fclose(obj);
}

// The cache's store with the time spent in it.
class TimedStore : public CachSerialize {
public:
    explicit TimedStore(std::shared_ptr<CachSerialize> inner) : inner(std::move(inner)) {}
    bool open(nlohmann::json& output) override { return inner->open(output); }
    bool read(const std::string& id, const std::string& type, nlohmann::json& json, std::string& blob) override {
        return timed([&] { return inner->read(id, type, json, blob); });
    }
    bool write(const std::string& id, const std::string& type, const nlohmann::json& json,
               const std::string& blob) override {
        bytes += blob.size();
        return timed([&] { return inner->write(id, type, json, blob); });
    }
    void beginTransaction() override {
        timed([&] {
            inner->beginTransaction();
            return true;
        });
    }
    void commitTransaction() override {
        timed([&] {
            inner->commitTransaction();
            return true;
        });
    }

    double seconds = 0;
    uint64_t bytes = 0;

private:
    template <class F>
    bool timed(F f) {
        const auto start = Clock::now();
        const bool ok = f();
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        return ok;
    }
    std::shared_ptr<CachSerialize> inner;
};

double peakMegabytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void BM_ImportTerrain(benchmark::State& state) {
    FLAGS_minloglevel = google::GLOG_WARNING;
    vantrel_test::TempDir dir("import-bench");
    writeTerrain(dir.path());
    installModelInputs();
    const auto frame = SpatialReference::create(kFrame, "0,0,0");
    std::map<std::string, double> sums;

    for (auto _ : state) {
        const fs::path out = dir / "out";
        fs::remove_all(out);
        fs::create_directories(out);
        nlohmann::json output = {{"path", out.string()}};
        CachManager& cache = CachManager::instance();
        cache.memory.clear();
        auto store = std::make_shared<TimedStore>(CachSerialize::create(output));
        cache.serializer = store;
        resetPeak();

        const auto start = Clock::now();
        auto model = std::make_shared<Model>();
        if (!model->load((dir / "terrain.obj").string())) state.SkipWithError("terrain not loaded");
        const double read = since(start);

        auto phase = Clock::now();
        const double storeBefore = store->seconds;
        cachModel(*model);
        const double cachModelTime = since(phase);

        // As the program configures a 2 km input: minimum level from its size, defaults otherwise.
        AddModelParams params;
        params.minLevel = 14;
        params.maxVertexCount = 15000;
        params.cutMargin = 4.0 / 256;
        params.maxLevel = 18;
        SpatialIndex opaqueIndex(frame, true), alphaIndex(frame, false);
        phase = Clock::now();
        const double storeAtInsert = store->seconds;
        opaqueIndex.addModel(model, frame, params);
        alphaIndex.addModel(model, frame, params);
        const double insert = since(phase);
        const double insertStore = store->seconds - storeAtInsert;

        phase = Clock::now();
        store->beginTransaction();
        opaqueIndex.root->saveAll();
        alphaIndex.root->saveAll();
        store->commitTransaction();
        const double saveTrees = since(phase);
        const double wall = since(start);

        state.SetIterationTime(wall);
        sums["wall_s"] += wall;
        sums["peak_MB"] += peakMegabytes();
        sums["read_s"] += read;
        sums["cachModel_s"] += cachModelTime;
        sums["insert_cut_s"] += insert - insertStore;
        sums["store_writes_s"] += store->seconds - storeBefore;
        sums["saveTrees_s"] += saveTrees;
        sums["read_pct"] += 100 * read / wall;
        sums["insert_cut_pct"] += 100 * (insert - insertStore) / wall;
        sums["store_writes_pct"] += 100 * (store->seconds - storeBefore) / wall;
        sums["stored_MB"] += store->bytes / 1e6;
        sums["cache_MB"] += fs::file_size(out / ".cach") / 1e6;
        cache.memory.clear();
        cache.serializer.reset();
    }
    // Means over the iterations; the store's writes are part of "cachModel", "insert" and "saveTrees".
    for (const auto& [name, sum] : sums) state.counters[name] = sum / double(state.iterations());
}
BENCHMARK(BM_ImportTerrain)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(3);

}  // namespace
}  // namespace PELK

BENCHMARK_MAIN();
