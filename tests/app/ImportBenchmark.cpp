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

#include "app/CachModel.h"
#include "cach/CachManager.h"
#include "core/Model.h"
#include "input/ModelInput.h"
#include "platform/tiles/SpatialReference.h"
#include "spatial/SpatialIndex.h"
#include "support/BenchFixture.h"
#include "support/TestSupport.h"

namespace PELK {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// 708 x 708 vertices over 2 km x 2 km: 999,698 triangles with normals and texture coordinates.
constexpr int kSide = 708;
constexpr const char* kFrame = "ENU:31.2,121.5";

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void BM_ImportTerrain(benchmark::State& state) {
    FLAGS_minloglevel = google::GLOG_WARNING;
    vantrel_test::TempDir dir("import-bench");
    vantrel_test::writeTerrain(dir.path(), kSide);
    installModelInputs();
    const auto frame = SpatialReference::create(kFrame, "0,0,0");
    std::map<std::string, double> sums;

    for (auto _ : state) {
        const fs::path out = dir / "out";
        fs::remove_all(out);
        fs::create_directories(out);
        nlohmann::json output = {{"path", out.string()}};
        CachManager cache;
        cache.memory.clear();
        auto store = std::make_shared<vantrel_test::TimedStore>(CachSerialize::create(output));
        cache.serializer = store;
        vantrel_test::resetPeak();

        const auto start = Clock::now();
        auto model = std::make_shared<Model>();
        if (!model->load((dir / "terrain.obj").string())) state.SkipWithError("terrain not loaded");
        const double read = since(start);

        auto phase = Clock::now();
        const double storeBefore = store->total();
        cachModel(*model, cache);
        const double cachModelTime = since(phase);

        // As the program configures a 2 km input: minimum level from its size, defaults otherwise.
        AddModelParams params;
        params.minLevel = 14;
        params.maxVertexCount = 15000;
        params.cutMargin = 4.0 / 256;
        params.maxLevel = 18;
        SpatialIndex opaqueIndex(cache, frame, true), alphaIndex(cache, frame, false);
        phase = Clock::now();
        const double storeAtInsert = store->total();
        opaqueIndex.addModel(model, frame, params);
        alphaIndex.addModel(model, frame, params);
        const double insert = since(phase);
        const double insertStore = store->total() - storeAtInsert;

        phase = Clock::now();
        store->beginTransaction();
        opaqueIndex.root->saveAll(cache);
        alphaIndex.root->saveAll(cache);
        store->commitTransaction();
        const double saveTrees = since(phase);
        const double wall = since(start);

        state.SetIterationTime(wall);
        sums["wall_s"] += wall;
        sums["peak_MB"] += vantrel_test::peakMegabytes();
        sums["read_s"] += read;
        sums["cachModel_s"] += cachModelTime;
        sums["insert_cut_s"] += insert - insertStore;
        sums["store_writes_s"] += store->total() - storeBefore;
        sums["saveTrees_s"] += saveTrees;
        sums["read_pct"] += 100 * read / wall;
        sums["insert_cut_pct"] += 100 * (insert - insertStore) / wall;
        sums["store_writes_pct"] += 100 * (store->total() - storeBefore) / wall;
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
