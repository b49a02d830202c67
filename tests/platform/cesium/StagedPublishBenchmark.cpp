// What the all-or-nothing publish costs beside plain renames: a tile set of small contents in
// level/x folders moved over an earlier set of the same names, both ways in one run.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>

#include "platform/tiles/cesium/PublishJournal.h"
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
    std::vector<std::string> names;
    for (const fs::path& file : files) names.push_back(file.generic_string());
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
        if (!publishFiles(dir / "journalled", ".staging", names))
            state.SkipWithError("publish failed");
        journalled += std::chrono::duration<double>(Clock::now() - start).count();
    }
    const double n = double(state.iterations());
    state.counters["plain s"] = plain / n;
    state.counters["journalled s"] = journalled / n;
    state.counters["journalled/plain"] = journalled / plain;
}
BENCHMARK(BM_PublishOverEarlierSet)->Arg(5000)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

// The memory a left journal costs the next run: a well-formed journal of about range(0) MB (tile
// names as a deep tile set has them) read back once. The counters hold the process's peak resident
// size before and after the read, and the growth as a multiple of the journal's size. Run it alone,
// as the first benchmark of the process, for the peak to mean the read.
void BM_ReadLargeJournal(benchmark::State& state) {
    vantrel_test::TempDir dir("journal-bench");
    const fs::path journal = dir / kPublishJournal;
    const size_t target = size_t(state.range(0)) << 20;
    size_t bytes = 0, entries = 0;
    {
        // Written directly, so that writing holds no more than a line at a time.
        std::FILE* out = std::fopen(journal.c_str(), "wb");
        bytes += std::fprintf(out, "{\"files\":[");
        for (; bytes < target; ++entries)
            bytes += std::fprintf(out, "%s{\"file\":\"o/21/%zu/%zu/%zu.b3dm\",\"replaces\":%s}", entries ? "," : "",
                                  entries % 4096, entries / 4096 % 4096, entries, entries % 2 ? "true" : "false");
        bytes += std::fprintf(out, ",{\"file\":\"tileset.json\",\"replaces\":true}]}");
        std::fclose(out);
    }
    const auto peakMB = [] {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return double(usage.ru_maxrss) / 1024.0;
    };
    const double before = peakMB();
    for (auto _ : state) {
        std::vector<PublishEntry> read;
        if (!readPublishJournal(journal, read) || read.size() != entries + 1) state.SkipWithError("journal not read");
    }
    const double after = peakMB();
    state.counters["journal MB"] = double(bytes) / 1048576.0;
    state.counters["entries"] = double(entries + 1);
    state.counters["peak MB before"] = before;
    state.counters["peak MB after"] = after;
    state.counters["growth/journal"] = (after - before) / (double(bytes) / 1048576.0);
}
BENCHMARK(BM_ReadLargeJournal)->Arg(224)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return vantrel_test::benchmarkMain(argc, argv); }
