// Publishing a staged tile set is all or nothing: a failed move or a crash half-way leaves, or
// gives back on the next publish, the folder's earlier set byte for byte.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "platform/tiles/cesium/CesiumOutput.h"
#include "platform/tiles/cesium/PublishJournal.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace PELK::Cesium;
using namespace vantrel_test;

using Files = std::map<std::string, std::string>;

// Every file under the folder, work files of a publish included.
Files snapshot(const fs::path& folder) {
    Files files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) files[fs::relative(entry.path(), folder).generic_string()] = readFile(entry.path());
    return files;
}

// The files a viewer of the folder sees: without the publish's work files.
Files tileSet(const fs::path& folder) {
    Files files = snapshot(folder);
    for (auto it = files.begin(); it != files.end();) {
        const std::string& name = it->first;
        const std::string journalAside = std::string(kPublishJournal) + kAsideSuffix;
        const std::string replacedAside = std::string(kReplacedFolder) + kAsideSuffix;
        const bool work = name == kPublishJournal || name.rfind(std::string(kReplacedFolder) + "/", 0) == 0 ||
                          name.rfind(std::string(CesiumOutput::kStagingFolder) + "/", 0) == 0 ||
                          name.rfind(journalAside, 0) == 0 || name.rfind(replacedAside + "/", 0) == 0;
        it = work ? files.erase(it) : std::next(it);
    }
    return files;
}

const Files kEarlier = {{"tileset.json", "earlier index"},
                        {"a/1.b3dm", "earlier 1"},
                        {"a/2.b3dm", "earlier 2"},
                        {"b/3.b3dm", "earlier 3"}};
// Two files replace earlier ones, two are new, and tileset.json comes last.
const Files kNew = {{"a/1.b3dm", "new 1"}, {"a/2.b3dm", "new 2"}, {"d/e/4.b3dm", "new 4"},
                    {"a/sub.json", "new sub"}, {"tileset.json", "new index"}};
constexpr int kMoves = 8;  // two per replaced file, one per new file

Files published() {
    Files files = kNew;
    files["b/3.b3dm"] = kEarlier.at("b/3.b3dm");
    return files;
}

void writeEarlier(const fs::path& folder) {
    for (const auto& [name, bytes] : kEarlier) writeFile(folder / name, bytes);
}

bool configure(CesiumOutput& output, const fs::path& folder) {
    json task = {{"output", {{"path", folder.string()}}}};
    return output.loadConfig(task);
}

bool stageNew(CesiumOutput& output) {
    if (!output.beginStaging()) return false;
    for (const auto& [name, bytes] : kNew)
        if (!output.writeFile(name, bytes)) return false;
    return true;
}

// A move function that fails from its `failAt`-th call on (`failFor` calls), counting all calls.
MoveFile failingMoves(int& calls, int failAt, int failFor = 1) {
    return [&calls, failAt, failFor](const fs::path& from, const fs::path& to, std::error_code& ec) {
        ++calls;
        if (calls >= failAt && calls < failAt + failFor) {
            ec = std::make_error_code(std::errc::operation_not_permitted);
            return;
        }
        renameFile(from, to, ec);
    };
}

TEST(StagedPublish, AFailedMoveAtAnyPointLeavesTheEarlierSet) {
    for (int failAt = 1;; ++failAt) {
        SCOPED_TRACE(failAt);
        TempDir dir("publish-fail");
        writeEarlier(dir.path());
        CesiumOutput output;
        ASSERT_TRUE(configure(output, dir.path()));
        ASSERT_TRUE(stageNew(output));
        int calls = 0;
        output.moveFile = failingMoves(calls, failAt);
        const bool done = output.publishStaged();
        if (failAt > kMoves) {
            // No failure: the new set in place, and neither journal, replaced files nor staging left.
            EXPECT_TRUE(done);
            EXPECT_EQ(calls, kMoves);
            EXPECT_EQ(snapshot(dir.path()), published());
            break;
        }
        EXPECT_FALSE(done);
        EXPECT_EQ(snapshot(dir.path()), kEarlier);
        EXPECT_FALSE(fs::exists(dir / "d"));  // the new file's folders go with it
    }
}

