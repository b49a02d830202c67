// The pass driver in the test process: method names, pass order and skips, model caching, and the
// stage tree of a whole run as a task server sees it.
#include <sqlite3.h>

#include <algorithm>
#include <set>

#include "app/CachModel.h"
#include "app/Flags.h"
#include "app/ProcessData.h"
#include "app/RunTask.h"
#include "app/TaskFixture.h"
#include "support/LogCapture.h"
#include "core/Model.h"
#include "input/ModelInput.h"
#include "progress/RepServer.h"
#include "spatial/NodeMethods.h"
#include "spatial/tiling/TilingFixture.h"

namespace PELK {
namespace {

using vantrel_test::LogCapture;
using json = nlohmann::json;

// Codes 0 to 3 have their own name in each pass's list, and any other code, 4 or -1 here, falls
// back to the UnProcess names; geometry codes 0 and 3 also differ in texture, where 3 has no
// method of its own.
TEST(MethodNames, EveryCode) {
    const struct {
        int32_t code;
        const char* geometry;
        const char* texture;
    } cases[] = {{0, "gpUnProcess", "tpUnProcess"},       {1, "gpKeepCuted", "tpFromCuted"},
                 {2, "gpReconFromCuted", "tpFromChildren"}, {3, "gpReconFromChildren", "tpUnProcess"},
                 {4, "gpUnProcess", "tpUnProcess"},        {-1, "gpUnProcess", "tpUnProcess"}};
    for (const auto& c : cases) {
        EXPECT_STREQ(geometryProcessMethodName(c.code), c.geometry) << c.code;
        EXPECT_STREQ(textureProcessMethodName(c.code), c.texture) << c.code;
    }
}

// Log lines that contain `text`, in order.
std::vector<std::string> lines(LogCapture& log, const std::string& text) {
    std::vector<std::string> out;
    for (const auto& line : log.lines())
        if (line.text.find(text) != std::string::npos) out.push_back(line.text);
    return out;
}

// Every config uses maxVertexCount 1000 and writes into the fixture's folder; the index is built
// with true, as the import benchmark builds its opaqueIndex, and with no spatial reference,
// sharing the fixture's cache, which the base class has set up before this member is made.
class PassDriver : public CacheFixture {
protected:
    IndexConfig config(int32_t minLevel, int32_t maxLevel) const {
        IndexConfig c;
        c.minLevel = minLevel;
        c.maxLevel = maxLevel;
        c.maxVertexCount = 1000;
        c.outputDir = dir.str() + "/";
        return c;
    }
    bool stored(const std::string& nodeId) {
        json record;
        std::string blob;
        // Only whether the store holds a "treenode" record under the node's id counts; the record
        // and blob read are dropped.
        return store().read(nodeId, "treenode", record, blob);
    }

