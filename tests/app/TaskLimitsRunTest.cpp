// Whole runs on task values and inputs that used to crash the program or keep it running: each
// now ends with its documented exit code and message.
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "app/TaskFixture.h"
#include "progress/RepServer.h"
#include "support/TestSupport.h"

using namespace vantrel_test;
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

class TaskLimitsRun : public testing::Test {
protected:
    // A 200-triangle terrain (and a 2-triangle canopy) under a task of levels 17 to 19.
    void SetUp() override { writeTerrainModel(dir.path(), 11); }

    RunResult convert(const json& task, const std::string& name) {
        const fs::path file = dir / (name + ".json");
        writeFile(file, task.dump(2));
        logDir = dir / ("log-" + name);
        fs::create_directories(logDir);
        return runProgram("--task=" + shellQuoted(file.string()) + " --log_dir=" + shellQuoted(logDir.string()) +
                              " --taskserver=" + shellQuoted(unusedEndpoint()),
                          dir.path());
    }

    // The terrain's first vertex (a corner, used by two triangles) moved to (v, v, v).
    fs::path floaterModel(const std::string& v) {
        std::ifstream in(dir / "terrain.obj");
        std::ostringstream out;
        std::string line;
        bool moved = false;
        while (std::getline(in, line)) {
            if (!moved && line.rfind("v ", 0) == 0) {
                line = "v " + v + " " + v + " " + v;
                moved = true;
            }
            out << line << '\n';
        }
        const fs::path file = dir / ("floater" + v + ".obj");
        writeFile(file, out.str());
        return file;
    }

    TempDir dir{"limits"};
    fs::path logDir;
};

// Values out of range end the run at start with exit 1 and an ERROR naming key, value and range;
// nothing is written.
TEST_F(TaskLimitsRun, ValuesOutOfRangeAreRefusedAtStart) {
    const struct {
        const char* patch;
        const char* line;
    } cases[] = {
        {R"({"index":{"pixelSize":2147483647}})", "index.pixelSize = 2147483647 (accepted 16..2048)"},
        {R"({"index":{"pixelSize":16384}})", "index.pixelSize = 16384 (accepted 16..2048)"},
        {R"({"index":{"pixelSize":65536}})", "index.pixelSize = 65536"},
        {R"({"index":{"pixelSize":100000}})", "index.pixelSize = 100000"},
        {R"({"index":{"pixelSize":-1}})", "index.pixelSize = -1"},
        {R"({"index":{"pixelSize":0}})", "index.pixelSize = 0"},
        {R"({"index":{"maxTextureSize":0}})", "index.maxTextureSize = 0 (accepted 1..4096)"},
        {R"({"index":{"maxVertexCount":0}})", "index.maxVertexCount = 0"},
        {R"({"index":{"minLevel":19,"maxLevel":17}})", "index.minLevel = 19 is above index.maxLevel = 17"},
        {R"({"3dtiles":{"jpegQuality":0}})", "3dtiles.jpegQuality = 0 (accepted 1..100)"},
        {R"({"3dtiles":{"jpegQuality":1000}})", "3dtiles.jpegQuality = 1000"},
        {R"({"inputs":[{"maxLevel":-1}]})", "inputs[0].maxLevel = -1 (accepted 0..30)"},
        {R"({"inputs":[{"maxLevel":40}]})", "inputs[0].maxLevel = 40"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.patch);
        json task = terrainTask(dir.path());
        json patch = json::parse(c.patch);
        if (patch.contains("inputs")) {
            task["inputs"][0].merge_patch(patch["inputs"][0]);
            patch.erase("inputs");
        }
        task.merge_patch(patch);
        const RunResult r = convert(task, "refused" + std::to_string(n++));
        EXPECT_EQ(r.code, 1) << r.output;
        const std::string log = infoLog(logDir);
        EXPECT_NE(log.find("] task value refused: " + std::string(c.line)), std::string::npos) << log;
        EXPECT_FALSE(fs::exists(dir / "out"));
    }
}

