// What the all-or-nothing publish costs beside plain renames: a tile set of small contents in
// level/x folders moved over an earlier set of the same names, both ways in one run.
#include <benchmark/benchmark.h>

#include <chrono>

#include "platform/tiles/cesium/StagedPublish.h"
#include "support/BenchFixture.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace PELK::Cesium;
using Clock = std::chrono::steady_clock;

constexpr int kFilesPerFolder = 10;

std::vector<fs::path> tileNames(int count) {
    std::vector<fs::path> files;
    for (int i = 0; i < count; ++i)
        files.push_back(fs::path("o") / "17" / std::to_string(i / kFilesPerFolder) / (std::to_string(i) + ".b3dm"));
    files.push_back("tileset.json");
    return files;
}

void writeSet(const fs::path& folder, const std::vector<fs::path>& files, const std::string& bytes) {
    for (const fs::path& file : files) vantrel_test::writeFile(folder / file, bytes);
}

// Per iteration: the earlier set and the staged set written afresh, then published by renames alone
// and, in a second folder, through publishFiles; the counters hold those two steps' times.
void BM_PublishOverEarlierSet(benchmark::State& state) {
    const std::vector<fs::path> files = tileNames(int(state.range(0)));
    const std::string earlier(16384, 'e'), next(16384, 'n');
    double plain = 0, journalled = 0;
    for (auto _ : state) {
        state.PauseTiming();
        vantrel_test::TempDir dir("publish-bench");
        for (const char* way : {"plain", "journalled"}) {
            writeSet(dir / way, files, earlier);
            writeSet(dir / way / ".staging", files, next);
        }
        state.ResumeTiming();
        auto start = Clock::now();
        for (const fs::path& file : files) fs::rename(dir / "plain" / ".staging" / file, dir / "plain" / file);
        plain += std::chrono::duration<double>(Clock::now() - start).count();
        start = Clock::now();
        if (!publishFiles(dir / "journalled", dir / "journalled" / ".staging", files))
            state.SkipWithError("publish failed");
        journalled += std::chrono::duration<double>(Clock::now() - start).count();
    }
    const double n = double(state.iterations());
    state.counters["plain s"] = plain / n;
    state.counters["journalled s"] = journalled / n;
    state.counters["journalled/plain"] = journalled / plain;
}
BENCHMARK(BM_PublishOverEarlierSet)->Arg(5000)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return vantrel_test::benchmarkMain(argc, argv); }