    SpatialIndex index{cache(), nullptr, true};
};

// skip = 3 on a pass of five nodes: the 4th and 5th are worked and stored, counted out of five.
TEST_F(PassDriver, SkipLeavesTheFirstNodesUntouched) {
    // A level-15 node split into its eight level-16 children, so config(16, 16) puts exactly the
    // children into the pass.
    auto top = std::make_shared<SpatialIndexNode>(&index, 0, 0, 0, 15);
    top->split();
    // Only these five children get a stored piece, so the pass collects five nodes and the other
    // three never appear in it.
    for (int i : {0, 2, 3, 5, 7}) top->children[i]->cutMeshes = {storedPieceIn(*top->children[i], 4, nullptr)};

    LogCapture log;
    // Pass 1 (gpKeepCuted) with skip 3: the first three collected nodes, children 0, 2 and 3, are
    // counted but neither worked nor stored.
    ASSERT_TRUE(processGeometry(top, config(16, 16), 1, 3, cache()));
    EXPECT_EQ(lines(log, "collect tile  for generate  geometry   count:5 method:gpKeepCuted").size(), 1u);
    const auto worked = lines(log, " progress:");
    // Worked nodes keep their place in the full count: children 5 and 7 are 4/5 and 5/5, not 1/2
    // and 2/2.
    ASSERT_EQ(worked.size(), 2u);
    EXPECT_EQ(worked[0], "geometry process :" + top->children[5]->id + " method:gpKeepCuted progress:4/5");
    EXPECT_EQ(worked[1], "geometry process :" + top->children[7]->id + " method:gpKeepCuted progress:5/5");
    for (int i : {0, 2, 3}) {
        EXPECT_TRUE(top->children[i]->resultId.empty());
        EXPECT_FALSE(stored(top->children[i]->id));
    }
    for (int i : {5, 7}) {
        EXPECT_EQ(top->children[i]->geometryMethod, GeometryProcessMethod::KeepCuted);
        EXPECT_TRUE(stored(top->children[i]->id));
    }
}

// Nodes of levels 14, 12 and 14 collected in that order are worked 14, 14, 12; a pass with
// nothing to do logs its count; a negative skip leaves the pass out without a line.
TEST_F(PassDriver, DeepestLevelFirstAndEmptyOrSkippedPasses) {
    // Level 11 here, so its children are level 12 and the two chains below children 0 and 2 end at
    // level 14.
    auto top = std::make_shared<SpatialIndexNode>(&index, 0, 0, 0, 11);
    top->split();
    auto chain = [](const std::shared_ptr<SpatialIndexNode>& from) {
        from->split();
        from->children[0]->split();
        return from->children[0]->children[0];
    };
    const auto first = chain(top->children[0]);
    const auto middle = top->children[1];
    const auto last = chain(top->children[2]);
    // All three get one piece entry so the geometry pass collects them; the collection order is
    // first, middle, last.
    for (const auto& node : {first, middle, last}) node->cutMeshes = {{"ffffffffffffffffffffffffffffffff", 10}};

    LogCapture log;
    // Each worked node logs a start line without method, then its progress line; progress runs
    // over the deepest level first (first, last at 14) and keeps collection order within a level,
    // so middle at 12 comes third.
    processGeometry(top, config(12, 14), 1, 0, cache());
    EXPECT_EQ(lines(log, "geometry process :"),
              (std::vector<std::string>{"geometry process :" + first->id,
                                        "geometry process :" + first->id + " method:gpUnProcess progress:1/3",
                                        "geometry process :" + last->id,
                                        "geometry process :" + last->id + " method:gpUnProcess progress:2/3",
                                        "geometry process :" + middle->id,
                                        "geometry process :" + middle->id + " method:gpUnProcess progress:3/3"}));
    EXPECT_TRUE(stored(middle->id));  // stored although its method failed

    LogCapture quiet;
    // Pass 3 finds nothing to collect and still logs count:0 with its method; the two calls with
    // skip -1 log nothing at all.
    processGeometry(top, config(12, 14), 3, 0, cache());
    processGeometry(top, config(12, 14), 1, -1, cache());
    processTexture(top, config(12, 14), 1, -1, cache());
    EXPECT_EQ(lines(quiet, "collect tile"),
              (std::vector<std::string>{"collect tile  for generate  geometry   count:0 method:gpReconFromChildren"}));
    EXPECT_TRUE(lines(quiet, "process :").empty());
}

TEST_F(PassDriver, TexturePassStoresEveryListedNode) {
    auto top = std::make_shared<SpatialIndexNode>(&index, 0, 0, 0, 15);
    top->split();
    // Only children 1 and 4 have a geometry method, KeepCuted and ReconFromChildren.
    top->children[1]->geometryMethod = GeometryProcessMethod::KeepCuted;
    top->children[4]->geometryMethod = GeometryProcessMethod::ReconFromChildren;
    LogCapture log;
    // Texture pass 1 works child 1 only and pass 2 works child 4 only, each as 1/1, so which
    // texture pass takes a node follows its geometry method.
    processTexture(top, config(16, 16), 1, 0, cache());
    processTexture(top, config(16, 16), 2, 0, cache());
    EXPECT_EQ(lines(log, " progress:"),
              (std::vector<std::string>{"texture process:" + top->children[1]->id + " method:tpUnProcess progress:1/1",
                                        "texture process:" + top->children[4]->id +
                                            " method:tpUnProcess progress:1/1"}));
    EXPECT_TRUE(stored(top->children[1]->id));
    EXPECT_TRUE(stored(top->children[4]->id));
    // A null root makes processData fail at once rather than run any pass.
    EXPECT_FALSE(processData(nullptr, config(16, 16), ProcessSkips(), cache()));
}

// Rows of the store's "object" table in the order they were written.
std::vector<std::pair<std::string, json>> objectRows(const std::filesystem::path& file) {
    std::vector<std::pair<std::string, json>> rows;
    sqlite3* db = nullptr;
    // Open and prepare results go unchecked: a failed prepare leaves statement null, the loop adds
    // nothing and an empty vector comes back; sqlite3_finalize accepts null.
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "select id, json from \"object\" order by rowid", -1, &statement, nullptr);
    while (statement && sqlite3_step(statement) == SQLITE_ROW)
        rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)),
                          json::parse(reinterpret_cast<const char*>(sqlite3_column_text(statement, 1))));
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

