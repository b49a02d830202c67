// End-to-end runs of the vantrel executable on task files.
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <tuple>

#include <gtest/gtest.h>

#include "app/TaskFixture.h"
#include "progress/RepServer.h"
#include "support/TestSupport.h"

using namespace vantrel_test;
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

const std::set<std::string> kStages = {
    "globe", "input config", "import geometry:", "cachModel:", "cach Texture:", "opaqueIndex->addModel:",
    "alphaIndex->addModel:", "process alpha data:", "process opaque data:", "process gemetry data:",
    "process gpKeepCuted data:", "process gpReconFromCuted data:", "process gpReconFromChildren data:",
    "process texture data:", "process tpFromCuted data:", "process tpFromChildren data:", "processGeometry:",
    "processTexture:", "save b3dm:"};

class ProgramRun : public testing::Test {
protected:
    void SetUp() override { writeTerrainModel(dir.path()); }

    // Writes the task and runs the program on it, logging into a folder of its own.
    RunResult convert(const json& task, const std::string& name, const std::string& extra = "") {
        const fs::path file = dir / (name + ".json");
        writeFile(file, task.dump(2));
        logDir = dir / ("log-" + name);
        fs::create_directories(logDir);
        return runProgram("--task=" + shellQuoted(file.string()) + " --log_dir=" + shellQuoted(logDir.string()) +
                              " --taskserver=" + shellQuoted(extra.empty() ? unusedEndpoint() : extra),
                          dir.path());
    }

    TempDir dir{"run"};
    fs::path logDir;
};

// Rows of one table of the object cache: id -> JSON.
std::map<std::string, json> cacheTable(const fs::path& file, const std::string& table) {
    std::map<std::string, json> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        const std::string sql = "select id, json from \"" + table + "\"";
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
            while (sqlite3_step(statement) == SQLITE_ROW) {
                const char* id = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
                const char* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 1));
                rows[id ? id : ""] = json::parse(text ? text : "null", nullptr, false);
            }
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return rows;
}

