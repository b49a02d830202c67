// A generated textured OBJ terrain converted end to end in process (runTask, as the program runs
// a task). Reports wall time, peak memory and the share of each stage (read, insert and cut,
// geometry, bake, cache, tile writing), and the ratio to just reading the input and writing the
// same bytes of output. Arguments: vertices per side (708: 999,698 triangles; 224: 99,458) and the
// run's thread count. Each run reports its speed-up over the one-thread run of the same size, the
// views per second of the bake (one view per triangle of every baked tile) and how many tile files
// differ from the one-thread run's. The geometry's rebuilds are split into their steps (point cloud,
// thinning, reconstruction, simplification), and the tile set's triangles are counted per level and
// against its finest tiles alone.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "TileSetChecks.h"
#include "TileSetReader.h"
#include "app/RunTask.h"
#include "cach/CachManager.h"
#include "core/Model.h"
#include "input/ModelInput.h"
#include "platform/util/WorkerThreads.h"
#include "progress/RepServer.h"
#include "support/BenchFixture.h"
#include "support/TestSupport.h"

DECLARE_string(taskserver);

namespace PELK {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Stages of a run, told apart by the lines the run logs when one ends or the next begins.
enum Stage { kRead, kCachModel, kInsert, kGeometry, kBake, kTiles, kStageCount };
const char* const kStageNames[kStageCount] = {"read", "cachModel", "insert_cut", "geometry", "bake", "tiles"};

// Steps of a node's rebuild, each timed by the milliseconds that follow a text on its own line.
enum { kRebuildStepCount = 4 };
const char* const kRebuildNames[kRebuildStepCount] = {"rebuild_cloud", "rebuild_thin", "rebuild_recon",
                                                      "rebuild_simplify"};
const char* const kRebuildLines[kRebuildStepCount] = {"render point cloud elapse time:", "down sample elapse time:",
                                                      "surface recon elapse time:", "simply error:"};
const char* const kRebuildTimes[kRebuildStepCount] = {"render point cloud elapse time:", "down sample elapse time:",
                                                      "surface recon elapse time:", " elapse time:"};

class StageClock : public google::LogSink {
public:
    StageClock() { google::AddLogSink(this); }
    ~StageClock() override { google::RemoveLogSink(this); }

    void send(google::LogSeverity, const char*, const char*, int, const google::LogMessageTime&, const char* message,
              size_t length) override {
        const std::string text(message, length);
        std::lock_guard<std::mutex> lock(mutex);
        if (text.find("load mesh  randius:") != std::string::npos) enter(kCachModel);
        if (stage == kCachModel && text.find("node split :") != std::string::npos) enter(kInsert);
        if (text.find("collect tile  for generate  geometry") != std::string::npos) enter(kGeometry);
        if (text.find("collect tile  for generate texture") != std::string::npos) enter(kBake);
        if (stage != kTiles && text.find("create b3dm from") != std::string::npos) enter(kTiles);
        // Inside the bake: the atlas (charts and packing) ends with "charts count:", the views,
        // texel copies and hole fill with "generate texture:".
        const auto now = Clock::now();
        if (text.find("texture process:") != std::string::npos || text.find("generate texture:") != std::string::npos)
            bakeMark = now;
        if (text.find("charts count:") != std::string::npos) {
            atlasSeconds += std::chrono::duration<double>(now - bakeMark).count();
            bakeMark = now;
        }
        if (text.find("generate texture:") != std::string::npos) {
            ++bakes;
            viewSeconds += std::chrono::duration<double>(now - chartsMark).count();
        }
        if (text.find("charts count:") != std::string::npos) chartsMark = now;
        for (int step = 0; step < kRebuildStepCount; ++step) {
            if (text.find(kRebuildLines[step]) == std::string::npos) continue;
            const size_t at = text.find(kRebuildTimes[step]);
            if (at != std::string::npos)
                rebuildSeconds[step] += std::atof(text.c_str() + at + std::strlen(kRebuildTimes[step])) / 1000.0;
        }
    }
    // The stage now running (for the store's time).
    Stage current() {
        std::lock_guard<std::mutex> lock(mutex);
        return stage;
    }
    void start() {
        stage = kRead;
        mark = Clock::now();
    }
    void stop() { enter(kStageCount); }

