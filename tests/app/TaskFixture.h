#pragma once
// A small textured model written by the tests themselves, and tasks that convert it.
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantrel_test {

// Writes terrain.obj in `folder`: an n x n textured height field over [-100, 100] m (ground.png,
// RGB) and, above it, a glass canopy of (n/4)^2 vertices with a 4-channel texture (glass.png).
void writeTerrainModel(const std::filesystem::path& folder, int n = 60);

// A task for that model in an east-north-up frame, writing to `folder`/out: levels 17 to 19,
// 800 vertices a node, so the passes see nodes of three levels.
nlohmann::json terrainTask(const std::filesystem::path& folder);

// Quoted for a POSIX shell.
std::string shellQuoted(const std::string& text);

struct RunResult {
    int code = -1;
    std::string output;  // standard output and error
};

// Runs the vantrel executable with the arguments (already quoted) in `workDir`; `shellPrefix`
// (shell commands ending in "&&", e.g. limits) runs just before it.
RunResult runProgram(const std::string& args, const std::filesystem::path& workDir,
                     const std::string& shellPrefix = "");

// The INFO log of the last run that logged into `logDir`.
std::string infoLog(const std::filesystem::path& logDir);
// The ERROR lines of a glog log, each without its line end.
std::vector<std::string> errorLines(const std::string& log);

}  // namespace vantrel_test
