// A rebuild pass of eight rolling-terrain nodes from their pieces, with the program's steps, on
// one node at a time (all threads) and side by side (rebuildConcurrency(cache)); and the peak memory
// of one reconstruction per point of its thinned cloud, against the estimate the pass uses.
// Usage: bench_rebuild_pass [pixelSize=128] [depth=10]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "spatial/NodeRebuildPass.h"
#include "spatial/OctreeGrid.h"
#include "spatial/tiling/TilingFixture.h"
#include "support/BenchFixture.h"

using namespace PELK;

namespace {

// Builds eight level-20 nodes in a 4 x 2 grid, each holding one 150 x 150 piece that reaches 5% of
// an edge past its cube on every side, with heights rolling between 0.35 and 0.65 of an edge.
SpatialNodeList terrainNodes(SpatialIndex& index) {
    const double t = tileSizeOfLevel(20);
    SpatialNodeList nodes;
    for (int32_t x = 0; x < 4; ++x)
        for (int32_t y = 0; y < 2; ++y) {
            auto node = std::make_shared<SpatialIndexNode>(&index, x, y, 0, 20);
            auto piece = gridPiece(150, (x - 0.05) * t, (x + 1.05) * t, (y - 0.05) * t, (y + 1.05) * t, 0, false);
            for (osg::Vec3d& v : piece->vertices)
                v.z() = (0.5 + 0.15 * std::sin(v.x() / (0.13 * t)) * std::cos(v.y() / (0.21 * t))) * t;
            // The vertices were just lifted off z = 0, so the bound is recomputed before the piece
            // is stored.
            piece->computeBound();
            saveSpatialMesh(cache, piece);
            node->cutMeshes = {MeshRef{piece->id, piece->vertices.size()}};
            nodes.push_back(node);
        }
    return nodes;
}

// Uses the steady clock, so changes to the wall clock do not skew the timings.
double seconds(const std::chrono::steady_clock::time_point& start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is not a number; the values are passed on unchecked.
    const int pixelSize = argc > 1 ? std::atoi(argv[1]) : 128;
    const int depth = argc > 2 ? std::atoi(argv[2]) : 10;
    vantrel_test::TempDir dir("benchrebuild");
    nlohmann::json output = {{"path", dir.str()}};
    CachManager cache;
    cache.maxMemorySize = 1000000;
    cache.serializer = CachSerialize::create(output);
    // Without a serializer nothing can be stored, so the run stops before any work.
    if (!cache.serializer) return 1;
    SpatialIndex index(cache, nullptr, true);
    GeometryOptions o;
    o.method = int32_t(GeometryProcessMethod::ReconFromCuted);
    o.pixelSize = pixelSize;
    o.reconDepth = depth;
    o.maxVertexCount = 1000;
    o.outputDir = dir.str() + "/";

    // One reconstruction's peak over what the process held before it.
    vantrel_test::printMachine();
    {
        // The pieces' writes go into one transaction, committed before the rebuild reads them.
        cache.serializer->beginTransaction();
        SpatialNodeList nodes = terrainNodes(index);
        cache.serializer->commitTransaction();
        RebuildJob job;
        prepareRebuild(*nodes[0], o, RebuildInput::Pieces, job);
        RebuildSteps steps;
        uint64_t points = 0;
        double before = 0, peak = 0;
        // The rebuild calls this gate with the cloud's point count and the reconstruction itself.
        // Resetting the peak first means the second reading covers only this reconstruction. The
        // mesh is returned so the remaining steps go on.
        const ReconGate gate = [&](uint64_t n, const std::function<std::shared_ptr<Mesh>()>& reconstruct) {
            points = n;
            vantrel_test::resetPeak();
            before = vantrel_test::peakMegabytes();
            auto mesh = reconstruct();
            peak = vantrel_test::peakMegabytes();
            return mesh;
        };
        runRebuildSteps(job, o, steps, gate);
        // Megabytes times 1e6 over points: for example, 50 MB over 100000 points is 500 bytes a
        // point. With no points the result is 0 rather than a division by zero.
        const double perPoint = points ? (peak - before) * 1e6 / double(points) : 0;
        std::printf("one reconstruction (pixel size %d, depth %d): %llu points, peak %.0f MB over %.0f MB held: %.0f bytes "
                    "a point; the pass estimates %.0f MB\n",
                    pixelSize, depth, (unsigned long long)points, peak - before, before, perPoint,
                    double(reconPeakBytes(points)) / 1e6);
    }

    const RebuildConcurrency sideBySide = rebuildConcurrency(cache);
    const RebuildConcurrency oneAtATime{1, 1, 0};
    double times[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
        const RebuildConcurrency& c = k == 0 ? oneAtATime : sideBySide;
        cache.serializer->beginTransaction();
        // Fresh nodes and pieces for each run, so the second run does not start from the first
        // run's results.
        SpatialNodeList nodes = terrainNodes(index);
        vantrel_test::printMachine();
        const auto start = std::chrono::steady_clock::now();
        // Each node is saved by its index as the pass hands it back.
        rebuildPass(nodes, 0, o, RebuildSteps(), c, {}, [&](size_t i) { nodes[i]->save(cache); });
        times[k] = seconds(start);
        cache.serializer->commitTransaction();
        std::printf("8 nodes, %u at once (%u threads each): %.1f s\n", c.nodes, k == 0 ? 0u : c.threadsPerNode,
                    times[k]);
    }
    vantrel_test::printMachine();
    // Above 1 means side by side took less time.
    std::printf("side by side / one at a time: %.2fx faster\n", times[0] / times[1]);
    cache.serializer.reset();
    return 0;
}
