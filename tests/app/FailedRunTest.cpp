// Runs that convert nothing end as failures and leave the folder's earlier tile set as it was; runs
// on one output folder exclude each other; a run without the object cache converts from memory.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "app/StagedCache.h"
#include "app/TaskFixture.h"
#include "cach/CachSerializeSqlite.h"
#include "input/PlyWriter.h"
#include "platform/tiles/cesium/CesiumOutput.h"
#include "progress/RepServer.h"
#include "support/SuiteSetUp.h"
#include "support/TestSupport.h"

using namespace vantrel_test;
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Every file under a folder with its bytes, but the object cache and the lock file, which runs
// change whether they succeed or not.
std::map<std::string, std::string> tileSetFiles(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_regular_file() || name.find(".cach") != std::string::npos || name == ".vantrel.lock") continue;
        files[fs::relative(entry.path(), folder).string()] = readFile(entry.path());
    }
    return files;
}

struct Outcome {
    int code = -1;
    std::string output;  // standard output and error: ERROR lines are in it
    int finalStatus = -1;
};

// Runs the program on a task with a task server of its own, logging into `logDir`.
Outcome runTask(const json& task, const fs::path& workDir, const std::string& name,
                const std::string& shellPrefix = "") {
    const fs::path file = workDir / (name + ".json");
    writeFile(file, task.dump(2));
    const fs::path logDir = workDir / ("log-" + name);
    fs::create_directories(logDir);
    RepServer server;
    const RunResult r = runProgram("--task=" + shellQuoted(file.string()) + " --log_dir=" + shellQuoted(logDir.string()) +
                                       " --taskserver=" + shellQuoted(server.endpoint()),
                                   workDir, shellPrefix);
    Outcome outcome;
    outcome.code = r.code;
    outcome.output = r.output;
    if (server.waitFor([](const RepServer::Messages& m) { return !m.empty() && isFinal(m.back().json); },
                       std::chrono::seconds(5)))
        outcome.finalStatus = server.messages().back().json["status"].get<int>();
    return outcome;
}

