// A rebuild pass with several nodes at once gives what one node at a time gives: the same stored
// results and the same log file, each node's lines together and in node order.
#include "spatial/NodeRebuildPass.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include <glog/logging.h>

#include "spatial/OctreeGrid.h"
#include "spatial/tiling/TilingFixture.h"

namespace PELK {
namespace {

// What glog writes to the INFO log file (every line of every severity), without the prefix that
// holds the time and the thread.
class LogFileRecord : public google::base::Logger {
public:
    void Write(bool, time_t, const char* message, size_t length) override {
        if (!recording) return;
        std::string line(message, length);
        const size_t end = line.find("] ");
        if (end != std::string::npos) line.erase(0, end + 2);
        while (!line.empty() && line.back() == '\n') line.pop_back();
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(line);
    }
    void Flush() override {}
    google::uint32 LogSize() override { return 0; }

    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> out;
        out.swap(lines);
        return out;
    }

    bool recording = true;
    std::mutex mutex;
    std::vector<std::string> lines;
};

// The log files of this test program are the records: INFO recorded, the others dropped.
LogFileRecord& logFile() {
    static LogFileRecord* info = [] {
        if (!google::IsGoogleLoggingInitialized()) google::InitGoogleLogging("test_spatial_rebuild_pass");
        auto* record = new LogFileRecord;
        google::base::SetLogger(google::GLOG_INFO, record);
        for (google::LogSeverity severity : {google::GLOG_WARNING, google::GLOG_ERROR}) {
            auto* dropped = new LogFileRecord;
            dropped->recording = false;
            google::base::SetLogger(severity, dropped);
        }
        return record;
    }();
    return *info;
}

// A node's stored outcome.
struct Outcome {
    std::string id;
    GeometryProcessMethod method;
    std::vector<osg::Vec3d> vertices;
    size_t triangles = 0;
    bool operator==(const Outcome& o) const {
        return id == o.id && method == o.method && vertices == o.vertices && triangles == o.triangles;
    }
};

struct PassRun {
    std::vector<Outcome> outcomes;
    std::vector<std::string> log;
};

class RebuildPass : public testing::Test {
protected:
    void SetUp() override { logFile(); }
    void TearDown() override {
        cache().memory.clear();
        cache().serializer.reset();
    }

    // A fresh store in its own folder.
    void openStore(const std::string& name) { CacheFixture::openCacheStore(cache(), dir.str() + "/" + name); }

    GeometryOptions options(GeometryProcessMethod method, int32_t pixelSize) const {
        GeometryOptions o;
        o.method = int32_t(method);
        o.minLevel = 18;
        o.maxLevel = 21;
        o.maxVertexCount = 10;
        o.pixelSize = pixelSize;
        o.reconDepth = 6;
        o.outputDir = dir.str() + "/";
        return o;
    }

    PassRun run(const SpatialNodeList& nodes, const GeometryOptions& o, const RebuildSteps& steps,
                const RebuildConcurrency& concurrency) {
        logFile().take();
        rebuildPass(
            nodes, 0, o, steps, concurrency, [&](size_t i) { LOG(INFO) << "begin " << nodes[i]->id; },
            [&](size_t i) {
                nodes[i]->save(cache());
                LOG(INFO) << "done " << nodes[i]->id;
            });
        PassRun out;
        out.log = logFile().take();
        for (const auto& node : nodes) {
            Outcome outcome{node->id, node->geometryMethod, {}, 0};
            if (const auto result = loadSpatialMesh(cache(), node->resultId)) {
                outcome.vertices = result->vertices;
                outcome.triangles = result->triangles.size();
            }
            out.outcomes.push_back(outcome);
        }
        return out;
    }

    // Each node's lines lie between its "begin" and "done", nodes in list order.
    static void expectNodeOrder(const std::vector<std::string>& log, const SpatialNodeList& nodes) {
        std::vector<std::string> marks;
        for (const std::string& line : log)
            if (line.rfind("begin ", 0) == 0 || line.rfind("done ", 0) == 0) marks.push_back(line);
        std::vector<std::string> expected;
        for (const auto& node : nodes) {
            expected.push_back("begin " + node->id);
            expected.push_back("done " + node->id);
        }
        EXPECT_EQ(marks, expected);
    }

    CachManager& cache() { return cache_; }

