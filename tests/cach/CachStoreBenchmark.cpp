// Writes of mesh-piece-sized records into the SQLite store, 10,000 per transaction.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

#include "cach/CachSerializeSqlite.h"
#include "cach/ObjectIdGenerator.h"
#include "support/TestSupport.h"

namespace {

// Records written per iteration, all in one transaction.
const int kRecordsPerTransaction = 10000;

// A "mesh" record of v vertices with normals and texture coordinates and 2v triangles.
struct MeshRecord {
    nlohmann::json json;
    std::string blob;
};

MeshRecord meshRecord(int64_t vertexCount) {
    const int64_t triangleCount = 2 * vertexCount;
    MeshRecord record;
    record.json = {{"id", ""},
                   {"objID", "node"},
                   {"g",
                    {{"v", vertexCount},
                     {"n", vertexCount},
                     {"t", vertexCount},
                     {"i", triangleCount},
                     {"m", {{"d", {1.0, 1.0, 1.0, 1.0}}, {"o", 1.0}, {"dt", std::string(32, 'a')}}}}}};
    // Each vertex takes 3 × 8 + 3 × 4 + 2 × 4 = 44 bytes and each triangle 3 × 4 = 12. For 500
    // vertices that is 22,000 + 1,000 × 12 = 34,000 bytes, and for 2,000 vertices 136,000.
    const size_t bytes = vertexCount * (3 * 8 + 3 * 4 + 2 * 4) + triangleCount * 3 * 4;
    record.blob.resize(bytes);
    // A fixed seed gives every run the same blob bytes.
    std::mt19937 random(7);
    for (auto& byte : record.blob) byte = static_cast<char>(random());
    return record;
}

void BM_StoreMeshRecordsInOneTransaction(benchmark::State& state) {
    const MeshRecord record = meshRecord(state.range(0));
    PELK::ObjectIdGenerator ids;
    std::vector<std::string> recordIds(kRecordsPerTransaction);
    int64_t bytes = 0;
    vantrel_test::TempDir dir("cachbench");
    const std::filesystem::path file = dir / ".cach";
    for (auto _ : state) {
        // Untimed setup deletes the previous iteration's file, so each iteration starts from an
        // empty store and draws fresh ids.
        state.PauseTiming();
        std::filesystem::remove(file);
        auto store = std::make_unique<PELK::CachSerializeSqlite>();
        if (!store->openFile(file.string())) {
            state.SkipWithError("store did not open");
            break;
        }
        for (auto& id : recordIds) id = ids.next();
        state.ResumeTiming();

        store->beginTransaction();
        for (const auto& id : recordIds) {
            // Each record copies the template JSON and sets its id field to its own id.
            nlohmann::json json = record.json;
            json["id"] = id;
            if (!store->write(id, "mesh", json, record.blob)) {
                state.SkipWithError("write failed");
                break;
            }
        }
        store->commitTransaction();
        store.reset();  // closing flushes what the commit left to the file

        // The file size is read untimed and summed, and file_MB divides the sum by the iteration
        // count.
        state.PauseTiming();
        bytes += static_cast<int64_t>(std::filesystem::file_size(file));
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRecordsPerTransaction);
    // Bytes processed counts the blob and the template JSON's text once per record.
    state.SetBytesProcessed(state.iterations() * kRecordsPerTransaction *
                            static_cast<int64_t>(record.blob.size() + record.json.dump().size()));
    state.counters["record_bytes"] = static_cast<double>(record.blob.size());
    state.counters["file_MB"] = benchmark::Counter(static_cast<double>(bytes) / 1e6 / state.iterations());
}

}  // namespace

BENCHMARK(BM_StoreMeshRecordsInOneTransaction)
    ->Arg(500)
    ->Arg(2000)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