// Runs the program while this process holds the output folder's lock, as a running conversion
// does; code -1 and no run when the lock cannot be taken.
Outcome runWhileLocked(const json& task, const fs::path& workDir, const std::string& name) {
    const int fd = ::open((workDir / "out" / ".vantrel.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0);
    if (fd < 0) return Outcome();
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    EXPECT_TRUE(locked);
    const Outcome outcome = locked ? runTask(task, workDir, name) : Outcome();
    ::close(fd);
    return outcome;
}

json inputOf(const fs::path& file) { return {{"file", file.string()}, {"srs", "ENU:48.2,16.37"}, {"maxLevel", 19}}; }

// A coloured height field of n x n vertices over 200 m as PLY, its face list named `listName`.
std::string heightFieldPly(int n, const std::string& listName, PlyTestFormat format) {
    PlyTestElement vertex{"vertex",
                          {{"x", "float"}, {"y", "float"}, {"z", "float"},
                           {"red", "uchar"}, {"green", "uchar"}, {"blue", "uchar"}},
                          {}};
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
            vertex.rows.push_back({{-100.0 + 200.0 * i / (n - 1)}, {-100.0 + 200.0 * j / (n - 1)},
                                   {5.0 + 3.0 * ((i * 7 + j * 3) % 5)}, {double(i * 255 / n)},
                                   {double(j * 255 / n)}, {120}});
    PlyTestElement face{"face", {{listName, "int", true, "uchar"}}, {}};
    for (int j = 0; j + 1 < n; ++j)
        for (int i = 0; i + 1 < n; ++i) {
            const double a = j * n + i, b = a + 1, c = a + n, d = c + 1;
            face.rows.push_back({{a, b, d}});
            face.rows.push_back({{a, d, c}});
        }
    return writePly({vertex, face}, format);
}

// The terrain model and one good tile set of it, made once for all tests of the suite.
class FailedRuns : public testing::Test {
protected:
    static void SetUpTestSuite() {
        setUp.run([] {
            shared = new TempDir("failed-runs");
            writeTerrainModel(shared->path(), 30);
            const Outcome good = runTask(terrainTask(shared->path()), shared->path(), "good");
            ASSERT_EQ(good.code, 0) << good.output;
            goodFiles = tileSetFiles(goodOut());
            ASSERT_TRUE(goodFiles.count("tileset.json"));
        });
    }
    void SetUp() override { setUp.check(); }
    static void TearDownTestSuite() {
        delete shared;
        shared = nullptr;
    }

    static fs::path terrain() { return shared->path() / "terrain.obj"; }
    static fs::path goodOut() { return shared->path() / "out"; }
    // The terrain task, writing to `folder`/out.
    static json taskInto(const fs::path& folder) {
        json task = terrainTask(shared->path());
        task["output"]["path"] = (folder / "out").string();
        return task;
    }

    static TempDir* shared;
    static std::map<std::string, std::string> goodFiles;
    static inline SuiteSetUp setUp;
};

TempDir* FailedRuns::shared = nullptr;
std::map<std::string, std::string> FailedRuns::goodFiles;

// Each case starts from a folder holding the good tile set; a run that converts nothing must end
// with -1, an ERROR line saying why and the final status 2, and leave that set as it was.
TEST_F(FailedRuns, RunsThatConvertNothingFailAndKeepTheEarlierTileSet) {
    using Prepare = std::function<void(const fs::path& dir, json& task)>;
    auto onlyInput = [](const std::string& name, const std::string& bytes) -> Prepare {
        return [name, bytes](const fs::path& dir, json& task) {
            writeFile(dir / name, bytes);
            task["inputs"] = json::array({inputOf(dir / name)});
        };
    };
    const std::string ply3 = "ply\nformat binary_little_endian 1.0\nelement vertex 3\nproperty float x\n"
                             "property float y\nproperty float z\nelement face 1\n"
                             "property list uchar int vertex_indices\nend_header\n";
    PlyTestElement points{"vertex", {{"x", "float"}, {"y", "float"}, {"z", "float"}}, {{{0}, {0}, {0}}, {{1}, {0}, {0}}, {{0}, {1}, {0}}}};

    struct Case {
        const char* name;
        Prepare prepare;
        const char* error;
        bool mayBeRefusedAtStart = false;  // a value check at start-up may refuse the task (exit 1)
        std::string shellPrefix = "";
    };
    const std::vector<Case> cases = {
        {"missing file",
         [](const fs::path& dir, json& task) { task["inputs"] = json::array({inputOf(dir / "no-such.obj")}); },
         "no input converted"},
        {"comment-only obj", onlyInput("empty.obj", "# nothing here\n"), "no input converted"},
        {"bad face line", onlyInput("badface.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 x7\n"), "no input converted"},
        {"truncated ply", onlyInput("cut.ply", ply3 + std::string(20, '\0')), "no input converted"},
        {"ply without faces", onlyInput("points.ply", writePly({points}, PlyTestFormat::Ascii)),
         "ply file has no face list"},
        {"ply face list of another name",
         onlyInput("other.ply", writePly({points, {"face", {{"vertex_list", "int", true, "uchar"}}, {{{0, 1, 2}}}}},
                                         PlyTestFormat::BinaryLittleEndian)),
         "ply file has no face list"},
        {"degenerate obj", onlyInput("flat.obj", "v 0 0 0\nv 1 1 1\nv 2 2 2\nv 3 3 3\nf 1 2 3\nf 2 3 4\nf 1 1 2\n"),
         "input has no triangle with an area"},
        // 100 m long, 10 µm wide at 1 km: narrower than the float32 spacing there.
        {"obj of rounding slivers", onlyInput("sliver.obj", "v 1000 0 0\nv 1100 0 0\nv 1050 0.00001 0\nf 1 2 3\n"),
         "input has no triangle with an area"},
        {"not an fbx", onlyInput("model.fbx", "this is no FBX file\n"), "no input converted"},
        {"empty osgb root",
         [](const fs::path& dir, json& task) {
             writeFile(dir / "osgb" / "Tile_1" / "Tile_1.osgb", "");
             task["inputs"] = json::array({inputOf(dir / "osgb")});
         },
         "no input converted"},
        {"garbage osgb root",
         [](const fs::path& dir, json& task) {
             writeFile(dir / "osgb" / "Tile_1" / "Tile_1.osgb", std::string("\x01\x02osgb") + std::string(40, '\x7f'));
             task["inputs"] = json::array({inputOf(dir / "osgb")});
         },
         "no input converted"},
        {"no frame from a broken fbx",
         [](const fs::path& dir, json& task) {
             writeFile(dir / "model.fbx", "this is no FBX file\n");
             task["inputs"] = json::array({inputOf(dir / "model.fbx")});
             task["index"].erase("srs");
         },
         "fbx bounding box not read:"},
        {"no frame from an empty osgb root",
         [](const fs::path& dir, json& task) {
             writeFile(dir / "osgb" / "Tile_1" / "Tile_1.osgb", "");
             task["inputs"] = json::array({inputOf(dir / "osgb")});
             task["index"].erase("srs");
         },
         "osgb bounding box not read:"},
        {"minLevel above maxLevel",
         [](const fs::path&, json& task) {
             task["index"]["minLevel"] = 20;
             task["inputs"][0]["maxLevel"] = 18;
             task["index"]["maxLevel"] = 18;
         },
         "no tile has content", true},
        {"pixelSize 0", [](const fs::path&, json& task) { task["index"]["pixelSize"] = 0; }, "no tile has content",
         true},
        {"import skip without trees",
         [](const fs::path& dir, json& task) {
             fs::remove(dir / "out" / ".cach");
             task["index"]["import"] = {{"skip", -1}};
         },
         "the object cache holds no trees"},
        {"import skip without cache",
         [](const fs::path&, json& task) {
             task["index"]["import"] = {{"skip", -1}};
             task["cach"]["enable"] = false;
         },
         "which is disabled"},
        // The process may not grow a file past 512 KB: the cache store fails while the import writes.
        {"cache write fails", [](const fs::path& dir, json&) { fs::remove(dir / "out" / ".cach"); },
         "cach store write failed", false, "trap '' XFSZ && ulimit -f 1024 &&"},
        {"cache cannot be opened",
         [](const fs::path& dir, json&) {
             fs::remove(dir / "out" / ".cach");
             fs::create_directories(dir / "out" / ".cach");
         },
         "cach store cannot be opened"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir("failed-case");
        fs::copy(goodOut(), dir / "out", fs::copy_options::recursive);
        json task = taskInto(dir.path());
        c.prepare(dir.path(), task);
        const Outcome r = runTask(task, dir.path(), "case", c.shellPrefix);
        if (!(c.mayBeRefusedAtStart && r.code == 1)) {
            EXPECT_EQ(r.code, 255) << r.output;
            EXPECT_EQ(r.finalStatus, 2);
            EXPECT_NE(r.output.find(c.error), std::string::npos) << r.output;
            EXPECT_EQ(r.output.find("] finished"), std::string::npos);
        }
        EXPECT_TRUE(tileSetFiles(dir / "out") == goodFiles);
    }
}

// A run that publishes its set over `folder` and dies before its `crashAt`-th move, in a child
// process, as under kill -9.
void crashPublishing(const fs::path& folder, const std::vector<std::string>& files, int crashAt) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        PELK::Cesium::CesiumOutput output;
        json task = {{"output", {{"path", folder.string()}}}};
        if (!output.loadConfig(task) || !output.beginStaging()) _exit(1);
        for (const std::string& file : files)
            if (!output.writeFile(file, "from the crashed run")) _exit(1);
        int calls = 0;
        output.moveFile = [&calls, crashAt](int fromFolder, const std::string& from, int toFolder,
                                            const std::string& to, std::error_code& ec) {
            if (++calls == crashAt) _exit(0);
            PELK::Cesium::renameFile(fromFolder, from, toFolder, to, ec);
        };
        output.publishStaged();
        _exit(2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A publish that fails, or that a crashed run left half done, leaves the folder's earlier set as it
// was: the next run restores it as soon as it holds the folder, even when it then fails itself,
// and a good run publishes over it. The earlier set's contents differ from the run's, so a file
// the run replaced would show.
TEST_F(FailedRuns, AFailedOrInterruptedPublishKeepsTheEarlierSet) {
    auto writeEarlierSet = [](const fs::path& dir) {
        fs::copy(goodOut(), dir / "out", fs::copy_options::recursive);
        for (const auto& entry : fs::recursive_directory_iterator(dir / "out"))
            if (entry.path().extension() == ".b3dm") writeFile(entry.path(), readFile(entry.path()) + " earlier");
    };
    {
        SCOPED_TRACE("a folder where tileset.json goes");
        TempDir dir("publish-blocked");
        writeEarlierSet(dir.path());
        fs::remove(dir / "out" / "tileset.json");
        writeFile(dir / "out" / "tileset.json" / "inside", "in the way");
        const auto earlier = tileSetFiles(dir / "out");
        const Outcome r = runTask(taskInto(dir.path()), dir.path(), "blocked");
        EXPECT_EQ(r.code, 255) << r.output;
        EXPECT_NE(r.output.find("save b3dm failed"), std::string::npos) << r.output;
        EXPECT_TRUE(tileSetFiles(dir / "out") == earlier);
    }
    {
        SCOPED_TRACE("a crash during the moves");
        TempDir dir("publish-crashed");
        writeEarlierSet(dir.path());
        const auto earlier = tileSetFiles(dir / "out");
        std::vector<std::string> files;
        for (const auto& [name, bytes] : earlier)
            if (files.size() < 3 && fs::path(name).extension() == ".b3dm") files.push_back(name);
        files.push_back("new/tile.b3dm");
        files.push_back("tileset.json");
        crashPublishing(dir / "out", files, 5);
        EXPECT_FALSE(tileSetFiles(dir / "out") == earlier);

        json task = taskInto(dir.path());
        task["inputs"] = json::array({inputOf(dir / "missing.obj")});
        const Outcome failed = runTask(task, dir.path(), "after-crash");
        EXPECT_EQ(failed.code, 255) << failed.output;
        EXPECT_NE(failed.output.find("no input converted"), std::string::npos) << failed.output;
        EXPECT_TRUE(tileSetFiles(dir / "out") == earlier);

        crashPublishing(dir / "out", files, 3);
        const Outcome good = runTask(taskInto(dir.path()), dir.path(), "good-after-crash");
        EXPECT_EQ(good.code, 0) << good.output;
        EXPECT_TRUE(tileSetFiles(dir / "out") == goodFiles);
    }
}

// The object cache changes only with a publish. A run that fails after its import leaves the
// cache as it was, so that a reload finds the trees of the run that published. The store a killed
// run staged is settled by the next run into the folder, even one that fails: it takes the
// cache's place when its run's tile set is the folder's, and goes otherwise.
TEST_F(FailedRuns, TheCacheChangesOnlyWithAPublish) {
    {
        SCOPED_TRACE("another terrain, failing at the tile set check");
        TempDir dir("cache-kept");
        fs::copy(goodOut(), dir / "out", fs::copy_options::recursive);
        const std::string before = readFile(dir / "out" / ".cach");
        writeFile(dir / "other.ply", heightFieldPly(12, "vertex_indices", PlyTestFormat::Ascii));
        json task = taskInto(dir.path());
        task["inputs"] = json::array({inputOf(dir / "other.ply")});
        task["output"]["skip"] = 3;  // its first tiles would be the earlier set's
        const Outcome r = runTask(task, dir.path(), "other");
        EXPECT_EQ(r.code, 255) << r.output;
        EXPECT_NE(r.output.find("tile set check failed"), std::string::npos) << r.output;
        EXPECT_TRUE(readFile(dir / "out" / ".cach") == before);
        EXPECT_TRUE(tileSetFiles(dir / "out") == goodFiles);
        EXPECT_FALSE(fs::exists(dir / "out" / ".cach.staged"));
    }

    const struct {
        const char* name;
        bool sealed;
        bool published;  // sealed with the mark of the folder's set, else of the set it staged
    } killed[] = {
        {"killed after its publish", true, true},
        {"killed before its publish", true, false},
        {"killed before it sealed its store", false, true},
    };
    for (const auto& c : killed) {
        SCOPED_TRACE(c.name);
        TempDir dir("cache-killed");
        fs::copy(goodOut(), dir / "out", fs::copy_options::recursive);
        const std::string store = (dir / "out" / ".cach").string();
        const std::string before = readFile(store);
        {
            PELK::CachSerializeSqlite staged;
            ASSERT_TRUE(staged.openStaged(store, true));
            ASSERT_TRUE(staged.write("killed run", "object", {{"a", 1}}, ""));
            writeFile(dir / "out" / ".staging" / "tileset.json", "the killed run's set");
            const fs::path set = dir / "out" / (c.published ? "tileset.json" : ".staging/tileset.json");
            if (c.sealed) {
                ASSERT_TRUE(staged.seal(PELK::tileSetMark(set)));
            }
        }
        json task = taskInto(dir.path());
        task["inputs"] = json::array({inputOf(dir / "missing.obj")});
        const Outcome r = runTask(task, dir.path(), "next");
        EXPECT_EQ(r.code, 255) << r.output;
        EXPECT_FALSE(fs::exists(store + ".staged"));
        if (c.sealed && c.published) {
            PELK::CachSerializeSqlite settled;
            ASSERT_TRUE(settled.openFile(store));
            EXPECT_TRUE(settled.exists("killed run", "object"));
        } else {
            EXPECT_TRUE(readFile(store) == before);
        }
        EXPECT_TRUE(tileSetFiles(dir / "out") == goodFiles);
    }
}

// A failed input among good ones: the run converts the rest, ends 0 and names the failed one in
// one summary line.
TEST_F(FailedRuns, PartialFailuresAreSummedUp) {
    TempDir dir("partial");
    json task = taskInto(dir.path());
    writeFile(dir / "empty.obj", "");
    task["inputs"].push_back(inputOf(dir / "missing.obj"));
    task["inputs"].push_back(inputOf(dir / "empty.obj"));
    const Outcome r = runTask(task, dir.path(), "partial");
    ASSERT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(r.finalStatus, 3);
    EXPECT_NE(r.output.find("2 of 3 inputs failed: " + (dir / "missing.obj").string() + ", " +
                            (dir / "empty.obj").string()),
              std::string::npos)
        << r.output;
    EXPECT_TRUE(tileSetFiles(dir / "out") == goodFiles);
}

// The cache's folder is made as the output folder is; without the cache the same set comes from
// memory alone.
TEST_F(FailedRuns, SqliteFolderIsMadeAndTheCacheIsOptional) {
    TempDir dir("cache-ways");
    json sqlite = taskInto(dir.path());
    sqlite["output"] = {{"sqlite", {{"path", (dir / "new" / "sub" / "tiles.db").string()}}}};
    const Outcome stored = runTask(sqlite, dir.path(), "sqlite");
    ASSERT_EQ(stored.code, 0) << stored.output;
    EXPECT_EQ(stored.finalStatus, 3);
    EXPECT_TRUE(fs::is_regular_file(dir / "new" / "sub" / "tiles.cach"));
    EXPECT_TRUE(tileSetFiles(dir / "new" / "sub") == goodFiles);

    json memory = taskInto(dir.path());
    memory["cach"]["enable"] = false;
    memory["cach"]["maxMemorySize"] = 0;  // the limit must not drop the only copy
    const Outcome fromMemory = runTask(memory, dir.path(), "memory");
    ASSERT_EQ(fromMemory.code, 0) << fromMemory.output;
    EXPECT_EQ(fromMemory.finalStatus, 3);
    EXPECT_FALSE(fs::exists(dir / "out" / ".cach"));
    EXPECT_TRUE(tileSetFiles(dir / "out") == goodFiles);
}

// A task without "output" is refused before any file is made, in the current folder too.
TEST_F(FailedRuns, NoFileBeforeTheOutputFolderIsKnown) {
    TempDir dir("no-output");
    json task = taskInto(dir.path());
    task.erase("output");
    const Outcome r = runTask(task, dir.path(), "nooutput");
    EXPECT_EQ(r.code, 255) << r.output;
    EXPECT_FALSE(fs::exists(dir / ".cach"));
    EXPECT_FALSE(fs::exists(dir / "out"));
}

// Every entry under a folder, folders with a trailing "/", files with their bytes.
std::map<std::string, std::string> everything(const fs::path& folder) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = fs::relative(entry.path(), folder).string();
        entries[entry.is_directory() ? name + "/" : name] = entry.is_regular_file() ? readFile(entry.path()) : "";
    }
    return entries;
}

std::string namesOf(const std::map<std::string, std::string>& entries) {
    std::string names;
    for (const auto& entry : entries) names += entry.first + " ";
    return names;
}

// A run that fails before it publishes takes away what it made in the output folder: into a folder
// it created, it leaves no folder; in one that was there, the files that were there stay as they
// were (an earlier run's cache and lock file among them) and the run's own cache and lock go.
TEST_F(FailedRuns, ARunThatFailsLeavesNoTraceInTheOutputFolder) {
    const auto missingInput = [](const fs::path& dir, json& task) {
        task["inputs"] = json::array({inputOf(dir / "no-such.obj")});
    };
    const struct {
        const char* name;
        std::function<void(const fs::path& dir, json& task)> prepare;
        const char* error;
    } newFolders[] = {
        {"missing input", missingInput, "no input converted"},
        {"missing input, tiles beside an SQLite path",
         [&](const fs::path& dir, json& task) {
             missingInput(dir, task);
             task["output"] = {{"sqlite", {{"path", (dir / "new" / "sub" / "tiles.db").string()}}}};
         },
         "no input converted"},
        // Fails once the set is staged and its reconstructions ran: the skipped tiles are not there.
        {"skipped tiles missing", [](const fs::path&, json& task) { task["output"]["skip"] = 2; },
         "tile set check failed"},
    };
    for (const auto& c : newFolders) {
        SCOPED_TRACE(c.name);
        TempDir dir("trace-new");
        json task = taskInto(dir / "new");
        c.prepare(dir.path(), task);
        const Outcome r = runTask(task, dir.path(), "case");
        EXPECT_EQ(r.code, 255) << r.output;
        EXPECT_NE(r.output.find(c.error), std::string::npos) << r.output;
        EXPECT_FALSE(fs::exists(dir / "new")) << namesOf(everything(dir / "new"));
    }

    const struct {
        const char* name;
        bool earlierSet;
    } existingFolders[] = {{"a user's file alone", false}, {"an earlier set and a user's file", true}};
    for (const auto& c : existingFolders) {
        SCOPED_TRACE(c.name);
        TempDir dir("trace-existing");
        if (c.earlierSet) fs::copy(goodOut(), dir / "out", fs::copy_options::recursive);
        writeFile(dir / "out" / "notes.txt", "the user's");
        const auto before = everything(dir / "out");
        ASSERT_EQ(before.count(".cach"), c.earlierSet ? 1u : 0u);
        json task = taskInto(dir.path());
        missingInput(dir.path(), task);
        const Outcome r = runTask(task, dir.path(), "case");
        EXPECT_EQ(r.code, 255) << r.output;
        EXPECT_TRUE(everything(dir / "out") == before) << namesOf(everything(dir / "out"));
    }
}

// A run that runs out of memory ends as a failed run does: -1, a line that says so, and nothing it
// made left in the output folder. Here the skipped tiles it reads back from the folder are sparse
// files of almost 4 GB, more than the run's address space holds (its threads and their memory
// arenas kept few, so the rest of the run fits in it on any machine).
TEST_F(FailedRuns, ARunOutOfMemoryEndsAndLeavesNoTrace) {
    TempDir dir("out-of-memory");
    fs::copy(goodOut(), dir / "out", fs::copy_options::recursive);
    const auto names = [&] {
        std::set<std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(dir / "out"))
            found.insert(fs::relative(entry.path(), dir / "out").string());
        return found;
    };
    for (const auto& entry : fs::recursive_directory_iterator(dir / "out"))
        if (entry.path().extension() == ".b3dm") fs::resize_file(entry.path(), (uintmax_t(1) << 32) - 1);
    const std::set<std::string> before = names();
    json task = taskInto(dir.path());
    task["output"]["skip"] = 3;
    const Outcome r = runTask(task, dir.path(), "oom",
                              "export VANTREL_THREADS=2 MALLOC_ARENA_MAX=2 && ulimit -v 3000000 &&");
    EXPECT_EQ(r.code, 255) << r.output;
    EXPECT_EQ(r.finalStatus, 2);
    EXPECT_NE(r.output.find("out of memory, the run stopped"), std::string::npos) << r.output;
    EXPECT_EQ(names(), before);
}

// The folder is taken by the first run; a second one ends at once without touching it.
TEST_F(FailedRuns, OneRunPerOutputFolder) {
    TempDir dir("one-run");
    fs::copy(goodOut(), dir / "out", fs::copy_options::recursive);
    {
        const Outcome busy = runWhileLocked(taskInto(dir.path()), dir.path(), "busy");
        EXPECT_EQ(busy.code, 255) << busy.output;
        EXPECT_EQ(busy.finalStatus, 2);
        EXPECT_NE(busy.output.find("output folder in use by another run"), std::string::npos) << busy.output;
        EXPECT_TRUE(tileSetFiles(dir / "out") == goodFiles);
    }

    // Two runs started together on an empty folder: one converts, the other is turned away.
    TempDir fresh("two-runs");
    const json task = taskInto(fresh.path());
    auto start = [&](const std::string& name) {
        return std::async(std::launch::async, [&, name] { return runTask(task, fresh.path(), name); });
    };
    auto first = start("first");
    auto second = start("second");
    const Outcome a = first.get(), b = second.get();
    const Outcome& winner = a.code == 0 ? a : b;
    const Outcome& loser = a.code == 0 ? b : a;
    EXPECT_EQ(winner.code, 0) << winner.output;
    EXPECT_EQ(loser.code, 255) << loser.output;
    EXPECT_NE(loser.output.find("output folder in use by another run"), std::string::npos) << loser.output;
    EXPECT_TRUE(tileSetFiles(fresh / "out") == goodFiles);
}

// The temporary files a run killed during a reconstruction left go once a run holds the folder.
TEST_F(FailedRuns, LeftoversOfAKilledRunGoWithTheNextRunOnly) {
    TempDir dir("leftovers");
    fs::copy(goodOut(), dir / "out", fs::copy_options::recursive);
    const fs::path leftover = dir / "out" / ".vantrel-recon-Ab3xY9.tmp";
    writeFile(leftover, "points of a killed run");
    writeFile(dir / "out" / "Ab3xY9", "not ours");
    {
        const Outcome busy = runWhileLocked(taskInto(dir.path()), dir.path(), "busy");
        EXPECT_EQ(busy.code, 255) << busy.output;
        EXPECT_TRUE(fs::exists(leftover)) << "removed without the lock";
    }
    const Outcome r = runTask(taskInto(dir.path()), dir.path(), "next");
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_EQ(readFile(dir / "out" / "Ab3xY9"), "not ours");
    fs::remove(dir / "out" / "Ab3xY9");
    EXPECT_TRUE(tileSetFiles(dir / "out") == goodFiles);
}

// The program's own files in the output folder are not followed out of it: a link at the lock
// file's, the cache's or the cache journal's name is replaced, each named in a WARNING, and the run
// converts as into a plain folder while nothing outside it is created or written.
TEST_F(FailedRuns, OwnFilesInTheFolderAreNotFollowedOut) {
    TempDir dir("own-links");
    fs::copy(goodOut(), dir / "out", fs::copy_options::recursive);
    const fs::path outside = dir / "outside";
    writeFile(outside / "cach", "theirs");
    const std::vector<std::pair<std::string, fs::path>> links = {
        {".vantrel.lock", outside / "lock"},         // dangling: the run must not make it
        {".cach", outside / "cach"},                 // a file of someone else's
        {".cach-journal", outside / "cach-journal"},  // dangling
    };
    for (const auto& [name, target] : links) {
        fs::remove(dir / "out" / name);
        fs::create_symlink(target, dir / "out" / name);
    }
    const Outcome r = runTask(taskInto(dir.path()), dir.path(), "links");
    ASSERT_EQ(r.code, 0) << r.output;
    std::string log;
    for (const auto& file : fs::directory_iterator(dir / "log-links"))
        if (file.path().filename().string().find(".INFO.") != std::string::npos) log += readFile(file.path());
    for (const auto& [name, target] : links) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(fs::is_symlink(dir / "out" / name));
        size_t named = 0;
        std::istringstream lines(log);
        const std::string end = ":" + (dir / "out" / name).string();
        for (std::string line; std::getline(lines, line);)
            named += line[0] == 'W' && line.find("not followed") != std::string::npos && line.size() > end.size() &&
                     line.compare(line.size() - end.size(), end.size(), end) == 0;
        EXPECT_EQ(named, 1u) << log;
    }
    EXPECT_EQ(tileSetFiles(outside), (std::map<std::string, std::string>{{"cach", "theirs"}}));
    EXPECT_TRUE(tileSetFiles(dir / "out") == goodFiles);
}

