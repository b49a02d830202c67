// What a whole run shows on the console (standard error): the warnings about the task, the progress
// and the last line.
#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/TaskFixture.h"
#include "support/TestSupport.h"

using namespace vantrel_test;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// glog's WARNING lines ("W20261214 17:12:45.735931 23262 File.cpp:81] text"), by their text.
std::vector<std::string> warningTexts(const std::string& text) {
    std::vector<std::string> found;
    for (const std::string& line : linesOf(text)) {
        const size_t end = line.find("] ");
        if (line.size() > 1 && line[0] == 'W' && std::isdigit(static_cast<unsigned char>(line[1])) &&
            end != std::string::npos)
            found.push_back(line.substr(end + 2));
    }
    return found;
}

class ConsoleRun : public ::testing::Test {
protected:
    void SetUp() override { writeTerrainModel(dir.path(), 16); }

    RunResult convert(const json& task, const std::string& name) {
        logDir = dir / ("log-" + name);
        fs::create_directories(logDir);
        writeFile(dir / (name + ".json"), task.dump(1));
        return runProgram("--task=" + shellQuoted((dir / (name + ".json")).string()) +
                              " --log_dir=" + shellQuoted(logDir.string()),
                          dir.path());
    }

    TempDir dir{"consolerun"};
    fs::path logDir;
};

}  // namespace

// WARNING lines about the task reach the console as ERROR lines do: unknown keys, changed values and
// an input that lies far from the index frame's origin. The last line counts the log's WARNING lines.
TEST_F(ConsoleRun, TaskWarningsAreShownAndCounted) {
    const std::string terrain = (dir / "terrain.obj").string();
    const json near = terrainTask(dir.path());
    json typos = near;
    typos["index"].erase("maxLevel");
    typos["index"].erase("maxVertexCount");
    typos["index"]["maxlevel"] = 19;
    typos["index"]["maxVertexcount"] = 800;
    typos["index"]["maxTextureSize"] = 32;
    json far = near;  // the model 5212 km away, at the origin of another reference
    far["inputs"][0]["srs"] = "EPSG:32633";
    far["inputs"][0]["srsOrigin"] = "601000,5340000,180";
    const struct {
        const char* name;
        json task;
        std::vector<std::string> shown;  // the console's WARNING lines
    } cases[] = {
        {"near", near, {}},
        {"typos",
         typos,
         {"task key unknown, ignored: index.maxVertexcount (did you mean maxVertexCount?)",
          "task key unknown, ignored: index.maxlevel (did you mean maxLevel?)",
          "task value changed: index.maxTextureSize = 32 is below index.pixelSize = 64, every node gets one atlas "
          "of side 64"}},
        {"far",
         far,
         {"task key unknown, ignored: inputs[0].srsOrigin (did you mean srsorigin?)",
          "input " + terrain + " lies 5212 km from the index frame's origin (ENU:48.2,16.37): check its \"srs\" and "
                               "\"srsorigin\""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult r = convert(c.task, c.name);
        EXPECT_EQ(r.code, 0) << r.output;
        EXPECT_EQ(warningTexts(r.output), c.shown) << r.output;
        const size_t logged = warningTexts(readFile(logDir / "vantrel.WARNING")).size();
        EXPECT_GE(logged, c.shown.size());
        const std::vector<std::string> lines = linesOf(r.output);
        ASSERT_FALSE(lines.empty());
        const std::string count = logged == 0 ? std::string()
                                               : "; " + std::to_string(logged) +
                                                     (logged == 1 ? " WARNING line" : " WARNING lines") +
                                                     " in the log in " + logDir.string();
        EXPECT_EQ(lines.back().rfind("vantrel: finished: ", 0), 0u) << r.output;
        EXPECT_TRUE(lines.back().size() >= count.size() &&
                    lines.back().compare(lines.back().size() - count.size(), count.size(), count) == 0)
            << lines.back() << "\n" << count;
        EXPECT_EQ(lines.back().find("WARNING") != std::string::npos, logged > 0) << lines.back();
    }
}

// Off a terminal the run writes a line as each stage opens, with the share done, before its last
// line; the percentages never fall.
TEST_F(ConsoleRun, ProgressLinesNameTheStages) {
    const RunResult r = convert(terrainTask(dir.path()), "progress");
    ASSERT_EQ(r.code, 0) << r.output;
    std::vector<std::string> stages;
    int last = 0;
    const std::string prefix = "vantrel: ";
    for (const std::string& line : linesOf(r.output)) {
        const size_t percent = line.find("% ");
        if (line.rfind(prefix, 0) != 0 || percent == std::string::npos) continue;
        const int value = std::stoi(line.substr(prefix.size(), percent - prefix.size()));
        EXPECT_GE(value, last) << line;
        EXPECT_LE(value, 100) << line;
        last = value;
        stages.push_back(line.substr(percent + 2));
    }
    for (const char* stage : {"inputs", "import", "alpha tree: pieces kept", "opaque tree: rebuild from pieces",
                              "opaque tree: textures from children", "save tiles"})
        EXPECT_NE(std::find(stages.begin(), stages.end(), stage), stages.end()) << stage << "\n" << r.output;
    EXPECT_EQ(linesOf(r.output).back().rfind("vantrel: finished: ", 0), 0u) << r.output;
}