TEST(StagedPublish, AFolderInTheWayRefusesThePublishBeforeAnyMove) {
    TempDir dir("publish-folder");
    writeEarlier(dir.path());
    writeFile(dir / "d" / "e" / "4.b3dm" / "inside", "kept");
    Files earlier = snapshot(dir.path());
    CesiumOutput output;
    ASSERT_TRUE(configure(output, dir.path()));
    ASSERT_TRUE(stageNew(output));
    int calls = 0;
    output.moveFile = failingMoves(calls, kMoves + 1);
    EXPECT_FALSE(output.publishStaged());
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(snapshot(dir.path()), earlier);
}

// A move fails and so does putting the replaced files back: the journal stays, and the next
// publish (or run) restores the earlier set from it before it starts.
TEST(StagedPublish, ARollBackThatFailsIsFinishedByTheNextPublish) {
    TempDir dir("publish-stuck");
    writeEarlier(dir.path());
    {
        CesiumOutput output;
        ASSERT_TRUE(configure(output, dir.path()));
        ASSERT_TRUE(stageNew(output));
        int calls = 0;
        output.moveFile = failingMoves(calls, 4, 100);  // three moves made, then every move fails
        EXPECT_FALSE(output.publishStaged());
    }
    EXPECT_TRUE(fs::exists(dir / kPublishJournal));
    EXPECT_NE(tileSet(dir.path()), kEarlier);

    CesiumOutput next;
    ASSERT_TRUE(configure(next, dir.path()));
    ASSERT_TRUE(next.beginStaging());
    next.discardStaged();
    EXPECT_EQ(snapshot(dir.path()), kEarlier);
}

// The process died while writing the journal: no move had started, only the partial record goes.
TEST(StagedPublish, AJournalStillBeingWrittenIsDropped) {
    TempDir dir("publish-partial-journal");
    writeEarlier(dir.path());
    writeFile(dir / (std::string(kPublishJournal) + ".tmp"), "{\"files\": [{\"file\": \"a/1.b3");
    CesiumOutput next;
    ASSERT_TRUE(configure(next, dir.path()));
    ASSERT_TRUE(next.recoverPublish());
    EXPECT_EQ(snapshot(dir.path()), kEarlier);
}

// The process dies before its k-th move (as under kill -9): the folder holds a mix of both sets
// under a journal, and the next publish rolls it back before anything else.
TEST(StagedPublish, ACrashDuringTheMovesIsRolledBack) {
    for (int crashAt = 1; crashAt <= kMoves; ++crashAt) {
        SCOPED_TRACE(crashAt);
        TempDir dir("publish-crash");
        writeEarlier(dir.path());
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            CesiumOutput output;
            if (!configure(output, dir.path()) || !stageNew(output)) _exit(1);
            int calls = 0;
            output.moveFile = [&calls, crashAt](const fs::path& from, const fs::path& to, std::error_code& ec) {
                if (++calls == crashAt) _exit(0);
                renameFile(from, to, ec);
            };
            output.publishStaged();
            _exit(2);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        ASSERT_TRUE(fs::exists(dir / kPublishJournal));
        if (crashAt > 1) {
            EXPECT_NE(tileSet(dir.path()), kEarlier);
        }

        CesiumOutput next;
        ASSERT_TRUE(configure(next, dir.path()));
        ASSERT_TRUE(next.recoverPublish());
        EXPECT_EQ(snapshot(dir.path()), kEarlier);
        EXPECT_FALSE(fs::exists(dir / "d"));
    }
}