// A run over an earlier tile set of other settings leaves the folder with its own set alone: the
// earlier set's tiles that the new one lacks go, but not the user's own files beside them, and not
// through a link.
TEST_F(FailedRuns, ARunOverAnEarlierSetLeavesNoTileOfIt) {
    TempDir dir("stale-tiles");
    json task = taskInto(dir.path());
    task["index"]["minLevel"] = 18;  // tiles of other levels, and so of other names
    const Outcome fresh = runTask(task, dir.path(), "fresh");
    ASSERT_EQ(fresh.code, 0) << fresh.output;
    std::set<std::string> names;
    for (const auto& file : tileSetFiles(dir / "out")) names.insert(file.first);
    std::vector<std::string> stale;
    for (const auto& file : goodFiles)
        if (!names.count(file.first)) stale.push_back(file.first);
    ASSERT_GE(stale.size(), 2u) << "the two settings give the same files";

    fs::remove_all(dir / "out");
    fs::copy(goodOut(), dir / "out", fs::copy_options::recursive);
    writeFile(dir / "out" / "notes.txt", "the user's");
    writeFile(dir / "out" / fs::path(stale.front()).parent_path() / "mine.b3dm", "the user's");
    // A stale tile that is a link: neither it nor what it leads to is removed.
    writeFile(dir / "outside" / "theirs.b3dm", "theirs");
    fs::remove(dir / "out" / stale.back());
    fs::create_symlink(dir / "outside" / "theirs.b3dm", dir / "out" / stale.back());

    const Outcome over = runTask(task, dir.path(), "over");
    ASSERT_EQ(over.code, 0) << over.output;
    std::set<std::string> left;
    for (const auto& file : tileSetFiles(dir / "out")) left.insert(file.first);
    left.erase("../outside/theirs.b3dm");  // how the listing names the stale link, read through
    std::set<std::string> expected = names;
    expected.insert({"notes.txt", (fs::path(stale.front()).parent_path() / "mine.b3dm").string()});
    EXPECT_EQ(left, expected);
    EXPECT_TRUE(fs::is_symlink(dir / "out" / stale.back()));
    EXPECT_EQ(readFile(dir / "outside" / "theirs.b3dm"), "theirs");
}

// A binary PLY whose face list is named "vertex_index" gives the tile set of the same mesh as ASCII
// with "vertex_indices".
TEST(PlyFaceListNames, BinaryVertexIndexEqualsAsciiVertexIndices) {
    TempDir dir("ply-names");
    writeFile(dir / "ascii.ply", heightFieldPly(12, "vertex_indices", PlyTestFormat::Ascii));
    writeFile(dir / "binary.ply", heightFieldPly(12, "vertex_index", PlyTestFormat::BinaryLittleEndian));
    std::map<std::string, std::string> sets[2];
    int k = 0;
    for (const char* name : {"ascii", "binary"}) {
        SCOPED_TRACE(name);
        json task = terrainTask(dir.path());
        task["inputs"][0]["file"] = (dir / (std::string(name) + ".ply")).string();
        task["output"]["path"] = (dir / name).string();
        const Outcome r = runTask(task, dir.path(), name);
        ASSERT_EQ(r.code, 0) << r.output;
        sets[k++] = tileSetFiles(dir / name);
    }
    EXPECT_TRUE(sets[0].count("tileset.json"));
    EXPECT_TRUE(sets[0] == sets[1]);
}

}  // namespace
