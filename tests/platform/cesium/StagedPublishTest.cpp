// Publishing a staged tile set is all or nothing: a failed move or a crash half-way leaves, or
// gives back on the next publish, the folder's earlier set byte for byte.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "platform/tiles/cesium/CesiumOutput.h"
#include "platform/cesium/FolderFiles.h"
#include "platform/tiles/cesium/PublishJournal.h"
#include "platform/tiles/cesium/PublishRecord.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace PELK::Cesium;
using namespace vantrel_test;

// The snapshot of a folder a publish completed in, without its record of published files, which
// goes to `record`.
Files besideRecord(const fs::path& folder, PublishRecord& record) {
    std::string why;
    EXPECT_TRUE(readPublishRecord(folder / kPublishRecord, record, why)) << why;
    Files files = snapshot(folder);
    files.erase(kPublishRecord);
    return files;
}

std::vector<std::string> names(const Files& files) {
    std::vector<std::string> list;
    for (const auto& [name, bytes] : files) list.push_back(name);
    return list;
}

// The files a viewer of the folder sees: without the publish's work files.
Files tileSet(const fs::path& folder) {
    Files files = snapshot(folder);
    for (auto it = files.begin(); it != files.end();) {
        const std::string& name = it->first;
        const std::string journalAside = std::string(kPublishJournal) + kAsideSuffix;
        const std::string replacedAside = std::string(kReplacedFolder) + kAsideSuffix;
        const bool work = name == kPublishJournal || name.rfind(kPublishRecord, 0) == 0 ||
                          name.rfind(std::string(kReplacedFolder) + "/", 0) == 0 ||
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
    return [&calls, failAt, failFor](int fromFolder, const std::string& from, int toFolder, const std::string& to,
                                     std::error_code& ec) {
        ++calls;
        if (calls >= failAt && calls < failAt + failFor) {
            ec = std::make_error_code(std::errc::operation_not_permitted);
            return;
        }
        renameFile(fromFolder, from, toFolder, to, ec);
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
            PublishRecord record;
            EXPECT_EQ(besideRecord(dir.path(), record), published());
            EXPECT_EQ(record.files, names(kNew));
            EXPECT_TRUE(record.remove.empty());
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
            output.moveFile = [&calls, crashAt](int fromFolder, const std::string& from, int toFolder,
                                                const std::string& to, std::error_code& ec) {
                if (++calls == crashAt) _exit(0);
                renameFile(fromFolder, from, toFolder, to, ec);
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
        // A publish rolled forward is recorded; a journal not followed records nothing.
        Files seen = snapshot(dir);
        EXPECT_EQ(seen.erase(kPublishRecord), c.journal.empty() ? 1u : 0u);
        EXPECT_EQ(seen, c.expected);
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

bool publish(CesiumOutput& output, const Files& files) {
    if (!output.beginStaging()) return false;
    for (const auto& [name, bytes] : files)
        if (!output.writeFile(name, bytes)) return false;
    return output.publishStaged();
}

// A set as a run publishes it: three tiles that a later set lacks, one in an external set.
const Files kFirstRun = {
    {"tileset.json", tileSetJson("a/1.b3dm", {"a/2.b3dm", "o/17/9/9_src.b3dm", "tileset_0.json", "c/5.b3dm"})},
    {"a/1.b3dm", "first 1"},
    {"a/2.b3dm", "first 2"},
    {"o/17/9/9_src.b3dm", "first 9"},
    {"tileset_0.json", tileSetJson("b/4.b3dm")},
    {"b/4.b3dm", "first 4"},
    {"c/5.b3dm", "first 5"}};
const Files kSecondRun = {{"tileset.json", tileSetJson("a/1.b3dm")}, {"a/1.b3dm", "second 1"}};

// A publish removes only files an earlier publish recorded and the new set lacks, and only regular
// files reached through no link: what a tileset.json names is never a reason, whether an older
// version of the program wrote the folder's set or the user added a model of their own to it.
TEST(StagedPublish, OnlyRecordedFilesTheNewSetLacksAreRemoved) {
    TempDir top("publish-stale");
    const fs::path dir = top / "set", elsewhere = top / "elsewhere";
    const Files decoys = {{"5.b3dm", "not ours"}, {"b/4.b3dm", "not ours"}};
    for (const auto& [name, bytes] : decoys) writeFile(elsewhere / name, bytes);
    // A set written before publishes were recorded.
    const Files older = {{"tileset.json", tileSetJson("old.b3dm", {"a/old.b3dm"})},
                         {"old.b3dm", "older"},
                         {"a/old.b3dm", "older"}};
    for (const auto& [name, bytes] : older) writeFile(dir / name, bytes);

    CesiumOutput output;
    ASSERT_TRUE(configure(output, dir));
    ASSERT_TRUE(publish(output, kFirstRun));
    Files expected = kFirstRun;
    expected["old.b3dm"] = expected["a/old.b3dm"] = "older";
    PublishRecord record;
    EXPECT_EQ(besideRecord(dir, record), expected);
    EXPECT_EQ(record.files, names(kFirstRun));

    // The user adds a model to the set the usual way and names files of their own in tileset.json,
    // through "..", "." and an external set's "../" too (readable documents, so that nothing stops
    // a walk of the sets); two recorded tiles become links.
    const Files users = {{"extra/tileset.json", tileSetJson("house.b3dm", {"../outer.b3dm"})},
                         {"extra/house.b3dm", "the user's"},
                         {"outer.b3dm", "the user's"},
                         {"sub/config.json", R"({"mine": true})"},
                         {"user.b3dm", "the user's"},
                         {"mine/house.b3dm", "the user's"},
                         {"o/17/9/mine.json", R"({"mine": true})"},
                         {"dot.b3dm", "the user's"},
                         {"up.b3dm", "the user's"}};
    for (const auto& [name, bytes] : users) writeFile(dir / name, bytes);
    writeFile(dir / "tileset.json",
              tileSetJson("a/1.b3dm", {"a/2.b3dm", "extra/tileset.json", "sub/config.json", "user.b3dm",
                                       "mine/house.b3dm", "o/17/9/mine.json", "./dot.b3dm", "o/../up.b3dm"}));
    fs::remove(dir / "c" / "5.b3dm");
    fs::create_symlink(elsewhere / "5.b3dm", dir / "c" / "5.b3dm");
    fs::remove_all(dir / "b");
    fs::create_directory_symlink(elsewhere / "b", dir / "b");

    LogCapture log;
    CesiumOutput next;
    ASSERT_TRUE(configure(next, dir));
    ASSERT_TRUE(publish(next, kSecondRun));
    expected = kSecondRun;
    expected.insert(users.begin(), users.end());
    expected["old.b3dm"] = expected["a/old.b3dm"] = "older";
    expected["../elsewhere/5.b3dm"] = "not ours";  // how the snapshot names what the link c/5.b3dm leads to
    EXPECT_EQ(besideRecord(dir, record), expected);
    EXPECT_EQ(record.files, names(kSecondRun));
    EXPECT_TRUE(record.remove.empty());
    EXPECT_TRUE(fs::is_symlink(dir / "c" / "5.b3dm"));
    EXPECT_TRUE(fs::is_symlink(dir / "b"));
    EXPECT_EQ(snapshot(elsewhere), decoys);
    EXPECT_TRUE(log.hasAll(google::GLOG_WARNING, {"2 files", "not removed", "first:"}));
}

// A removal cut short, by a crash after the last move or one during the removals, is finished by
// the next run as soon as it holds the folder, through no link.
TEST(StagedPublish, ARemovalCutShortIsFinishedByTheNextRun) {
    const Files kept = {{"user.b3dm", "the user's"}, {"o/17/9/mine.json", "the user's"}};
    Files expected = kSecondRun;
    expected.insert(kept.begin(), kept.end());
    expected["b/4.b3dm"] = kFirstRun.at("b/4.b3dm");  // a link on its way when the removal was cut short
    const std::vector<std::string> stale = {"a/2.b3dm", "o/17/9/9_src.b3dm", "tileset_0.json", "c/5.b3dm"};
    for (const bool crashAfterMoves : {true, false}) {
        SCOPED_TRACE(crashAfterMoves ? "a crash after the last move" : "a crash during the removals");
        TempDir top("publish-cut");
        const fs::path dir = top / "set", elsewhere = top / "elsewhere";
        writeFile(elsewhere / "b" / "4.b3dm", "not ours");
        {
            CesiumOutput output;
            ASSERT_TRUE(configure(output, dir));
            ASSERT_TRUE(publish(output, kFirstRun));
        }
        for (const auto& [name, bytes] : kept) writeFile(dir / name, bytes);
        if (crashAfterMoves) {
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                CesiumOutput output;
                int calls = 0;
                output.moveFile = [&calls](int fromFolder, const std::string& from, int toFolder,
                                           const std::string& to, std::error_code& ec) {
                    renameFile(fromFolder, from, toFolder, to, ec);
                    if (++calls == 4) _exit(0);  // two moves per file: the set is whole, nothing removed
                };
                configure(output, dir);
                publish(output, kSecondRun);
                _exit(2);
            }
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            EXPECT_TRUE(fs::exists(dir / kPublishJournal));
            fs::rename(dir / "b", top / "b");
            fs::create_directory_symlink(elsewhere / "b", dir / "b");
        } else {
            // The state a publish leaves while it removes: the new set whole and recorded, the files
            // still to remove listed, some gone already.
            for (const auto& [name, bytes] : kSecondRun) writeFile(dir / name, bytes);
            std::string why;
            ASSERT_TRUE(writePublishRecord(dir / kPublishRecord,
                                           {names(kSecondRun), {"a/2.b3dm", "b/4.b3dm", "c/5.b3dm", "gone.b3dm",
                                                                "o/17/9/9_src.b3dm", "tileset_0.json"}},
                                           why))
                << why;
            fs::remove(dir / "c" / "5.b3dm");
            fs::rename(dir / "b", top / "b");
            fs::create_directory_symlink(elsewhere / "b", dir / "b");
        }
        for (const std::string& file : stale)
            if (file != "c/5.b3dm") EXPECT_TRUE(fs::exists(dir / file)) << file;

        CesiumOutput next;
        ASSERT_TRUE(configure(next, dir));
        ASSERT_TRUE(next.recoverPublish());
        fs::remove(dir / "b");
        fs::rename(top / "b", dir / "b");
        PublishRecord record;
        EXPECT_EQ(besideRecord(dir, record), expected);
        EXPECT_EQ(record.files, names(kSecondRun));
        EXPECT_TRUE(record.remove.empty());
        EXPECT_EQ(snapshot(elsewhere), (Files{{"b/4.b3dm", "not ours"}}));
    }
}

// A record that cannot be trusted removes nothing: it is put aside, and the next publish records
// afresh.
TEST(StagedPublish, AnUnusableRecordRemovesNothing) {
    const std::vector<std::pair<const char*, std::function<void(const fs::path& dir, const fs::path& elsewhere)>>>
        cases = {
            {"a link to a record elsewhere",
             [](const fs::path& dir, const fs::path& elsewhere) {
                 std::string why;
                 ASSERT_TRUE(writePublishRecord(elsewhere / "record", {{}, {"a/2.b3dm"}}, why));
                 fs::create_symlink(elsewhere / "record", dir / kPublishRecord);
             }},
            {"not a record",
             [](const fs::path& dir, const fs::path&) { writeFile(dir / kPublishRecord, R"({"files":[])"); }},
            {"a name outside the tile set",
             [](const fs::path& dir, const fs::path&) {
                 writeFile(dir / kPublishRecord, R"({"files":[],"remove":["a/2.b3dm","../victim.b3dm"]})");
             }},
        };
    for (const auto& [name, leave] : cases) {
        SCOPED_TRACE(name);
        TempDir top("publish-record");
        const fs::path dir = top / "set", elsewhere = top / "elsewhere";
        writeFile(top / "victim.b3dm", "not ours");
        for (const auto& [file, bytes] : kFirstRun) writeFile(dir / file, bytes);
        fs::create_directories(elsewhere);
        leave(dir, elsewhere);
        const Files outside = snapshot(elsewhere);

        LogCapture log;
        CesiumOutput output;
        ASSERT_TRUE(configure(output, dir));
        ASSERT_TRUE(publish(output, kSecondRun));
        EXPECT_EQ(log.count(google::GLOG_WARNING, kPublishRecord), 1u);
        Files expected = kFirstRun;
        for (const auto& [file, bytes] : kSecondRun) expected[file] = bytes;
        EXPECT_EQ(tileSet(dir), expected);
        PublishRecord record;
        std::string why;
        EXPECT_TRUE(readPublishRecord(dir / kPublishRecord, record, why)) << why;
        EXPECT_EQ(record.files, names(kSecondRun));
        EXPECT_EQ(snapshot(elsewhere), outside);
        EXPECT_EQ(readFile(top / "victim.b3dm"), "not ours");
    }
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
