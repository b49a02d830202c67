// What a whole run shows on the console (standard error): the warnings about the task and its
// inputs, the progress and the last line, and a run whose console goes away.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <csignal>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>
#include <stb/stb_image_write.h>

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

// Inputs whose textures a run cannot show: an OBJ whose material names a texture file that is not
// there, and a PLY whose header names its texture (which the PLY reader does not read).
void writeUntexturedInputs(const fs::path& folder) {
    writeFile(folder / "plate.mtl", "newmtl painted\nKd 1 1 1\nmap_Kd nowhere.png\n");
    writeFile(folder / "plate.obj",
              "mtllib plate.mtl\nusemtl painted\nv -30 -30 25\nv 30 -30 25\nv 30 30 25\nv -30 30 25\n"
              "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nf 1/1 2/2 3/3\nf 1/1 3/3 4/4\n");
    writeFile(folder / "scan.ply",
              "ply\nformat ascii 1.0\ncomment TextureFile scan.png\nelement vertex 4\nproperty float x\n"
              "property float y\nproperty float z\nproperty float s\nproperty float t\nelement face 2\n"
              "property list uchar int vertex_indices\nend_header\n-20 -20 30 0 0\n20 -20 30 1 0\n20 20 30 1 1\n"
              "-20 20 30 0 1\n3 0 1 2\n3 0 2 3\n");
}

// Starts the program as a shell would, with its standard output and error into a pipe; the
// child's id (-1 when it cannot start) and the pipe's reading end.
pid_t startWithPipe(const std::vector<std::string>& args, const fs::path& workDir, int& readEnd) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return -1;
    const std::string program = (binaryDir() / "src" / "app" / "vantrel").string();
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        // As a terminal's foreground job: a test run in a script's background inherits SIGINT ignored.
        for (const int signalNumber : {SIGPIPE, SIGINT, SIGTERM}) std::signal(signalNumber, SIG_DFL);
        dup2(pipeEnds[1], STDOUT_FILENO);
        dup2(pipeEnds[1], STDERR_FILENO);
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        if (chdir(workDir.c_str()) == 0) execv(argv[0], argv.data());
        _exit(127);
    }
    close(pipeEnds[1]);
    readEnd = pipeEnds[0];
    return child;
}

// The next line from the pipe, without its end; false at its end.
bool readLine(int readEnd, std::string& line) {
    line.clear();
    for (char c = 0; read(readEnd, &c, 1) == 1;) {
        if (c == '\n') return true;
        line += c;
    }
    return !line.empty();
}

// Runs the program with its standard output and error into a pipe whose reader closes it after the
// first line, as `vantrel ... 2>&1 | head -n 1` does; the wait status.
int runWithConsoleClosedEarly(const std::vector<std::string>& args, const fs::path& workDir) {
    int readEnd = -1;
    const pid_t child = startWithPipe(args, workDir, readEnd);
    if (child < 0) return -1;
    std::string line;
    readLine(readEnd, line);
    close(readEnd);
    int status = -1;
    waitpid(child, &status, 0);
    return status;
}

// The tile set's files (tileset.json and the contents), with their bytes.
std::map<std::string, std::string> tileSetFiles(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = fs::relative(entry.path(), folder).string();
        if (entry.is_regular_file() && name[0] != '.' && (entry.path().extension() == ".b3dm" || name == "tileset.json"))
            files[name] = readFile(entry.path());
    }
    return files;
}

}  // namespace

// WARNING lines about the task and its inputs reach the console as ERROR lines do: unknown keys,
// changed values, an input that lies far from the index frame's origin, textures that are not
// shown. The last line counts them, and no other WARNING line of the log.
TEST_F(ConsoleRun, TaskWarningsAreShownAndCounted) {
    const std::string terrain = (dir / "terrain.obj").string();
    writeUntexturedInputs(dir.path());
    const json near = terrainTask(dir.path());
    json typos = near;
    typos["index"].erase("maxLevel");
    typos["index"].erase("maxVertexCount");
    typos["index"]["maxlevel"] = 19;
    typos["index"]["maxVertexcount"] = 800;
    typos["index"]["maxTextureSize"] = 32;
    json far = near;  // the model 110 km away, in a frame at another point: placed, with a WARNING
    far["inputs"][0]["srs"] = "ENU:48.2,17.85";
    far["inputs"][0]["srsOrigin"] = "0,0,0";
    json untextured = near;
    for (const char* file : {"plate.obj", "scan.ply"})
        untextured["inputs"].push_back({{"file", (dir / file).string()}, {"srs", near["index"]["srs"]}, {"maxLevel", 19}});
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
          "input " + terrain + " lies 110 km from the index frame's origin (ENU:48.2,16.37): check its \"srs\" and "
                               "\"srsorigin\""}},
        {"untextured",
         untextured,
         {"texture file not read:" + (dir / "nowhere.png").string() + " model:" + (dir / "plate.obj").string(),
          "ply texture file not read (the PLY reader takes no texture), the model is untextured:scan.png file:" +
              (dir / "scan.ply").string()}},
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
        const size_t counted = c.shown.size();
        const std::string count = counted == 0 ? std::string()
                                               : "; " + std::to_string(counted) +
                                                     (counted == 1 ? " WARNING line" : " WARNING lines") +
                                                     " in the log in " + logDir.string();
        EXPECT_EQ(lines.back().rfind("vantrel: finished: ", 0), 0u) << r.output;
        EXPECT_TRUE(lines.back().size() >= count.size() &&
                    lines.back().compare(lines.back().size() - count.size(), count.size(), count) == 0)
            << lines.back() << "\n" << count;
        EXPECT_EQ(lines.back().find("WARNING") != std::string::npos, counted > 0) << lines.back();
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