    CachManager cache_;
    SpatialIndex index{cache_, nullptr, true};
    vantrel_test::TempDir dir{"rebuildpass"};
};

// Stand-ins whose surface follows the model (a square at the points' mean height) and whose
// node-dependent delays finish later nodes first. Points at a mean height of -0.05 (node-local)
// fail the reconstruction.
RebuildSteps followingSteps() {
    RebuildSteps s;
    s.cloud = [](const Model& model, const CloudRenderParams&) {
        auto cloud = std::make_shared<PointCloud>();
        for (const auto& mesh : model.meshes)
            for (const osg::Vec3f& v : mesh->vertices) cloud->points.push_back(CloudPoint{v, {0, 0, 1}, {1, 1, 1, 1}});
        LOG(INFO) << "stand-in cloud of " << cloud->points.size() << " points";
        return cloud;
    };
    s.thin = [](PointCloud&, double) { return true; };
    s.reconstruct = [](const PointCloud& cloud, int32_t, const std::string&) -> std::shared_ptr<Mesh> {
        std::this_thread::sleep_for(std::chrono::milliseconds(40 - int(cloud.points.size() % 40)));
        double z = 0;
        for (const CloudPoint& p : cloud.points) z += p.position.z();
        z /= double(cloud.points.size());
        if (std::fabs(z + 0.05) < 1e-4) return nullptr;
        LOG(INFO) << "stand-in surface at " << z;
        auto mesh = std::make_shared<Mesh>();
        const float h = float(z);
        mesh->vertices = {{-0.8f, -0.8f, h}, {0.8f, -0.8f, h}, {0.8f, 0.8f, h}, {-0.8f, 0.8f, h}};
        mesh->triangles = {{0, 1, 2}, {0, 2, 3}};
        mesh->computeBound();
        return mesh;
    };
    s.simplify = [](const Mesh& mesh, const SimplifyParams&) { return std::make_shared<Mesh>(mesh); };
    return s;
}

// Both rebuild passes over nodes of two levels: level-20 nodes from their pieces or from stored
// level-21 results, and a level-19 node from the level-20 results the same pass stores.
TEST_F(RebuildPass, SameResultsAndLogOnAnyConcurrency) {
    const double t20 = tileSizeOfLevel(20), t21 = tileSizeOfLevel(21);
    // The nodes' pieces and the level-21 results, their sizes and heights varying by node.
    const auto build = [&](GeometryProcessMethod method) {
        SpatialNodeList nodes;
        for (int32_t x = 0; x < 4; ++x)
            for (int32_t y = 0; y < 2; ++y) {
                auto node = std::make_shared<SpatialIndexNode>(&index, x, y, 0, 20);
                node->split();
                const int n = 4 + x + 3 * y;
                auto piece = gridPiece(n, (x + 0.1) * t20, (x + 0.9) * t20, (y + 0.1) * t20, (y + 0.9) * t20,
                                       (0.2 + 0.1 * x + 0.05 * y) * t20);
                saveSpatialMesh(cache(), piece);
                node->cutMeshes = {MeshRef{piece->id, piece->vertices.size()}};
                for (const auto& child : node->children) {
                    const int m = 2 + (child->x + 2 * child->y) % 5;
                    // Near the node's pieces: the surface rebuilt from them follows its pieces.
                    auto result = gridPiece(m, (child->x + 0.2) * t21, (child->x + 0.8) * t21, (child->y + 0.2) * t21,
                                            (child->y + 0.8) * t21, (0.2 + 0.1 * x + 0.05 * y + 0.001 * child->x) * t20);
                    saveSpatialMesh(cache(), result);
                    child->resultId = result->id;
                    child->geometryMethod = GeometryProcessMethod::KeepCuted;
                    child->save(cache());
                }
                nodes.push_back(node);
            }
        if (method == GeometryProcessMethod::ReconFromChildren) {
            auto top = std::make_shared<SpatialIndexNode>(&index, 0, 0, 0, 19);
            top->split();
            auto piece = gridPiece(5, 0.1 * t20, 1.9 * t20, 0.1 * t20, 1.9 * t20, 0.5 * t20);
            saveSpatialMesh(cache(), piece);
            top->cutMeshes = {MeshRef{piece->id, piece->vertices.size()}};
            nodes.push_back(top);
        }
        return nodes;
    };

    int store = 0;
    for (GeometryProcessMethod method : {GeometryProcessMethod::ReconFromCuted, GeometryProcessMethod::ReconFromChildren}) {
        SCOPED_TRACE(int(method));
        const GeometryOptions o = options(method, 64);
        PassRun one;
        const RebuildConcurrency concurrencies[] = {{1, 1, 0}, {4, 2, 0}, {8, 1, 1}};  // the last: one reconstruction at a time
        for (const RebuildConcurrency& c : concurrencies) {
            SCOPED_TRACE(c.nodes);
            openStore("store" + std::to_string(store++));
            cache().serializer->beginTransaction();
            const SpatialNodeList nodes = build(method);
            const PassRun run = this->run(nodes, o, followingSteps(), c);
            cache().serializer->commitTransaction();
            expectNodeOrder(run.log, nodes);
            if (c.nodes == 1) {
                one = run;
                // Every node rebuilt by the pass's method, but the one whose reconstruction from its
                // pieces fails and keeps them.
                const bool fails = method == GeometryProcessMethod::ReconFromCuted;
                for (const Outcome& outcome : run.outcomes)
                    EXPECT_EQ(outcome.method,
                              fails && outcome.id == "o_20_2_1_0" ? GeometryProcessMethod::KeepCuted : method)
                        << outcome.id;
                EXPECT_EQ(std::count(run.log.begin(), run.log.end(), "surfaceRecon  failed"), fails ? 1 : 0);
                continue;
            }
            EXPECT_EQ(run.log, one.log);
            EXPECT_TRUE(run.outcomes == one.outcomes);
        }
        if (method == GeometryProcessMethod::ReconFromChildren) {
            // The level-19 node read the level-20 squares the pass stored, not their pieces.
            const Outcome& top = one.outcomes.back();
            ASSERT_EQ(top.id, "o_19_0_0_0");
            EXPECT_EQ(top.method, GeometryProcessMethod::ReconFromChildren);
        }
    }
}

// The program's steps, small: three rolling grids rebuilt from their pieces.
TEST_F(RebuildPass, ProgramStepsGiveTheSameSurfacesSideBySide) {
    const double t = tileSizeOfLevel(20);
    const GeometryOptions o = options(GeometryProcessMethod::ReconFromCuted, 32);
    PassRun one;
    for (unsigned nodesAtOnce : {1u, 3u}) {
        SCOPED_TRACE(nodesAtOnce);
        openStore("real" + std::to_string(nodesAtOnce));
        cache().serializer->beginTransaction();
        SpatialNodeList nodes;
        for (int32_t x = 0; x < 3; ++x) {
            auto node = std::make_shared<SpatialIndexNode>(&index, x, 0, 0, 20);
            auto piece = gridPiece(40, (x - 0.1) * t, (x + 1.1) * t, -0.1 * t, 1.1 * t, 0, false);
            for (osg::Vec3d& v : piece->vertices)
                v.z() = (0.5 + 0.1 * std::sin(v.x() / (0.2 * t)) * std::cos(v.y() / (0.3 * t))) * t;
            piece->computeBound();
            saveSpatialMesh(cache(), piece);
            node->cutMeshes = {MeshRef{piece->id, piece->vertices.size()}};
            nodes.push_back(node);
        }
        PassRun run = this->run(nodes, o, RebuildSteps(), RebuildConcurrency{nodesAtOnce, 2, 0});
        cache().serializer->commitTransaction();
        // Timings differ from run to run.
        run.log.erase(std::remove_if(run.log.begin(), run.log.end(),
                                     [](const std::string& line) { return line.find("elapse") != std::string::npos; }),
                      run.log.end());
        expectNodeOrder(run.log, nodes);
        for (const Outcome& outcome : run.outcomes) {
            EXPECT_EQ(outcome.method, GeometryProcessMethod::ReconFromCuted) << outcome.id;
            EXPECT_GT(outcome.triangles, 0u);
        }
        if (nodesAtOnce == 1) {
            one = run;
            continue;
        }
        EXPECT_EQ(run.log, one.log);
        EXPECT_TRUE(run.outcomes == one.outcomes);
    }
}

TEST(RebuildConcurrency, HalfTheThreadsAsNodesAndHalfTheMemory) {
    const struct {
        unsigned threads;
        unsigned nodes, threadsPerNode;
    } cases[] = {{1, 1, 1}, {2, 1, 2}, {3, 1, 3}, {4, 2, 2}, {8, 4, 2}, {9, 4, 2}, {0, 1, 1}};
    for (const auto& c : cases) {
        const RebuildConcurrency r = rebuildConcurrency(c.threads, 24000);
        EXPECT_EQ(r.nodes, c.nodes) << c.threads;
        EXPECT_EQ(r.threadsPerNode, c.threadsPerNode) << c.threads;
        EXPECT_EQ(r.memoryBound, 12000u);
    }
    EXPECT_GT(reconPeakBytes(1000000), reconPeakBytes(1000));
}

// Reconstructions side by side stay under the object cache's limit, past which it would drop its
// in-memory copies (and the tile set would change); one always runs.
TEST(RebuildConcurrency, ReconstructionsAtOnceStayUnderTheCacheLimit) {
    const struct {
        uint64_t bound, limit, process, expected;
    } cases[] = {
        {12000, 0, 5000, 12000},   // no cache limit
        {12000, 8000, 5000, 3000},  // the room left under the limit
        {2000, 8000, 5000, 2000},   // the machine's bound is lower
        {12000, 8000, 8000, 1},     // at the limit: one at a time
        {12000, 8000, 9000, 1},     // past it
        {0, 8000, 5000, 3000},      // no machine bound
    };
    for (const auto& c : cases)
        EXPECT_EQ(boundUnderCacheLimit(c.bound, c.limit, c.process), c.expected)
            << c.bound << " " << c.limit << " " << c.process;
}

}  // namespace
}  // namespace PELK
