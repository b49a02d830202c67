// Reading a tile back whose scene draws one mesh of 6,084 vertices from many nodes: time and the
// process's peak memory (a reader that placed the mesh once per node needed gigabytes).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include "platform/cesium/CesiumFixtures.h"
#include "platform/cesium/TileFiles.h"
#include "platform/tiles/cesium/B3dmReader.h"
#include "platform/tiles/cesium/CesiumB3dm.h"

namespace {

using namespace PELK::Cesium;

// Builds one tile whose glTF lists `nodes` root nodes, each drawing mesh 0 with no transform of
// its own, then times reading it back. Each copy counts toward the vertex total, so the total
// covers every node that draws the mesh.
void BM_ReadTileDrawnByManyNodes(benchmark::State& state) {
    const int nodes = int(state.range(0));
    const PELK::Matrixd frame = vantrel_test::enuFrame(16.375, 48.208, 180.0);
    CesiumB3dm content;
    // With 77 cells the grid has 78 x 78 = 6,084 vertices, the mesh the header describes.
    content.meshes = {vantrel_test::gridMesh({0, 0, 0}, 200, 77, false, false, nullptr, frame)};
    osg::BoundingBoxd box;
    std::string written, bytes, why;
    const auto drawnByNodes = [nodes](nlohmann::json& doc) {
        doc["nodes"] = nlohmann::json::array();
        nlohmann::json roots = nlohmann::json::array();
        for (int k = 0; k < nodes; ++k) {
            doc["nodes"].push_back({{"mesh", 0}});
            roots.push_back(k);
        }
        doc["scenes"][0]["nodes"] = roots;
    };
    if (!content.toBytes(frame, box, 90, written) || !vantrel_test::editGltf(written, drawnByNodes, bytes, why)) {
        state.SkipWithError("tile not made");
        return;
    }
    uint64_t drawn = 0;
    for (auto _ : state) {
        ContentGeometry geometry;
        if (!readB3dmGeometry(bytes, geometry, why)) state.SkipWithError(why.c_str());
        drawn = 0;
        // A placement drawn by several nodes adds its vertex count times its copy count, e.g.
        // 6,084 x 20,000 if all 20,000 nodes share one placement.
        for (PlacedMeshes placed(geometry); placed.next();) drawn += placed.mesh().positions.size() * placed.copies();
    }
    rusage usage{};
    // ru_maxrss is the peak for the whole process, so it also includes building the tile before
    // the timed loop.
    getrusage(RUSAGE_SELF, &usage);
    state.counters["tile KB"] = double(bytes.size()) / 1e3;
    state.counters["drawn vertices"] = double(drawn);
    // ru_maxrss is read as kilobytes, so dividing by 1e3 gives roughly megabytes.
    state.counters["peak MB"] = double(usage.ru_maxrss) / 1e3;
}
// The argument is the number of root nodes drawing the mesh.
BENCHMARK(BM_ReadTileDrawnByManyNodes)->Arg(20000)->Arg(60000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