// A far vertex (a floater, or another reference's coordinates) would make insertion create cubes
// by the million: its triangles are dropped with a WARNING naming the input and the run converts
// the rest.
TEST_F(TaskLimitsRun, FarVerticesAreDroppedBeforeInsertion) {
    for (const char* far : {"1e6", "1e7", "1e30"}) {
        SCOPED_TRACE(far);
        json task = terrainTask(dir.path());
        const fs::path model = floaterModel(far);
        task["inputs"][0]["file"] = model.string();
        task["output"]["path"] = (dir / ("out" + std::string(far))).string();
        const RunResult r = convert(task, std::string("far") + far);
        EXPECT_EQ(r.code, 0) << r.output;
        const std::string log = infoLog(logDir);
        EXPECT_NE(log.find("input " + model.string() + ": 2 triangles of mesh"), std::string::npos) << log;
        EXPECT_NE(log.find("dropped, each overlapping more than 64 level-17 cubes"), std::string::npos);
        const fs::path out = dir / ("out" + std::string(far));
        EXPECT_TRUE(fs::exists(out / "tileset.json"));
        // The far triangles alone made thousands of tiles.
        size_t tiles = 0;
        for (const auto& entry : fs::recursive_directory_iterator(out)) tiles += entry.path().extension() == ".b3dm";
        EXPECT_LT(tiles, 100u);
    }
}

// The deepest levels the task allows, with the smallest vertex budget, make a bounded tree; a
// value the run changes is named in a WARNING.
TEST_F(TaskLimitsRun, DeepLevelsAndChangedValuesEnd) {
    json task = terrainTask(dir.path());
    task["inputs"][0]["maxLevel"] = 30;
    task["index"]["maxLevel"] = 30;
    task["index"]["maxVertexCount"] = 64;
    task["index"]["maxTextureSize"] = 1;
    const RunResult r = convert(task, "deep");
    EXPECT_EQ(r.code, 0) << r.output;
    const std::string log = infoLog(logDir);
    EXPECT_NE(log.find("index.maxTextureSize = 1 is below index.pixelSize = 64"), std::string::npos);
    EXPECT_NE(log.find("node split: further lines of this kind are counted"), std::string::npos);
    EXPECT_NE(log.find("more lines not shown"), std::string::npos);
    EXPECT_TRUE(fs::exists(dir / "out" / "tileset.json"));
}

}  // namespace

namespace {

// An input without maxLevel (18) under an index minLevel of 19 without maxLevel (the input gives no
// box, so the index is placed from the given values): its nodes split down to minLevel, as the
// WARNING says, and the run converts.
TEST_F(TaskLimitsRun, InputsShallowerThanMinLevelSplitDownToIt) {
    json task = terrainTask(dir.path());
    task["index"]["minLevel"] = 19;
    task["index"].erase("maxLevel");
    task["inputs"][0].erase("maxLevel");
    const RunResult r = convert(task, "shallow");
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_NE(r.output.find("its nodes split no deeper than level 19"), std::string::npos) << r.output;
    EXPECT_TRUE(fs::exists(dir / "out" / "tileset.json"));
}

// An output folder reached through a link, or one that is itself a link (a folder on another disk),
// gets the tile set and the object cache.
TEST_F(TaskLimitsRun, OutputFoldersBehindLinksConvert) {
    const fs::path disk = dir / "disk";
    fs::create_directories(disk / "out");
    fs::create_symlink(disk, dir / "plink");
    fs::create_symlink(disk / "out", dir / "outlink");
    const struct {
        const char* name;
        fs::path output;
        fs::path real;
    } cases[] = {
        {"a link among the folders above", dir / "plink" / "sub", disk / "sub"},
        {"the folder itself a link", dir / "outlink", disk / "out"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json task = terrainTask(dir.path());
        task["output"]["path"] = c.output.string();
        const RunResult r = convert(task, "linked");
        EXPECT_EQ(r.code, 0) << r.output;
        EXPECT_TRUE(fs::is_regular_file(c.real / "tileset.json"));
        EXPECT_TRUE(fs::is_regular_file(c.real / ".cach"));
    }
    EXPECT_TRUE(fs::is_symlink(dir / "plink") && fs::is_symlink(dir / "outlink"));
}

}  // namespace