// Every file moved but the journal not yet removed: the publish is complete and is rolled forward.
// A journal that cannot be read, or that names files outside the folder, is not followed: the
// folder stays as it is, and the journal and the replaced files go aside.
TEST(StagedPublish, LeftJournalsAreSettled) {
    struct Case {
        const char* name;
        std::string journal;  // empty: the journal of the whole publish
        Files inFolder;       // over the published set
        Files expected;
    };
    const std::vector<PublishEntry> whole = {
        {"a/1.b3dm", true}, {"a/2.b3dm", true}, {"d/e/4.b3dm", false}, {"a/sub.json", false}, {"tileset.json", true}};
    // The published set as it is, beside the work files put aside.
    const auto asIs = [](const std::string& journal, const Files& replaced) {
        Files files = published();
        files[std::string(kPublishJournal) + kAsideSuffix] = journal;
        for (const auto& [name, bytes] : replaced)
            files[std::string(kReplacedFolder) + kAsideSuffix + name.substr(std::string(kReplacedFolder).size())] = bytes;
        return files;
    };
    const std::vector<Case> cases = {
        {"complete", "", {{".replaced/a/1.b3dm", "earlier 1"}, {".replaced/tileset.json", "earlier index"}}, published()},
        {"unreadable",
         "{\"files\": [",
         {{".replaced/a/1.b3dm", "earlier 1"},
          {".replaced/a/2.b3dm", "earlier 2"},
          {".replaced/tileset.json", "earlier index"}},
         asIs("{\"files\": [",
              {{".replaced/a/1.b3dm", "earlier 1"},
               {".replaced/a/2.b3dm", "earlier 2"},
               {".replaced/tileset.json", "earlier index"}})},
        {"outside the folder",
         R"({"files": [{"file": "../victim", "replaces": false}]})",
         {{".replaced/tileset.json", "earlier index"}},
         asIs(R"({"files": [{"file": "../victim", "replaces": false}]})",
              {{".replaced/tileset.json", "earlier index"}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir top("publish-journal");
        const fs::path dir = top / "set";
        writeFile(top / "victim", "not ours");
        for (const auto& [name, bytes] : published()) writeFile(dir / name, bytes);
        for (const auto& [name, bytes] : c.inFolder) writeFile(dir / name, bytes);
        if (c.journal.empty())
            ASSERT_TRUE(writePublishJournal(dir / kPublishJournal, whole));
        else
            writeFile(dir / kPublishJournal, c.journal);

        CesiumOutput next;
        ASSERT_TRUE(configure(next, dir));
        ASSERT_TRUE(next.recoverPublish());
        EXPECT_EQ(snapshot(dir), c.expected);
        EXPECT_EQ(readFile(top / "victim"), "not ours");
    }
}

// The journal and the replaced folder are read back from the disk: whatever stands at their names,
// or whatever their entries name, the run neither stops nor waits, and nothing outside the tile set
// is moved or removed. Files of the tile set stay as they are when the record cannot be trusted.
TEST(StagedPublish, LeftWorkFilesAreNotFollowedOutOfTheTileSet) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& dir, const fs::path& elsewhere)> leave;
        std::string named;  // what the WARNING names
    };
    const auto journal = [](const fs::path& dir, const std::vector<PublishEntry>& entries) {
        ASSERT_TRUE(writePublishJournal(dir / kPublishJournal, entries));
    };
    // Files in the folder that are not of the tile set.
    const Files kUsers = {{"notes.txt", "the user's"}, {".cach/nodes.json", "the cache's"}};
    // tileset.json replaced but not yet set aside: these journals roll back.
    const std::vector<Case> cases = {
        {"a journal that is a folder",
         [](const fs::path& dir, const fs::path&) { writeFile(dir / kPublishJournal / "inside", "x"); },
         kPublishJournal},
        {"a journal that is a pipe",
         [](const fs::path& dir, const fs::path&) { ASSERT_EQ(mkfifo((dir / kPublishJournal).c_str(), 0644), 0); },
         kPublishJournal},
        {"a journal linked to a device",
         [](const fs::path& dir, const fs::path&) { fs::create_symlink("/dev/zero", dir / kPublishJournal); },
         kPublishJournal},
        {"a journal linked to one elsewhere",
         [&](const fs::path& dir, const fs::path& elsewhere) {
             journal(elsewhere, {{"a/1.b3dm", false}, {"tileset.json", true}});
             fs::create_symlink(elsewhere / kPublishJournal, dir / kPublishJournal);
         },
         kPublishJournal},
        {"an entry through a link",
         [&](const fs::path& dir, const fs::path& elsewhere) {
             fs::create_directory_symlink(elsewhere, dir / "lnk");
             journal(dir, {{"lnk/victim.b3dm", false}, {"tileset.json", true}});
         },
         "lnk/victim.b3dm"},
        {"an entry naming a file of the user's",
         [&](const fs::path& dir, const fs::path&) { journal(dir, {{"notes.txt", false}, {"tileset.json", true}}); },
         "notes.txt"},
        {"an entry naming the object cache",
         [&](const fs::path& dir, const fs::path&) {
             journal(dir, {{".cach/nodes.json", false}, {"tileset.json", true}});
         },
         ".cach/nodes.json"},
        {"a replaced file through a link",
         [&](const fs::path& dir, const fs::path& elsewhere) {
             fs::create_directories(dir / kReplacedFolder);
             fs::create_directory_symlink(elsewhere / "a", dir / kReplacedFolder / "a");
             journal(dir, {{"a/1.b3dm", true}, {"d/new.b3dm", false}});
         },
         "a/1.b3dm"},
        {"replaced files linked elsewhere, the journal unreadable",
         [](const fs::path& dir, const fs::path& elsewhere) {
             fs::create_directory_symlink(elsewhere, dir / kReplacedFolder);
             writeFile(dir / kPublishJournal, "{\"files\": [");
         },
         kReplacedFolder},
        {"replaced files linked elsewhere, the journal readable",
         [&](const fs::path& dir, const fs::path& elsewhere) {
             fs::create_directory_symlink(elsewhere, dir / kReplacedFolder);
             journal(dir, {{"a/1.b3dm", true}, {"d/new.b3dm", false}});
         },
         kReplacedFolder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir top("publish-hostile");
        const fs::path dir = top / "set";
        const fs::path elsewhere = top / "elsewhere";
        writeEarlier(dir);
        Files earlier = kEarlier;
        for (const auto& [name, bytes] : kUsers) {
            writeFile(dir / name, bytes);
            earlier[name] = bytes;
        }
        for (const char* name : {"victim.b3dm", "tileset.json", "a/1.b3dm"}) writeFile(elsewhere / name, "not ours");
        c.leave(dir, elsewhere);
        const Files outside = snapshot(elsewhere);

        LogCapture log;
        CesiumOutput next;
        ASSERT_TRUE(configure(next, dir));
        ASSERT_TRUE(next.recoverPublish());
        EXPECT_EQ(tileSet(dir), earlier);
        EXPECT_EQ(snapshot(elsewhere), outside);
        EXPECT_EQ(log.count(google::GLOG_WARNING, c.named), 1u);

        // The folder takes the next publish.
        ASSERT_TRUE(stageNew(next));
        ASSERT_TRUE(next.publishStaged());
        Files now = published();
        now.insert(kUsers.begin(), kUsers.end());
        EXPECT_EQ(tileSet(dir), now);
        EXPECT_EQ(snapshot(elsewhere), outside);
    }
}

// A tile-set document whose root tile has `uri` as content and one child per entry of `children`.
std::string tileSetJson(const std::string& uri, const std::vector<std::string>& children = {}) {
    const json box = {{"box", {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}}};
    json root = {{"boundingVolume", box}, {"geometricError", 1}, {"content", {{"uri", uri}}}};
    for (const std::string& child : children)
        root["children"].push_back({{"boundingVolume", box}, {"geometricError", 0}, {"content", {{"uri", child}}}});
    return json{{"asset", {{"version", "1.0"}}}, {"geometricError", 1}, {"root", root}}.dump();
}

// A publish takes out the earlier set's files that the new set lacks: only what the earlier
// tileset.json and its external sets name inside the folder, only regular files reached through no
// link, never the new set's files (staged or still named by the new index) nor the user's own.
TEST(StagedPublish, TheEarlierSetsFilesTheNewSetLacksAreRemoved) {
    TempDir top("publish-stale");
    const fs::path dir = top / "set", elsewhere = top / "elsewhere";
    const Files earlierSet = {
        {"tileset.json", tileSetJson("top.b3dm", {"tileset_0.json", "a/1.b3dm", "a/kept.b3dm"})},
        {"top.b3dm", "earlier top"},
        {"a/1.b3dm", "earlier 1"},
        {"a/kept.b3dm", "earlier, named by the new index too"},
        // An external set's uris are relative to its own folder.
        {"tileset_0.json", tileSetJson("0/0.b3dm", {"0/1/sub.json"})},
        {"0/0.b3dm", "earlier 0"},
        {"0/1/sub.json", tileSetJson("2.b3dm", {"../../a/2.b3dm", "../../../outside.b3dm", "/abs.b3dm",
                                                "http://host/x.b3dm", "../../lnk/x.b3dm", "../../a/link.b3dm",
                                                "../../a/gone.b3dm", "../../.cach"})},
        {"0/1/2.b3dm", "earlier 2"},
        {"a/2.b3dm", "earlier a2"},
    };
    const Files users = {{"notes.txt", "the user's"}, {"a/mine.b3dm", "the user's, named by no index"}};
    for (const auto& [name, bytes] : earlierSet) writeFile(dir / name, bytes);
    for (const auto& [name, bytes] : users) writeFile(dir / name, bytes);
    writeFile(dir / ".cach", "the cache");
    writeFile(top / "outside.b3dm", "not ours");
    writeFile(top / "abs.b3dm", "not ours");
    writeFile(elsewhere / "x.b3dm", "not ours");
    writeFile(elsewhere / "link.b3dm", "not ours");
    fs::create_directory_symlink(elsewhere, dir / "lnk");
    fs::create_symlink(elsewhere / "link.b3dm", dir / "a" / "link.b3dm");

    const Files newSet = {{"a/1.b3dm", "new 1"},
                          {"b/3.b3dm", "new 3"},
                          {"tileset.json", tileSetJson("b/3.b3dm", {"a/1.b3dm", "a/kept.b3dm"})}};
    LogCapture log;
    CesiumOutput output;
    ASSERT_TRUE(configure(output, dir));
    ASSERT_TRUE(output.beginStaging());
    for (const auto& [name, bytes] : newSet) ASSERT_TRUE(output.writeFile(name, bytes));
    ASSERT_TRUE(output.publishStaged());

    Files expected = newSet;
    expected.insert(users.begin(), users.end());
    expected["a/kept.b3dm"] = earlierSet.at("a/kept.b3dm");
    expected[".cach"] = "the cache";
    Files seen = snapshot(dir);
    seen.erase("../elsewhere/link.b3dm");  // how the snapshot names what a/link.b3dm leads to
    EXPECT_EQ(seen, expected);
    EXPECT_TRUE(fs::is_symlink(dir / "a" / "link.b3dm"));
    EXPECT_TRUE(fs::is_symlink(dir / "lnk"));
    EXPECT_FALSE(fs::exists(dir / "0"));  // emptied tile folders go too
    EXPECT_EQ(readFile(top / "outside.b3dm"), "not ours");
    EXPECT_EQ(readFile(top / "abs.b3dm"), "not ours");
    EXPECT_EQ(snapshot(elsewhere), (Files{{"x.b3dm", "not ours"}, {"link.b3dm", "not ours"}}));
    EXPECT_TRUE(log.hasAll(google::GLOG_WARNING, {"not removed", "first:"}));
}

// The journal is read as a stream: the entries in order, other members passed over, and anything
// that does not have the record's shape refused whole.
TEST(StagedPublish, JournalRecordsAreReadByTheirShape) {
    struct Case {
        const char* name;
        std::string text;
        bool usable;
    };
    const std::vector<Case> cases = {
        {"plain", R"({"files":[{"file":"a/1.b3dm","replaces":true},{"file":"tileset.json","replaces":false}]})", true},
        {"other members anywhere",
         R"({"v":[1,{"files":2}],"files":[{"x":{"file":3},"file":"a/1.b3dm","replaces":true,"y":[true]},)"
         R"({"replaces":false,"file":"tileset.json"}],"z":null})",
         true},
        {"no files", R"({"v":[]})", false},
        {"files not a list", R"({"files":{"file":"a/1.b3dm","replaces":true}})", false},
        {"an entry not an object", R"({"files":[["a/1.b3dm",true]]})", false},
        {"file not text", R"({"files":[{"file":1,"replaces":true}]})", false},
        {"replaces not a flag", R"({"files":[{"file":"a/1.b3dm","replaces":"yes"}]})", false},
        {"replaces missing", R"({"files":[{"file":"a/1.b3dm"}]})", false},
        {"file a list", R"({"files":[{"file":["a/1.b3dm"],"replaces":true}]})", false},
        {"not of the tile set", R"({"files":[{"file":"../x.b3dm","replaces":true}]})", false},
        {"a list", R"([{"files":[]}])", false},
        {"cut short", R"({"files":[{"file":"a/1.b3dm","replaces":true})", false},
        {"trailing text", R"({"files":[]} x)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir("journal-shape");
        writeFile(dir / kPublishJournal, c.text);
        std::vector<PublishEntry> entries;
        std::string why;
        EXPECT_EQ(readPublishJournal(dir / kPublishJournal, entries, &why), c.usable) << why;
        if (!c.usable) {
            EXPECT_TRUE(entries.empty());
            EXPECT_FALSE(why.empty());
            continue;
        }
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[0].file, "a/1.b3dm");
        EXPECT_TRUE(entries[0].replaces);
        EXPECT_EQ(entries[1].file, "tileset.json");
        EXPECT_FALSE(entries[1].replaces);
    }
}

}  // namespace
