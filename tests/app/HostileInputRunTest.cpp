// Inputs that are no regular files end a run at once: exit code 255, "no input converted" and an
// ERROR line naming the file, instead of a run that waits on a pipe or reads /dev/zero for ever.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/TaskFixture.h"
#include "support/TestSupport.h"

using namespace vantrel_test;
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

TEST(HostileInputRun, InputsThatAreNoRegularFilesEndTheRunAtOnce) {
    struct Case {
        const char* name;
        // Makes the input in the folder; returns the input's path and the file the ERROR names.
        std::function<std::pair<fs::path, fs::path>(const fs::path& dir)> make;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"pipe named .obj",
         [](const fs::path& dir) {
             mkfifo((dir / "model.obj").c_str(), 0600);
             return std::make_pair(dir / "model.obj", dir / "model.obj");
         },
         "input is not a regular file:"},
        {"pipe named .ply",
         [](const fs::path& dir) {
             mkfifo((dir / "model.ply").c_str(), 0600);
             return std::make_pair(dir / "model.ply", dir / "model.ply");
         },
         "input is not a regular file:"},
        {".obj linked to /dev/zero",
         [](const fs::path& dir) {
             fs::create_symlink("/dev/zero", dir / "zero.obj");
             return std::make_pair(dir / "zero.obj", dir / "zero.obj");
         },
         "input is not a regular file:"},
        {".ply linked to /dev/zero",
         [](const fs::path& dir) {
             fs::create_symlink("/dev/zero", dir / "zero.ply");
             return std::make_pair(dir / "zero.ply", dir / "zero.ply");
         },
         "input is not a regular file:"},
        {"osgb tile file that is a pipe",
         [](const fs::path& dir) {
             fs::create_directories(dir / "osgb" / "Tile_1");
             mkfifo((dir / "osgb" / "Tile_1" / "Tile_1.osgb").c_str(), 0600);
             return std::make_pair(dir / "osgb", dir / "osgb" / "Tile_1" / "Tile_1.osgb");
         },
         "osg load file failed:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir("hostile-run");
        const auto [input, named] = c.make(dir.path());
        json task = terrainTask(dir.path());
        task["inputs"] = json::array({{{"file", input.string()}, {"srs", "ENU:48.2,16.37"}, {"maxLevel", 19}}});
        writeFile(dir / "task.json", task.dump(2));
        // A run that hangs or grows without end is stopped, and fails the case.
        const RunResult r = runProgram("--task=task.json --log_dir=.", dir.path(),
                                       "ulimit -v 4194304 && timeout -s KILL 120");
        EXPECT_EQ(r.code, 255) << r.output;
        EXPECT_NE(r.output.find(c.error + named.string()), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("no input converted: 1 of 1 inputs failed: " + input.string()), std::string::npos)
            << r.output;
    }
}

}  // namespace