TEST_F(ProgramRun, ExitCodesOfTheConfigurationSteps) {
    const json good = terrainTask(dir.path());
    json noFile = good;
    noFile["inputs"] = {{{"srs", "ENU:48.2,16.37"}}, {{"file", 7}}};
    json badSrs = good;
    badSrs["inputs"][0]["srs"] = "no such reference";
    json noFrame = good;  // OBJ inputs report no box, so no frame can be placed at them
    noFrame["index"].erase("srs");
    json noOutput = good;
    noOutput.erase("output");
    json notObject = good;
    notObject["inputs"] = json::array({42, "text", nullptr});
    json noSrs = good;
    noSrs["inputs"][0].erase("srs");
    json enuHeight = good;  // a height after latitude and longitude: no reference
    enuHeight["index"]["srs"] = "ENU:48.2,16.37,50";
    enuHeight["index"].erase("maxLevel");
    const std::string terrain = (dir / "terrain.obj").string();

    const struct {
        const char* name;
        json task;
        int code;
        std::string log;
        std::string absent;  // a reason the log must not give
    } cases[] = {
        {"nofile", noFile, 255, "at least one input"},
        {"badsrs", badSrs, 255,
         "at least one input is needed, and none could be used: the \"srs\" of inputs[0] (" + terrain +
             ") is unknown: \"no such reference\" is not a reference\n"},
        {"nosrs", noSrs, 255,
         "at least one input is needed, and none could be used: the \"srs\" of inputs[0] (" + terrain +
             ") is missing\n"},
        {"notobject", notObject, 255, "at least one input"},
        {"noframe", noFrame, 255, "indexConfig config failed"},
        {"enuheight", enuHeight, 255,
         "indexConfig config failed: the index's \"srs\" is unknown: \"ENU:48.2,16.37,50\" is not a reference "
         "(accepted: \"EPSG:n\", \"ENU:lat,lon\" (two numbers, no height), WKT or PROJ strings)",
         "\"minLevel\" and \"maxLevel\""},
        {"nooutput", noOutput, 255, "output config failed"},
        {"empty", json::object(), 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult r = convert(c.task, c.name);
        EXPECT_EQ(r.code, c.code) << r.output;
        if (!c.log.empty()) {
            EXPECT_NE(infoLog(logDir).find(c.log), std::string::npos) << infoLog(logDir);
        }
        if (!c.absent.empty()) {
            EXPECT_EQ(infoLog(logDir).find(c.absent), std::string::npos) << infoLog(logDir);
        }
        // The console's last line says the run failed, with the exit code and where the log is.
        const std::string last = "vantrel: the run failed with exit code " + std::to_string(c.code) +
                                 ", see the log in " + logDir.string() + "\n";
        EXPECT_EQ(r.output.substr(r.output.size() - std::min(r.output.size(), last.size())), last) << r.output;
        // Whose setting it is depends on the caller's environment (ctest sets its own).
        EXPECT_NE(infoLog(logDir).find("OpenMP threads wait: "), std::string::npos);
        EXPECT_FALSE(fs::exists(dir / "out" / "tileset.json"));
    }
}

// A complete run: exit 0, the task server sees rising progress and the final status 3, the tile set
// and the object cache are written. The same store then gives the trees back without importing.
TEST_F(ProgramRun, ConvertsAndReloadsTheTreesFromTheCache) {
    json task = terrainTask(dir.path());
    task["inputs"].push_back({{"file", (dir / "missing.obj").string()}, {"srs", "ENU:48.2,16.37"}});
    RepServer server;
    const RunResult r = convert(task, "first", server.endpoint());
    ASSERT_EQ(r.code, 0) << r.output;
    // The console's last line: the tiles written, the folder and the time the run took.
    size_t contents = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dir / "out"))
        contents += entry.path().extension() == ".b3dm";
    const std::string finished =
        "vantrel: finished: " + std::to_string(contents) + " tiles in " + (dir / "out").string() + ", in ";
    const size_t lastLine = r.output.rfind('\n', r.output.size() - 2) + 1;
    EXPECT_EQ(r.output.substr(lastLine, finished.size()), finished) << r.output;
    EXPECT_EQ(r.output.back(), '\n');
    // The time, then the count of the log's WARNING lines when there are any.
    const std::string rest = r.output.substr(lastLine + finished.size());
    const std::string took = rest.substr(0, std::min(rest.find(';'), rest.find('\n')));
    EXPECT_TRUE(took.size() > 2 && took.compare(took.size() - 2, 2, " s") == 0) << r.output;
    const std::string first = infoLog(logDir);
    EXPECT_NE(first.find("load model failed:" + (dir / "missing.obj").string()), std::string::npos);
    EXPECT_NE(first.find("] finished"), std::string::npos);

    ASSERT_TRUE(server.waitFor([](const RepServer::Messages& m) { return !m.empty() && isFinal(m.back().json); },
                               std::chrono::seconds(5)));
    const RepServer::Messages messages = server.messages();
    double percent = 0;
    for (size_t i = 0; i + 1 < messages.size(); ++i) {
        const json& m = messages[i].json;
        EXPECT_EQ(m["name"], "newtask");
        // A tick can fall between the root stage closing and the final status: no stage, status 3.
        if (!m.contains("stage")) {
            EXPECT_EQ(m["status"], 3) << m.dump();
            continue;
        }
        EXPECT_EQ(m["status"], 1);
        EXPECT_TRUE(kStages.count(m["stage"]["name"].get<std::string>())) << m.dump();
        const double now = m["progress"]["percent"];
        EXPECT_GE(now, percent);
        EXPECT_LE(now, 1.0);
        percent = now;
    }
    EXPECT_EQ(messages.back().json["status"], 3);

    const fs::path out = dir / "out";
    const json tileset = json::parse(readFile(out / "tileset.json"), nullptr, false);
    ASSERT_TRUE(tileset.is_object());
    EXPECT_EQ(tileset["asset"]["version"], "1.0");

    const fs::path cach = out / ".cach";
    const auto textures = cacheTable(cach, "texture");
    const auto objects = cacheTable(cach, "object");
    size_t models = 0;
    for (const auto& [id, record] : objects) models += record["t"] == "model";
    EXPECT_EQ(models, 1u);
    EXPECT_GE(objects.size(), 2u);
    EXPECT_GT(cacheTable(cach, "mesh").size(), 10u);
    const auto nodes = cacheTable(cach, "treenode");
    EXPECT_TRUE(nodes.count("o_0_0_0_0") && nodes.count("a_0_0_0_0"));
    std::set<int> methods;
    std::set<char> treesWithResults;
    const auto meshes = cacheTable(cach, "mesh");
    for (const auto& [id, record] : nodes) {
        methods.insert(record["gm"].get<int>());
        if (record["gm"] == 1) treesWithResults.insert(id[0]);
        if (record["gm"] != 0) {
            EXPECT_TRUE(meshes.count(record["g"].get<std::string>())) << id;
        }
        // A node that keeps its pieces names them, for reloads that leave its pass out.
        if (record["gm"] == 1) {
            ASSERT_TRUE(record.contains("k") && record["k"].is_array() && !record["k"].empty()) << id;
            for (const json& kept : record["k"]) EXPECT_TRUE(meshes.count(kept["id"].get<std::string>())) << id;
        }
    }
    // The input's two textures, and one baked texture per result.
    size_t results = 0;
    for (const auto& [id, record] : nodes) results += record["r"].is_array() ? record["r"].size() : 0;
    EXPECT_GT(results, 0u);
    EXPECT_EQ(textures.size(), 2u + results);
    // Kept pieces for nodes within the budget, rebuilt surfaces for nodes over it.
    EXPECT_EQ(methods, (std::set<int>{0, 1, 2}));
    EXPECT_EQ(treesWithResults, (std::set<char>{'a', 'o'}));

    // Reloading: no model is read, the node records come back the same (results are made anew).
    task["index"]["import"] = {{"skip", -1}};
    ASSERT_EQ(convert(task, "reload").code, 0);
    const std::string reload = infoLog(logDir);
    EXPECT_EQ(reload.find("load model"), std::string::npos);
    EXPECT_EQ(reload.find("addModelNode"), std::string::npos);
    const auto reloaded = cacheTable(cach, "treenode");
    ASSERT_EQ(reloaded.size(), nodes.size());
    for (const auto& [id, record] : nodes) {
        SCOPED_TRACE(id);
        ASSERT_TRUE(reloaded.count(id));
        json before = record, after = reloaded.at(id);
        EXPECT_EQ(before["g"].get<std::string>().empty(), after["g"].get<std::string>().empty());
        before.erase("g");
        after.erase("g");
        // Results are baked and pieces clipped anew: new ids, the same meshes.
        for (json* r : {&before["r"], &after["r"], &before["k"], &after["k"]})
            if (r->is_array())
                for (json& ref : *r) ref.erase("id");
        EXPECT_EQ(before, after);
    }
    for (const char* pass : {"geometry   count:", "texture   count:"}) {
        std::vector<std::string> a, b;
        for (const auto* log : {&first, &reload}) {
            auto& lines = log == &first ? a : b;
            for (size_t at = log->find(pass); at != std::string::npos; at = log->find(pass, at + 1))
                lines.push_back(log->substr(at, log->find('\n', at) - at));
        }
        EXPECT_EQ(a, b);
        EXPECT_EQ(a.size(), std::string(pass) == "geometry   count:" ? 6u : 4u);
    }
}