TEST_F(PassDriver, CachModelStoresNewTexturesAndTheNodeTreeBottomUp) {
    Model model;
    model.path = "models/block.obj";
    auto known = std::make_shared<Texture>();
    // A texture that already carries an id counts as stored and is not written again.
    known->id = "0123456789abcdef0123456789abcdef";
    unsigned char grey[4] = {1, 2, 3, 4};
    known->setData(grey, 2, 2, 1, false);
    // Without an id, cachModel gives this one a 32-character id and stores it.
    auto fresh = std::make_shared<Texture>();
    fresh->setData(grey, 2, 2, 1, false);
    model.textures = {known, fresh};
    model.root = std::make_shared<ModelNode>();
    model.root->name = "root";
    // Tree of four nodes: root with children a and b, and leaf a1 below a.
    for (const char* name : {"a", "b"}) {
        auto child = std::make_shared<ModelNode>();
        child->name = name;
        model.root->children.push_back(child);
    }
    auto leaf = std::make_shared<ModelNode>();
    leaf->name = "a1";
    model.root->children.front()->children.push_back(leaf);

    cachModel(model, cache());
    EXPECT_EQ(known->id, "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(fresh->id.size(), 32u);
    json record;
    std::string blob;
    EXPECT_FALSE(store().read(known->id, "texture", record, blob));
    EXPECT_TRUE(store().read(fresh->id, "texture", record, blob));

    const auto rows = objectRows(dir / ".cach");
    // Four node rows plus one model row; textures go to the "texture" table, not this one.
    ASSERT_EQ(rows.size(), 5u);
    // Children are written before their parents (a1, a, b, root), so a parent's record can list
    // ids that already exist.
    const std::vector<std::string> order = {leaf->id, model.root->children.front()->id,
                                            model.root->children.back()->id, model.root->id};
    for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(rows[i].first, order[i]);
    // A node record lists its children's ids under "c", in child order.
    EXPECT_EQ(rows[1].second["c"], json::array({leaf->id}));
    EXPECT_EQ(rows[3].second["c"], json::array({model.root->children.front()->id, model.root->children.back()->id}));
    EXPECT_EQ(rows[3].second["t"], "node");
    // No file of the model is there to record.
    EXPECT_EQ(rows[4].second,
              (json{{"c", {model.root->id}}, {"f", json::array()}, {"n", "models/block.obj"}, {"t", "model"}}));
}

// The whole run in this process, reporting every 2 ms: the stages the server sees belong to the
// stage tree, the progress never falls and the run ends with status 3.
TEST(RunTask, StageTreeReachesTheTaskServer) {
    vantrel_test::TempDir dir("runtask");
    vantrel_test::writeTerrainModel(dir.path(), 40);
    // As read from a file: non-negative numbers are unsigned.
    json task = json::parse(vantrel_test::terrainTask(dir.path()).dump());
    installModelInputs();

    vantrel_test::RepServer server;
    // Status reports go to the local server; runTask sends one every 2 ms, as passed on the next
    // line.
    FLAGS_taskserver = server.endpoint();
    ASSERT_EQ(runTask(task, std::chrono::milliseconds(2)), 0);
    // The final status may arrive after runTask returns, so the test waits up to five seconds for
    // it.
    ASSERT_TRUE(server.waitFor(
        [](const vantrel_test::RepServer::Messages& m) { return !m.empty() && vantrel_test::isFinal(m.back().json); },
        std::chrono::seconds(5)));

    // The names a status may carry as its stage; any other name fails the check below.
    const std::set<std::string> tree = {
        "globe", "input config", "import geometry:", "cachModel:", "cach Texture:", "opaqueIndex->addModel:",
        "alphaIndex->addModel:", "process alpha data:", "process opaque data:", "process gemetry data:",
        "process gpKeepCuted data:", "process gpReconFromCuted data:", "process gpReconFromChildren data:",
        "process texture data:", "process tpFromCuted data:", "process tpFromChildren data:", "processGeometry:",
        "processTexture:", "save b3dm:"};
    const auto messages = server.messages();
    std::set<std::string> seen;
    double percent = 0;
    for (size_t i = 0; i + 1 < messages.size(); ++i) {
        const json& m = messages[i].json;
        // Statuses sent while no stage is open (before "globe" or after it closed) carry neither.
        if (!m.contains("stage") || !m.contains("progress")) continue;
        const std::string stage = m["stage"]["name"];
        EXPECT_TRUE(tree.count(stage)) << stage;
        seen.insert(stage);
        // Percent starts at 0 and must never fall from one status to the next, whatever stage is
        // open.
        EXPECT_GE(m["progress"]["percent"].get<double>(), percent) << stage;
        percent = m["progress"]["percent"];
    }
    // Progress is a fraction: it never goes above 1.0.
    EXPECT_LE(percent, 1.0);
    // Statuses are samples: which stages they catch depends on the machine's load, so only their
    // presence is required here.
    EXPECT_FALSE(seen.empty());
    // Status 3 is the final status of a run that ended well.
    EXPECT_EQ(messages.back().json["status"], 3);
}

}  // namespace
}  // namespace PELK