    double seconds[kStageCount] = {};
    double atlasSeconds = 0, viewSeconds = 0;
    int bakes = 0;
    double rebuildSeconds[kRebuildStepCount] = {};

private:
    void enter(int next) {
        const auto now = Clock::now();
        if (stage < kStageCount) seconds[stage] += std::chrono::duration<double>(now - mark).count();
        mark = now;
        stage = Stage(next);
    }
    std::mutex mutex;
    Stage stage = kStageCount;
    Clock::time_point mark, bakeMark, chartsMark;
};

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Reading the input and writing the tile set's bytes again, file by file: the floor of a conversion.
double inputOutputFloor(const fs::path& input, const fs::path& tiles, const fs::path& copy, double& outputMegabytes) {
    std::vector<std::pair<fs::path, std::string>> files;
    for (const auto& entry : fs::recursive_directory_iterator(tiles))
        if (entry.is_regular_file() && entry.path().filename() != ".cach")
            files.emplace_back(entry.path().lexically_relative(tiles), vantrel_test::readFile(entry.path()));
    const auto start = Clock::now();
    Model model;
    model.load(input.string());
    outputMegabytes = 0;
    for (const auto& [name, bytes] : files) {
        fs::create_directories((copy / name).parent_path());
        vantrel_test::writeFile(copy / name, bytes);
        outputMegabytes += bytes.size() / 1e6;
    }
    return since(start);
}

// Triangles of each level's first tiles (no larger atlases, no source tiles), of the whole set, and
// of its finest tiles alone.
void countTriangles(const fs::path& out, std::map<std::string, double>& sums) {
    const vantrel_test::TileSet set = vantrel_test::readTileSet(out);
    double total = 0, finest = 0;
    for (const vantrel_test::ContentTile& tile : set.tiles) {
        vantrel_test::TileName name;
        if (!name.parse(tile.name) || name.atlas != 0) continue;
        double triangles = 0;
        for (const vantrel_test::TileMesh& mesh : tile.meshes) triangles += double(mesh.indices.size() / 3);
        sums["triangles_L" + std::to_string(name.level)] += triangles;
        total += triangles;
    }
    for (const auto& entry : vantrel_test::finestTiles(set))
        for (const vantrel_test::TileMesh& mesh : entry.second->meshes) finest += double(mesh.indices.size() / 3);
    sums["triangles_total"] += total;
    sums["triangles_finest"] += finest;
    if (finest > 0) sums["triangles_total_per_finest"] += total / finest;
}

// Every file of a tile set but the cache, by relative path.
std::map<std::string, std::string> tileFiles(const fs::path& out) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(out))
        if (entry.is_regular_file() && entry.path().filename() != ".cach")
            files[entry.path().lexically_relative(out).string()] = vantrel_test::readFile(entry.path());
    return files;
}

// Files missing from either set or with other bytes; their names go to standard error.
int differingFiles(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b) {
    int differing = 0;
    auto differs = [&differing](const std::string& name) {
        ++differing;
        std::fprintf(stderr, "differs from the one-thread run: %s\n", name.c_str());
    };
    for (const auto& [name, bytes] : a) {
        const auto found = b.find(name);
        if (found == b.end() || found->second != bytes) differs(name);
    }
    for (const auto& entry : b)
        if (a.count(entry.first) == 0) differs(entry.first);
    return differing;
}

// One view per triangle of every baked tile (the "_src" tiles show source pieces, not bakes).
size_t bakedTriangles(const fs::path& out) {
    size_t triangles = 0;
    for (const vantrel_test::ContentTile& tile : vantrel_test::readTileSet(out).tiles) {
        if (tile.name.size() >= 4 && tile.name.compare(tile.name.size() - 4, 4, "_src") == 0) continue;
        for (const vantrel_test::TileMesh& mesh : tile.meshes) triangles += mesh.indices.size() / 3;
    }
    return triangles;
}

// The one-thread run of each size: wall time and tile files.
struct OneThreadRun {
    double wall = 0;
    std::map<std::string, std::string> files;
};
std::map<int, OneThreadRun> g_oneThread;