std::vector<std::string> linesWith(const std::string& log, const std::string& text) {
    std::vector<std::string> lines;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
        const size_t begin = log.rfind('\n', at) + 1;
        lines.push_back(log.substr(begin, log.find('\n', at) - begin));
    }
    return lines;
}

// A negative skip count leaves a pass out; a positive one works only the nodes after it, while the
// pass still counts them all. Skips keep the stored trees' work, so they apply to reloads.
TEST_F(ProgramRun, SkipCountsPerPass) {
    json task = terrainTask(dir.path());
    ASSERT_EQ(convert(task, "first").code, 0);
    task["index"]["import"] = {{"skip", -1}};
    task["index"]["opaque"] = {{"geometry", {{"skipGpCuted", -1}, {"skipGpReconCuted", 2}}},
                               {"texture", {{"skipTpCuted", -1}}}};
    ASSERT_EQ(convert(task, "skips").code, 0);
    const std::string log = infoLog(logDir);
    // Alpha runs all five passes, opaque three of them.
    EXPECT_EQ(linesWith(log, "collect tile  for generate  geometry   count:").size(), 5u);
    EXPECT_EQ(linesWith(log, "collect tile  for generate texture   count:").size(), 3u);
    std::vector<std::string> keep, counts;
    for (const auto& line : linesWith(log, "count:")) {
        if (line.find("method:gpKeepCuted") != std::string::npos) keep.push_back(line);
        if (line.find("method:gpReconFromCuted") != std::string::npos) counts.push_back(line);
    }
    EXPECT_EQ(keep.size(), 1u);
    ASSERT_EQ(counts.size(), 2u);  // alpha, then opaque
    const std::string n = counts[1].substr(counts[1].find("count:") + 6, counts[1].find(" method") -
                                                                              counts[1].find("count:") - 6);
    ASSERT_GE(std::stoi(n), 3);
    std::vector<std::string> worked;
    for (const auto& line : linesWith(log, " progress:"))
        if (line.find("geometry process :o_") != std::string::npos)
            worked.push_back(line.substr(line.find(" progress:") + 10));
    std::vector<std::string> expected;
    for (int k = 3; k <= std::stoi(n); ++k) expected.push_back(std::to_string(k) + "/" + n);
    EXPECT_EQ(worked, expected);
}