// A console whose reader goes away (`vantrel ... 2>&1 | head -n 1`) stops the console lines only: the
// run ends as it does with the console open, with the same tile set, and the log says so.
TEST_F(ConsoleRun, AClosedConsoleStopsOnlyTheConsoleLines) {
    const json open = terrainTask(dir.path());
    const RunResult shown = convert(open, "open");
    ASSERT_EQ(shown.code, 0) << shown.output;

    json closed = open;
    closed["output"]["path"] = (dir / "out-closed").string();
    writeFile(dir / "closed.json", closed.dump(1));
    const fs::path closedLog = dir / "log-closed";
    fs::create_directories(closedLog);
    const int status = runWithConsoleClosedEarly(
        {"--task=" + (dir / "closed.json").string(), "--log_dir=" + closedLog.string()}, dir.path());
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string log = infoLog(closedLog);
    EXPECT_NE(log.find("console closed (standard error: Broken pipe): no more console lines, the run goes on"),
              std::string::npos)
        << log;
    const auto written = tileSetFiles(dir / "out-closed"), expected = tileSetFiles(dir / "out");
    EXPECT_TRUE(written.count("tileset.json"));
    std::vector<std::string> differing;
    for (const auto& [name, bytes] : expected)
        if (!written.count(name) || written.at(name) != bytes) differing.push_back(name);
    EXPECT_EQ(written.size(), expected.size());
    EXPECT_TRUE(differing.empty()) << ::testing::PrintToString(differing);
}

// SIGINT or SIGTERM ends a run with a last line saying so; the signal ends the process as before
// (130 or 143 in a shell), and the folder's earlier tile set and cache stay as they were.
TEST_F(ConsoleRun, AnInterruptedRunEndsWithALine) {
    const json task = terrainTask(dir.path());
    ASSERT_EQ(convert(task, "earlier").code, 0);
    const auto earlier = tileSetFiles(dir / "out");
    const std::string earlierCache = readFile(dir / "out" / ".cach");
    ASSERT_TRUE(earlier.count("tileset.json"));
    for (const int signalNumber : {SIGINT, SIGTERM}) {
        const std::string name = signalNumber == SIGINT ? "SIGINT" : "SIGTERM";
        SCOPED_TRACE(name);
        const fs::path log = dir / ("log-" + name);
        fs::create_directories(log);
        int readEnd = -1;
        const pid_t child = startWithPipe(
            {"--task=" + (dir / "earlier.json").string(), "--log_dir=" + log.string()}, dir.path(), readEnd);
        ASSERT_GT(child, 0);
        std::vector<std::string> lines;
        bool sent = false;
        for (std::string line; readLine(readEnd, line);) {
            lines.push_back(line);
            // Once the run shows its progress.
            if (!sent && line.rfind("vantrel: ", 0) == 0 && line.find("% ") != std::string::npos)
                sent = kill(child, signalNumber) == 0;
        }
        close(readEnd);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(sent);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber) << "wait status " << status;
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "vantrel: the run was interrupted (" + name + "); the earlier tile set is unchanged")
            << ::testing::PrintToString(lines);
        EXPECT_TRUE(tileSetFiles(dir / "out") == earlier);
        EXPECT_TRUE(readFile(dir / "out" / ".cach") == earlierCache);
    }
}

// A reload names each input whose files changed since the cache was written, in a WARNING that is
// counted: the reload uses the cached geometry and textures. A cache that predates the record says
// it cannot tell.
TEST_F(ConsoleRun, AReloadNamesTheInputsThatChanged) {
    json task = terrainTask(dir.path());
    ASSERT_EQ(convert(task, "import").code, 0);
    task["index"]["import"] = {{"skip", -1}};
    const std::string terrain = (dir / "terrain.obj").string();
    const std::string takes =
        "; the reload uses the cached geometry and textures, an import (without \"import\": {\"skip\": -1}) takes "
        "the change";
    const std::string changed = "input " + terrain + " changed since the cache was written: " +
                                (dir / "terrain.mtl").string() + " (size, modification time), " +
                                (dir / "ground.png").string() + " (size, modification time)" + takes;
    const std::string untold =
        "the cache does not record its inputs' sizes and times (written by an earlier version): the reload "
        "cannot tell whether they changed; an import records them";
    const struct {
        const char* name;
        std::function<void()> change;
        std::vector<std::string> shown;
    } cases[] = {
        {"unchanged", [] {}, {}},
        {"recoloured",
         [&] {
             // One colour instead of a pattern: another size.
             std::vector<unsigned char> pixels(64 * 32 * 3, 0);
             for (size_t i = 0; i < pixels.size(); i += 3) pixels[i] = 255;
             ASSERT_TRUE(stbi_write_png((dir / "ground.png").c_str(), 64, 32, 3, pixels.data(), 64 * 3));
             writeFile(dir / "terrain.mtl", readFile(dir / "terrain.mtl") + "# recoloured\n");
         },
         {changed}},
        {"earlier cache",
         [&] {
             sqlite3* db = nullptr;
             ASSERT_EQ(sqlite3_open((dir / "out" / ".cach").c_str(), &db), SQLITE_OK);
             EXPECT_EQ(sqlite3_exec(db, "update object set json = json_remove(json, '$.f')", nullptr, nullptr,
                                    nullptr),
                       SQLITE_OK);
             sqlite3_close(db);
         },
         {untold}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        const RunResult r = convert(task, c.name);
        EXPECT_EQ(r.code, 0) << r.output;
        EXPECT_EQ(warningTexts(r.output), c.shown) << r.output;
        const std::vector<std::string> lines = linesOf(r.output);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().find("; 1 WARNING line in the log") != std::string::npos, !c.shown.empty())
            << lines.back();
    }
}