void BM_ConvertTerrain(benchmark::State& state) {
    FLAGS_minloglevel = google::GLOG_INFO;
    FLAGS_logtostderr = false;
    FLAGS_stderrthreshold = google::GLOG_ERROR;
    FLAGS_taskserver = vantrel_test::unusedEndpoint();
    vantrel_test::TempDir dir("convert-bench");
    const int side = int(state.range(0));
    const unsigned threads = unsigned(state.range(1));
    vantrel_test::writeTerrain(dir.path(), side);
    installModelInputs();
    std::map<std::string, double> sums;

    for (auto _ : state) {
        const fs::path out = dir / "out";
        fs::remove_all(out);
        fs::remove_all(dir / "copy");
        fs::create_directories(out);
        nlohmann::json task = nlohmann::json::parse(R"({
            "inputs": [{"file": ")" + (dir / "terrain.obj").string() + R"(", "srs": "ENU:31.2,121.5",
                        "srsorigin": "0,0,0", "maxLevel": 18}],
            "index": {"srs": "ENU:31.2,121.5", "srsorigin": "0,0,0", "minLevel": 14, "maxLevel": 18,
                      "pixelSize": 256, "maxVertexCount": 15000, "maxTextureSize": 2048},
            "output": {"path": ")" + out.string() + R"("},
            "cach": {"enable": true}
        })");
        StageClock clock;
        nlohmann::json output = {{"path", out.string()}};
        CachManager cache;
        cache.memory.clear();
        auto store = std::make_shared<vantrel_test::TimedStore>(CachSerialize::create(output), kStageCount + 1,
                                                               [&clock] { return int(clock.current()); });
        cache.serializer = store;
        vantrel_test::resetPeak();

        setWorkerThreadCount(threads);
        const auto start = Clock::now();
        clock.start();
        if (runTask(task) != 0) state.SkipWithError("conversion failed");
        clock.stop();
        const double wall = since(start);
        setWorkerThreadCount(0);
        const double peak = vantrel_test::peakMegabytes();
        cache.memory.clear();
        cache.serializer.reset();

        std::map<std::string, std::string> files = tileFiles(out);
        OneThreadRun& first = g_oneThread[side];
        if (threads == 1) first = {wall, files};
        if (first.wall > 0) {
            sums["speedup"] += first.wall / wall;
            sums["files_differing"] += differingFiles(files, first.files);
        }
        sums["threads"] += threads;
        const size_t views = bakedTriangles(out);
        sums["views"] += double(views);
        if (clock.viewSeconds > 0) sums["views/s"] += double(views) / clock.viewSeconds;

        double outputMegabytes = 0;
        const double floor = inputOutputFloor(dir / "terrain.obj", out, dir / "copy", outputMegabytes);

        state.SetIterationTime(wall);
        sums["wall_s"] += wall;
        sums["peak_MB"] += peak;
        double storeTotal = 0;
        for (int s = 0; s < kStageCount; ++s) {
            // Each stage's own time without its store calls; the store's time is the cache's.
            const double own = clock.seconds[s] - store->seconds[s];
            sums[std::string(kStageNames[s]) + "_s"] += own;
            sums[std::string(kStageNames[s]) + "_pct"] += 100 * own / wall;
            storeTotal += store->seconds[s];
        }
        sums["cache_s"] += storeTotal;
        sums["cache_pct"] += 100 * storeTotal / wall;
        sums["bake_atlas_s"] += clock.atlasSeconds;
        sums["bake_views_s"] += clock.viewSeconds;
        sums["bakes"] += clock.bakes;
        sums["floor_s"] += floor;
        sums["ratio"] += wall / floor;
        sums["ratio_without_bake"] += (wall - clock.seconds[kBake] + store->seconds[kBake]) / floor;
        sums["output_MB"] += outputMegabytes;
        sums["cache_MB"] += fs::file_size(out / ".cach") / 1e6;
        for (int step = 0; step < kRebuildStepCount; ++step) {
            sums[std::string(kRebuildNames[step]) + "_s"] += clock.rebuildSeconds[step];
            sums[std::string(kRebuildNames[step]) + "_pct"] += 100 * clock.rebuildSeconds[step] / wall;
        }
        countTriangles(out, sums);
    }
    for (const auto& [name, sum] : sums) state.counters[name] = sum / double(state.iterations());
}
BENCHMARK(BM_ConvertTerrain)
    ->ArgsProduct({{224, 708}, {1, 2, 4, 8}})
    ->Unit(benchmark::kSecond)
    ->UseManualTime()
    ->Iterations(1);

}  // namespace
}  // namespace PELK

int main(int argc, char** argv) { return vantrel_test::benchmarkMain(argc, argv); }