// Replaces one row's JSON in a table of the object cache.
bool setCacheRecord(const fs::path& file, const std::string& table, const std::string& id, const json& record) {
    sqlite3* db = nullptr;
    bool done = false;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        const std::string sql = "update \"" + table + "\" set json = ? where id = ?";
        const std::string text = record.dump();
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
            sqlite3_bind_text(statement, 1, text.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(statement, 2, id.c_str(), -1, SQLITE_TRANSIENT);
            done = sqlite3_step(statement) == SQLITE_DONE && sqlite3_changes(db) == 1;
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return done;
}

// A reload keeps what the stored trees hold for the nodes a skip leaves out. A node the stored run
// never worked (it stopped before the node) has nothing to keep: that skip is refused, naming the
// pass, before any pass runs; the pass run in full works the node.
TEST_F(ProgramRun, ReloadSkipsNeedTheNodesStoredResults) {
    json task = terrainTask(dir.path());
    ASSERT_EQ(convert(task, "first").code, 0);
    const fs::path cach = dir / "out" / ".cach";
    std::string id;
    json record;
    for (const auto& [key, value] : cacheTable(cach, "treenode"))
        if (key[0] == 'o' && value["gm"] == 2) std::tie(id, record) = std::tie(key, value);
    ASSERT_FALSE(id.empty());
    record["gm"] = 0;
    record["g"] = "";
    record["r"] = nullptr;
    record["tm"] = 0;
    record.erase("k");
    ASSERT_TRUE(setCacheRecord(cach, "treenode", id, record));
    const std::string tiles = readFile(dir / "out" / "tileset.json");

    task["index"]["import"] = {{"skip", -1}};
    for (const int skip : {-1, 1000}) {
        SCOPED_TRACE(skip);
        task["index"]["opaque"] = {{"geometry", {{"skipGpReconCuted", skip}}}};
        const RunResult refused = convert(task, "refused");
        EXPECT_NE(refused.code, 0);
        const std::string log = infoLog(logDir);
        EXPECT_NE(log.find("pass skip refused: index.opaque.geometry.skipGpReconCuted = " + std::to_string(skip) +
                           " leaves out nodes of the gpReconFromCuted pass that the reloaded trees hold no result "
                           "for (1, first " + id + ")"),
                  std::string::npos)
            << log;
        EXPECT_EQ(log.find("collect tile"), std::string::npos);
        EXPECT_EQ(readFile(dir / "out" / "tileset.json"), tiles);
    }
    task["index"]["opaque"] = {{"geometry", {{"skipGpCuted", -1}}}};
    ASSERT_EQ(convert(task, "worked").code, 0);
    EXPECT_EQ(cacheTable(cach, "treenode").at(id)["gm"], 2);
}

// Tile-set files by name, the object cache and the lock file left out.
std::map<std::string, std::string> tileFiles(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && name != ".cach" && name != ".vantrel.lock")
            files[fs::relative(entry.path(), folder).string()] = readFile(entry.path());
    }
    return files;
}

// Reruns that read the inputs afresh keep the object cache at one run's records: the counts of
// every table and the file's size stay where the first run left them. The trees the last run
// stored still convert to the same tile set without importing.
TEST_F(ProgramRun, RerunsKeepTheCacheAtOneRunsRecords) {
    writeTerrainModel(dir.path(), 30);
    const json task = terrainTask(dir.path());
    const fs::path cach = dir / "out" / ".cach";
    const std::vector<std::string> tables = {"texture", "object", "mesh", "treenode"};
    std::map<std::string, size_t> firstCounts;
    uintmax_t firstSize = 0;
    for (int run = 1; run <= 4; ++run) {
        SCOPED_TRACE(run);
        ASSERT_EQ(convert(task, "rerun" + std::to_string(run)).code, 0);
        std::map<std::string, size_t> counts;
        for (const std::string& table : tables) counts[table] = cacheTable(cach, table).size();
        const uintmax_t size = fs::file_size(cach);
        if (run == 1) {
            firstCounts = counts;
            firstSize = size;
            EXPECT_GT(counts["mesh"], 0u);
            continue;
        }
        EXPECT_EQ(counts, firstCounts);
        EXPECT_LE(size, firstSize + firstSize / 10);
    }
    const auto fresh = tileFiles(dir / "out");

    json reload = task;
    reload["index"]["import"] = {{"skip", -1}};
    ASSERT_EQ(convert(reload, "reload").code, 0);
    EXPECT_EQ(infoLog(logDir).find("addModelNode"), std::string::npos);
    // The same tiles and index; texels may differ, as the source textures come back from the
    // cache's encoded copies.
    const auto reloaded = tileFiles(dir / "out");
    ASSERT_EQ(reloaded.size(), fresh.size());
    for (auto a = fresh.begin(), b = reloaded.begin(); a != fresh.end(); ++a, ++b) EXPECT_EQ(a->first, b->first);
    EXPECT_EQ(reloaded.at("tileset.json"), fresh.at("tileset.json"));
}

// Reloads work the trees again and give their nodes new results: the records of the results they
// replace go, so the object cache stays at the records and size of the run that read the inputs.
// Each reload reads what the one before it left and writes the same tiles.
TEST_F(ProgramRun, ReloadsKeepTheCacheAtOneRunsRecords) {
    writeTerrainModel(dir.path(), 30);
    json task = terrainTask(dir.path());
    const fs::path cach = dir / "out" / ".cach";
    const auto counts = [&] {
        std::map<std::string, size_t> rows;
        for (const char* table : {"texture", "object", "mesh", "treenode"}) rows[table] = cacheTable(cach, table).size();
        return rows;
    };
    ASSERT_EQ(convert(task, "read").code, 0);
    const auto firstCounts = counts();
    const uintmax_t firstSize = fs::file_size(cach);
    ASSERT_GT(firstCounts.at("mesh"), 0u);

    task["index"]["import"] = {{"skip", -1}};
    std::map<std::string, std::string> firstReload;
    for (int run = 1; run <= 3; ++run) {
        SCOPED_TRACE(run);
        ASSERT_EQ(convert(task, "reload" + std::to_string(run)).code, 0);
        EXPECT_EQ(counts(), firstCounts);
        EXPECT_LE(fs::file_size(cach), firstSize + firstSize / 10);
        const auto tiles = tileFiles(dir / "out");
        if (run == 1)
            firstReload = tiles;
        else
            EXPECT_TRUE(tiles == firstReload);
    }
    EXPECT_GT(firstReload.size(), 2u);
}

// An output path of 1110 characters (valid here; the reconstruction's temporary files were once
// refused beyond about a thousand, and the nodes kept their pieces) rebuilds the coarse nodes.
TEST_F(ProgramRun, LongOutputPathStillRebuilds) {
    fs::path folder = dir.path();
    while (folder.string().size() + 1 + 200 < 1110) folder /= std::string(200, 'd');
    folder /= std::string(1110 - folder.string().size() - 1, 'e');
    json task = terrainTask(dir.path());
    task["output"]["path"] = folder.string();
    task["cach"]["enable"] = false;
    const RunResult r = convert(task, "long");
    EXPECT_EQ(r.code, 0) << r.output;
    const std::string log = infoLog(logDir);
    EXPECT_GE(linesWith(log, "surface recon elapse time:").size(), 3u);
    EXPECT_EQ(log.find("surfaceRecon  failed"), std::string::npos);
    EXPECT_TRUE(fs::exists(folder / "tileset.json"));
}

// A tile set in which a node lost its triangles is not published. A reload that works no pass
// builds the tiles from the cached results; those of a node above the leaves are gone from the
// cache, so its tile would have no content. The run names the node, ends -1 and leaves the earlier
// tile set as it was.
TEST_F(ProgramRun, ATileSetThatLostTrianglesIsNotPublished) {
    const json task = terrainTask(dir.path());
    ASSERT_EQ(convert(task, "read").code, 0);
    const auto earlier = tileFiles(dir / "out");

    const fs::path cach = dir / "out" / ".cach";
    std::string node;
    std::vector<std::string> results;
    for (const auto& [id, record] : cacheTable(cach, "treenode"))
        if (id.rfind("o_", 0) == 0 && record["gm"] != 0 && !record["cc"].empty() && !record["r"].empty()) {
            node = id;
            results.clear();
            for (const json& ref : record["r"]) results.push_back(ref["id"].get<std::string>());
        }
    ASSERT_FALSE(node.empty());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(cach.c_str(), &db), SQLITE_OK);
    for (const std::string& result : results) {
        const std::string sql = "delete from \"mesh\" where id = '" + result + "'";
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        EXPECT_EQ(sqlite3_changes(db), 1);
    }
    sqlite3_close(db);

    json reload = task;
    const json none = {{"geometry", {{"skipGpCuted", -1}, {"skipGpReconCuted", -1}, {"skipGpReconChildren", -1}}},
                       {"texture", {{"skipTpCuted", -1}, {"skipTpChildren", -1}}}};
    reload["index"]["import"] = {{"skip", -1}};
    reload["index"]["opaque"] = none;
    reload["index"]["alpha"] = none;
    const RunResult r = convert(reload, "reload");
    EXPECT_EQ(r.code, 255) << r.output;
    const std::string named = "tile set check: node " + node + ": its finest tile";
    EXPECT_NE(r.output.find(named), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("holds no area in its cube, " + std::to_string(results.size()) + " of its meshes not read"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(infoLog(logDir).find("] finished"), std::string::npos);
    EXPECT_TRUE(tileFiles(dir / "out") == earlier);
}

// A tree in which a cut below the top level lost a node's pieces is not published: a reload of the
// cached trees (no input is read, so only the levels are compared) names the node above it, ends
// -1 and leaves the earlier tile set as it was.
TEST_F(ProgramRun, ATreeThatLostPiecesBelowTheTopLevelIsNotPublished) {
    const json task = terrainTask(dir.path());
    ASSERT_EQ(convert(task, "read").code, 0);
    const auto earlier = tileFiles(dir / "out");

    // The leaf below the top level with the most piece vertices loses its pieces.
    const fs::path cach = dir / "out" / ".cach";
    std::string node;
    json lost;
    uint64_t most = 0;
    for (const auto& [id, record] : cacheTable(cach, "treenode")) {
        uint64_t vertices = 0;
        if (id.rfind("o_", 0) == 0 && id.rfind("o_17_", 0) != 0 && record["c"].is_array() &&
            record["cc"].is_null())
            for (const json& ref : record["c"]) vertices += ref["vertexCount"].get<uint64_t>();
        if (vertices > most) {
            most = vertices;
            node = id;
            lost = record;
        }
    }
    ASSERT_FALSE(node.empty());
    lost["c"] = nullptr;
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(cach.c_str(), &db), SQLITE_OK);
    const std::string sql = "update \"treenode\" set json = '" + lost.dump() + "' where id = '" + node + "'";
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_changes(db), 1);
    sqlite3_close(db);
    // Its parent: one level up, coordinates halved downwards.
    int level = 0, x = 0, y = 0, z = 0;
    ASSERT_EQ(std::sscanf(node.c_str(), "o_%d_%d_%d_%d", &level, &x, &y, &z), 4);
    const std::string parent = "o_" + std::to_string(level - 1) + "_" + std::to_string(x >> 1) + "_" +
                               std::to_string(y >> 1) + "_" + std::to_string(z >> 1);

    json reload = task;
    reload["index"]["import"] = {{"skip", -1}};
    const RunResult r = convert(reload, "reload");
    EXPECT_EQ(r.code, 255) << r.output;
    const std::string log = infoLog(logDir);
    EXPECT_NE(log.find("level check: node " + parent + " holds area "), std::string::npos) << log;
    EXPECT_NE(log.find("level check failed for 1 of "), std::string::npos);
    EXPECT_EQ(log.find("] finished"), std::string::npos);
    EXPECT_TRUE(tileFiles(dir / "out") == earlier);
}

// A tile set that cannot be written ends the run with an ERROR line, exit code -1 and status 2.
TEST_F(ProgramRun, AFailedSaveEndsStopped) {
    fs::create_directories(dir / "out" / "tileset.json");
    RepServer server;
    const RunResult r = convert(terrainTask(dir.path()), "blocked", server.endpoint());
    EXPECT_EQ(r.code, 255) << r.output;
    EXPECT_NE(infoLog(logDir).find("save b3dm failed"), std::string::npos);
    EXPECT_NE(readFile(logDir / "vantrel.ERROR").find("save b3dm failed"), std::string::npos);
    EXPECT_EQ(infoLog(logDir).find("] finished"), std::string::npos);
    ASSERT_TRUE(server.waitFor([](const RepServer::Messages& m) { return !m.empty() && isFinal(m.back().json); },
                               std::chrono::seconds(5)));
    EXPECT_EQ(server.messages().back().json["status"], 2);
}

}  // namespace
