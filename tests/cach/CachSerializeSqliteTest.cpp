/*
 * Exercises CachSerializeSqlite, which keeps JSON-and-blob records in one SQLite file per output
 * folder, with one table per known record type. The tests cover how the file name is derived from
 * an output description, and round trips across transactions, connections and processes. They also
 * cover refusal of unknown types, failure logging and the failed flag, and clearing, listing,
 * removing and compacting. Further tests cover links at the store's names and in the folders
 * above, and when a sealed staged store may replace the store. Each test works in its own TempDir,
 * and the helpers below reach the file through a separate raw sqlite3 connection.
 */
#include "cach/CachSerializeSqlite.h"

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <map>

#include "support/LogCapture.h"
#include "support/TestSupport.h"

using PELK::CachSerialize;
using PELK::CachSerializeSqlite;
using nlohmann::json;
using vantrel_test::LogCapture;
using vantrel_test::TempDir;

namespace {

// Builds 1000 bytes whose values are i*37 truncated to a char, so they vary across the byte range:
// for example, i = 7 gives 259, stored as 3.
std::string binaryBlob() {
    std::string blob;
    for (int i = 0; i < 1000; ++i) blob += static_cast<char>(i * 37);
    // Index 10 would hold 370, stored as 114. It is forced to zero so every round trip must keep a
    // blob with an embedded NUL, which C-string handling would cut to 10 bytes.
    blob[10] = '\0';
    return blob;
}

// Runs sql over a read-only connection of its own, so it sees only what has been committed, and
// returns the first column of the first row. It gives -1 when the statement cannot be prepared or
// yields no row, as for a missing table.
int64_t countRows(const std::string& file, const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* stmt = nullptr;
    int64_t n = -1;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
        n = sqlite3_column_int64(stmt, 0);
    // sqlite3_finalize accepts a null statement, so this cleanup also runs when prepare failed.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return n;
}

// Opens without SQLITE_OPEN_CREATE, so the file must already exist. A failed ASSERT ends only this
// helper, not the calling test.
void execute(const std::string& file, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

}  // namespace

// The extension of the last path component is replaced by ".cach", while dots in folder names
// stay, with either separator. A missing, non-string or misplaced path yields the bare ".cach".
TEST(CachSerializeSqlite, FileNameRules) {
    struct Case {
        json output;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{{"sqlite", {{"path", "/data/out/tiles.db"}}}}, "/data/out/tiles.cach"},
        // Only the last component's extension is cut.
        {{{"sqlite", {{"path", "/data/out.b/tiles"}}}}, "/data/out.b/tiles.cach"},
        {{{"sqlite", {{"path", "C:\\out.b\\tiles"}}}}, "C:\\out.b\\tiles.cach"},
        {{{"sqlite", {{"path", "/data/archive.tar.gz"}}}}, "/data/archive.tar.cach"},
        {{{"sqlite", {{"path", "tiles"}}}}, "tiles.cach"},
        {{{"sqlite", {{"path", 5}}}}, ".cach"},
        {{{"sqlite", json::object()}}, ".cach"},
        {json(), ".cach"},
        {json::object(), ".cach"},
        {json(7), ".cach"},
        {{{"path", 7}}, ".cach"},
    };
    // Cases are taken by value because cachFileName may add keys to its argument. The dump made
    // first lets a failure show the input as it was given.
    for (auto c : cases) {
        const std::string before = c.output.dump();
        EXPECT_EQ(CachSerializeSqlite::cachFileName(c.output), c.expected) << before;
    }
}

// With "path" at the top level and no "sqlite" key, the path is taken as a folder. It is created
// along with its missing parent, the store is named ".cach" inside it, and a null "sqlite" key is
// added.
TEST(CachSerializeSqlite, OutputFolderIsCreatedAndMissingKeysAreAdded) {
    TempDir dir("cachname");
    const std::string folder = (dir / "out" / "deeper").string();
    json output = {{"path", folder}};
    EXPECT_EQ(CachSerializeSqlite::cachFileName(output), folder + "/.cach");
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_TRUE(output.contains("sqlite") && output["sqlite"].is_null());

    json none;
    CachSerializeSqlite::cachFileName(none);
    EXPECT_TRUE(none.contains("sqlite") && none.contains("path"));
}

// The first write is committed on its own, and the others share one transaction. The first store
// closes at the end of the block, so the reopened one reads only what reached the file.
TEST(CachSerializeSqlite, RecordsRoundTripInsideAndOutsideTransactions) {
    TempDir dir("cachrt");
    const std::string file = (dir / "store.cach").string();
    const std::string blob = binaryBlob();
    const json texture = {{"c", 4}, {"h", 32}, {"w", 64}};
    // The name holds UTF-8 bytes outside ASCII, which must come back unchanged.
    const json object = {{"c", {"a1", "b2"}}, {"n", "\xE5\x90\x8D name"}, {"t", "model"}};
    {
        CachSerializeSqlite store;
        ASSERT_TRUE(store.openFile(file));
        EXPECT_TRUE(store.write("t-outside", "texture", texture, blob));
        store.beginTransaction();
        EXPECT_TRUE(store.write("t-inside", "texture", texture, blob));
        EXPECT_TRUE(store.write("o-inside", "object", object, std::string()));
        // Visible to the same connection before the commit.
        json json1;
        std::string bytes;
        ASSERT_TRUE(store.read("t-inside", "texture", json1, bytes));
        EXPECT_EQ(bytes, blob);
        store.commitTransaction();
    }
    CachSerializeSqlite reopened;
    ASSERT_TRUE(reopened.openFile(file));
    for (const char* id : {"t-outside", "t-inside"}) {
        json readJson;
        std::string readBlob;
        ASSERT_TRUE(reopened.read(id, "texture", readJson, readBlob)) << id;
        EXPECT_EQ(readJson, texture);
        EXPECT_EQ(readBlob, blob);
    }
    json readJson;
    // Preset to "stale" so the check below shows that a read replaces the caller's blob with an
    // empty one.
    std::string readBlob = "stale";
    ASSERT_TRUE(reopened.read("o-inside", "object", readJson, readBlob));
    EXPECT_EQ(readJson, object);
    EXPECT_TRUE(readBlob.empty());
}

TEST(CachSerializeSqlite, ReadsWhatAnotherProcessWrote) {
    TempDir dir("cachproc");
    const std::string file = (dir / ".cach").string();
    const std::string blob = binaryBlob();
    // The child writes and commits the record, and the parent reads it back through the factory.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CachSerializeSqlite store;
        bool ok = store.openFile(file);
        store.beginTransaction();
        ok = ok && store.write("written-elsewhere", "texture", json{{"c", 3}, {"h", 1}, {"w", 2}}, blob);
        store.commitTransaction();
        // _exit skips destructors and exit handlers, including the store's, so the record must be
        // in the file once commitTransaction returns. The exit status carries whether open and
        // write succeeded.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // ".db" is replaced by ".cach", so the factory opens the very file the child wrote.
    json output = {{"sqlite", {{"path", (dir / ".db").string()}}}};
    auto store = CachSerialize::create(output);
    ASSERT_TRUE(store);
    json readJson;
    std::string readBlob;
    ASSERT_TRUE(store->read("written-elsewhere", "texture", readJson, readBlob));
    EXPECT_EQ(readJson, (json{{"c", 3}, {"h", 1}, {"w", 2}}));
    EXPECT_EQ(readBlob, blob);
}

// A second write under the same id replaces both the JSON and the blob rather than adding a row.
// The row count runs after the store has closed.
TEST(CachSerializeSqlite, SameIdTwiceKeepsOneRowWithTheSecondRecord) {
    TempDir dir("cachtwice");
    const std::string file = (dir / ".cach").string();
    {
        CachSerializeSqlite store;
        ASSERT_TRUE(store.openFile(file));
        EXPECT_TRUE(store.write("same", "object", json{{"t", "first"}}, "1"));
        EXPECT_TRUE(store.write("same", "object", json{{"t", "second"}}, "2"));
        json readJson;
        std::string readBlob;
        ASSERT_TRUE(store.read("same", "object", readJson, readBlob));
        EXPECT_EQ(readJson["t"], "second");
        EXPECT_EQ(readBlob, "2");
    }
    EXPECT_EQ(countRows(file, "select count(*) from object"), 1);
}

// Reading from a type whose table does not exist yet creates the empty table, then fails because
// the step finds no row: 101 is SQLITE_DONE.
TEST(CachSerializeSqlite, MissingRecordCreatesItsTableAndFailsWithStepError) {
    TempDir dir("cachmissing");
    const std::string file = (dir / ".cach").string();
    LogCapture log;
    {
        CachSerializeSqlite store;
        ASSERT_TRUE(store.openFile(file));
        json readJson;
        std::string readBlob;
        EXPECT_FALSE(store.read("nobody", "treenode", readJson, readBlob));
    }
    EXPECT_TRUE(log.has(google::GLOG_ERROR, "sqlite3_step failed:101"));
    EXPECT_EQ(countRows(file, "select count(*) from sqlite_master where type='table' and name='treenode'"), 1);
}

// Asking first is how a reader tells a missing record from a failed read: no line for either answer.
TEST(CachSerializeSqlite, ExistsAnswersWithoutErrorLines) {
    TempDir dir("cachexists");
    CachSerializeSqlite store;
    ASSERT_TRUE(store.openFile((dir / ".cach").string()));
    // An id made of SQL text must be treated as a plain value, matching no row until a record is
    // written under it.
    const std::string hostileId = "x' or 1=1; --";
    ASSERT_TRUE(store.write("here", "treenode", json::object(), ""));
    // Capture starts after the write, so the empty check below covers only the exists calls.
    LogCapture log;
    EXPECT_TRUE(store.exists("here", "treenode"));
    EXPECT_FALSE(store.exists("nobody", "treenode"));
    EXPECT_FALSE(store.exists("here", "mesh"));  // another table, created empty
    EXPECT_FALSE(store.exists(hostileId, "treenode"));
    EXPECT_TRUE(log.empty());
    ASSERT_TRUE(store.write(hostileId, "treenode", json::object(), ""));
    EXPECT_TRUE(store.exists(hostileId, "treenode"));
    // A type that is not on the known list is refused and logged rather than placed in SQL. The
    // next check shows the treenode table survived.
    EXPECT_FALSE(store.exists("here", "treenode; drop table treenode"));
    EXPECT_TRUE(log.has(google::GLOG_ERROR, "unknown cach type:"));
    EXPECT_TRUE(store.exists("here", "treenode"));
}

TEST(CachSerializeSqlite, OnlyKnownTypesGetTablesAndIdsAreBoundNotSpliced) {
    TempDir dir("cachinject");
    const std::string file = (dir / ".cach").string();
    // An id holding quotes, a parenthesis, a semicolon and a bracket is stored and read back as it
    // is.
    const std::string hostileId = "x'); drop table texture; --\"]";
    {
        CachSerializeSqlite store;
        ASSERT_TRUE(store.openFile(file));
        ASSERT_TRUE(store.write("keep", "texture", json::object(), "k"));
        // These are SQL text, SQLite's catalogue table, a known name in other case, the empty name
        // and a name with a bracket. Each must fail both write and read and log an error.
        for (const char* type : {"texture; drop table texture", "sqlite_master", "Texture", "", "mesh]"}) {
            LogCapture log;
            EXPECT_FALSE(store.write("a", type, json::object(), "")) << type;
            json readJson;
            std::string readBlob;
            EXPECT_FALSE(store.read("a", type, readJson, readBlob)) << type;
            EXPECT_TRUE(log.has(google::GLOG_ERROR, "unknown cach type:")) << type;
        }
        ASSERT_TRUE(store.write(hostileId, "mesh", json{{"v", 1}}, "m"));
        json readJson;
        std::string readBlob;
        ASSERT_TRUE(store.read(hostileId, "mesh", readJson, readBlob));
        EXPECT_EQ(readBlob, "m");
    }
    // Only texture and mesh have tables, so no refused type created one, and texture still holds
    // its record.
    EXPECT_EQ(countRows(file, "select count(*) from sqlite_master where type='table'"), 2);
    EXPECT_EQ(countRows(file, "select count(*) from texture"), 1);
}

TEST(CachSerializeSqlite, DamagedJsonFailsTheReadWithAnError) {
    TempDir dir("cachdamaged");
    const std::string file = (dir / ".cach").string();
    {
        CachSerializeSqlite store;
        ASSERT_TRUE(store.openFile(file));
        ASSERT_TRUE(store.write("good", "object", json{{"t", "node"}}, ""));
    }
    // These rows are added behind the store's back in column order: id, JSON text, blob. The first
    // has JSON cut off inside a string, and the second has NULL in place of JSON.
    execute(file, "insert into object values('broken', '{\"t\": \"no', x'00ff')");
    execute(file, "insert into object values('null-json', NULL, NULL)");
    CachSerializeSqlite store;
    ASSERT_TRUE(store.openFile(file));
    for (const char* id : {"broken", "null-json"}) {
        LogCapture log;
        // Only the JSON out parameter is checked to stay unchanged when the read fails.
        json readJson = "untouched";
        std::string readBlob = "untouched";
        EXPECT_FALSE(store.read(id, "object", readJson, readBlob)) << id;
        EXPECT_EQ(readJson, "untouched");
        EXPECT_TRUE(log.has(google::GLOG_ERROR, "damaged cach record:object")) << id;
    }
    json readJson;
    std::string readBlob;
    // A damaged record fails only its own read.
    EXPECT_TRUE(store.read("good", "object", readJson, readBlob));
}

TEST(CachSerializeSqlite, UnopenableStoreIsLoggedAndGivesNoStore) {
    TempDir dir("cachopen");
    // "plain.db" below maps to this file, which holds 4096 bytes that are not an SQLite database.
    const std::string notADatabase = (dir / "plain.cach").string();
    vantrel_test::writeFile(notADatabase, std::string(4096, 'x'));
    // A regular file stands where the first output's folder must be created.
    vantrel_test::writeFile(dir / "blocker", "a file where the folder would be");
    const std::vector<json> outputs = {
        {{"sqlite", {{"path", (dir / "blocker" / "tiles.db").string()}}}},
        {{"sqlite", {{"path", (dir / "plain.db").string()}}}},
    };
    for (auto output : outputs) {
        LogCapture log;
        EXPECT_EQ(CachSerialize::create(output), nullptr) << output.dump();
        EXPECT_TRUE(log.has(google::GLOG_ERROR, "open cach database failed:")) << output.dump();
    }
}

TEST(CachSerializeSqlite, TransactionFailuresAreLogged) {
    TempDir dir("cachtx");
    CachSerializeSqlite store;
    ASSERT_TRUE(store.openFile((dir / ".cach").string()));
    LogCapture log;
    // With no transaction open, the commit fails and is logged. The double spaces are part of the
    // logged text.
    store.commitTransaction();
    EXPECT_TRUE(log.has(google::GLOG_ERROR, "commit  transaction  failed"));
    store.beginTransaction();
    // A second begin inside an open transaction fails, because SQLite has no nested begin.
    store.beginTransaction();
    EXPECT_TRUE(log.has(google::GLOG_ERROR, "begin transaction  failed"));
    store.commitTransaction();
    // An empty prefix counts every error line. A count of two means the last commit, which closes
    // the first begin, succeeded.
    EXPECT_EQ(log.count(google::GLOG_ERROR, ""), 2);
    // Commits without a transaction lose nothing.
    EXPECT_FALSE(store.failed);
}

// A write the database refuses marks the store as having lost a record, in a transaction or not.
TEST(CachSerializeSqlite, RefusedWritesMarkTheStoreFailed) {
    TempDir dir("cachlost");
    const std::string file = (dir / ".cach").string();
    CachSerializeSqlite store;
    ASSERT_TRUE(store.openFile(file));
    ASSERT_TRUE(store.write("a", "object", json::object(), ""));
    EXPECT_FALSE(store.failed);

    // Another connection holds the database: writes cannot get their lock.
    sqlite3* other = nullptr;
    // A raw second connection takes an exclusive lock and holds it until the commit below.
    ASSERT_EQ(sqlite3_open(file.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "begin exclusive", nullptr, nullptr, nullptr), SQLITE_OK);
    // The refused write returns false and sets failed.
    EXPECT_FALSE(store.write("b", "object", json::object(), ""));
    EXPECT_TRUE(store.failed);
    sqlite3_exec(other, "commit", nullptr, nullptr, nullptr);
    sqlite3_close(other);

    // A separate store in another file, so its flag shows that a write refused for an unknown type
    // also counts as lost.
    CachSerializeSqlite unknown;
    ASSERT_TRUE(unknown.openFile((dir / "other.cach").string()));
    EXPECT_FALSE(unknown.write("a", "no such type", json::object(), ""));
    EXPECT_TRUE(unknown.failed);
}

// Clearing drops the records of every type and gives the file's space back; the store stays usable.
// Inside a transaction, or while another connection holds the file, the records stay.
TEST(CachSerializeSqlite, ClearDropsEveryRecordAndShrinksTheFile) {
    TempDir dir("cachclear");
    const std::string file = (dir / ".cach").string();
    CachSerializeSqlite store;
    ASSERT_TRUE(store.openFile(file));
    const std::string blob(20000, 'x');
    store.beginTransaction();
    for (int i = 0; i < 100; ++i)
        for (const char* type : {"texture", "object", "mesh", "treenode"})
            ASSERT_TRUE(store.write(std::to_string(i), type, json{{"i", i}}, blob));
    store.commitTransaction();
    const auto full = std::filesystem::file_size(file);
    // The blobs alone take 4 × 100 × 20,000 = 8,000,000 bytes.
    EXPECT_GT(full, 4u * 100u * 20000u);

    store.beginTransaction();
    // clear refuses to run inside an open transaction and keeps the records.
    EXPECT_FALSE(store.clear());
    store.commitTransaction();
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "begin exclusive", nullptr, nullptr, nullptr), SQLITE_OK);
    // While another connection holds an exclusive lock, clear fails too. The count below shows all
    // 100 mesh records survived both refusals.
    EXPECT_FALSE(store.clear());
    sqlite3_exec(other, "commit", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_EQ(countRows(file, "select count(*) from mesh"), 100);

    ASSERT_TRUE(store.clear());
    for (const char* type : {"texture", "object", "mesh", "treenode"})
        EXPECT_EQ(countRows(file, std::string("select count(*) from ") + type), 0) << type;
    // A file under 64 KiB after holding over 8 MB shows that the freed pages went back to the file
    // system, not only the rows.
    EXPECT_LT(std::filesystem::file_size(file), 64u * 1024u);

    json record;
    std::string bytes;
    // The tables remain after clear: the cleared id is gone, yet writes and reads work again.
    EXPECT_FALSE(store.read("1", "mesh", record, bytes));
    ASSERT_TRUE(store.write("again", "mesh", json{{"i", 1}}, blob));
    ASSERT_TRUE(store.read("again", "mesh", record, bytes));
    EXPECT_EQ(bytes, blob);
    EXPECT_FALSE(store.failed);
}

// Listing gives every record of a type once, a damaged JSON text as a discarded value; removing
// drops one record (a missing one is no error); compacting gives the space back, but not while a
// transaction is open.
TEST(CachSerializeSqlite, ListRemoveAndCompact) {
    TempDir dir("cachlist");
    const std::string file = (dir / ".cach").string();
    CachSerializeSqlite store;
    ASSERT_TRUE(store.openFile(file));
    const std::string blob(20000, 'x');
    store.beginTransaction();
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(store.write(std::to_string(i), "mesh", json{{"i", i}}, blob));
    ASSERT_TRUE(store.write("0", "texture", json{{"t", 0}}, ""));
    store.commitTransaction();
    // Breaks record 7's JSON through a separate connection.
    execute(file, "update mesh set json = '{broken' where id = '7'");

    std::map<std::string, json> listed;
    ASSERT_TRUE(store.forEach("mesh", [&](const std::string& id, const json& record) { listed[id] = record; }));
    ASSERT_EQ(listed.size(), 100u);
    EXPECT_EQ(listed.at("42"), (json{{"i", 42}}));
    // The damaged record is still visited, as a discarded value, rather than failing the whole
    // listing.
    EXPECT_TRUE(listed.at("7").is_discarded());
    size_t none = 0;
    // A type with no records yields true without any callback.
    EXPECT_TRUE(store.forEach("object", [&](const std::string&, const json&) { ++none; }));
    EXPECT_EQ(none, 0u);

    const auto full = std::filesystem::file_size(file);
    store.beginTransaction();
    // Removing ids 0 to 89 leaves ids 90 to 99.
    for (int i = 0; i < 90; ++i) ASSERT_TRUE(store.remove(std::to_string(i), "mesh"));
    EXPECT_TRUE(store.remove("no such id", "mesh"));
    // compact refuses while the transaction is open.
    EXPECT_FALSE(store.compact());
    store.commitTransaction();
    EXPECT_EQ(countRows(file, "select count(*) from mesh"), 10);
    // Removals in mesh leave the texture record with the same id untouched.
    EXPECT_EQ(countRows(file, "select count(*) from texture where id = '0'"), 1);
    ASSERT_TRUE(store.compact());
    // The file held about 100 × 20,000 = 2,000,000 bytes before and about 200,000 after, well
    // under a quarter.
    EXPECT_LT(std::filesystem::file_size(file), full / 4);
    json record;
    std::string bytes;
    ASSERT_TRUE(store.read("95", "mesh", record, bytes));
    EXPECT_EQ(bytes, blob);
    EXPECT_FALSE(store.failed);
}

// A link at the database's name or at one of its side files' is not followed: it is removed
// itself, named in one WARNING, and the records go to a file in the folder. Nothing outside the
// folder is created or written. A folder at one of the names refuses the store.
TEST(CachSerializeSqlite, LinksAtItsFileNamesAreNotFollowed) {
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        std::string file;         // the name in the folder
        bool toExisting = false;  // a link to a database outside, else a dangling one
        bool folder = false;      // a folder at the name instead of a link
    };
    // Each store name gets a dangling link, the database and journal names also get a link to an
    // existing file outside, and the journal name also gets a real folder.
    const std::vector<Case> cases = {
        {"database, dangling", ".cach"},
        {"database, to a database outside", ".cach", true},
        {"rollback journal, dangling", ".cach-journal"},
        {"rollback journal, to a file outside", ".cach-journal", true},
        {"write-ahead log, dangling", ".cach-wal"},
        {"shared-memory index, dangling", ".cach-shm"},
        {"a folder at the journal's name", ".cach-journal", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir top("cachlink");
        const fs::path folder = top / "out", outside = top / "outside";
        fs::create_directories(folder);
        fs::create_directories(outside);
        const fs::path target = outside / "theirs";
        // A real database outside, so any write through the link would show as a changed file.
        if (c.toExisting) {
            sqlite3* db = nullptr;
            ASSERT_EQ(sqlite3_open_v2(target.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
                      SQLITE_OK);
            sqlite3_exec(db, "create table theirs(x); insert into theirs values(1);", nullptr, nullptr, nullptr);
            sqlite3_close(db);
        }
        // The folder gets a file inside so it is not empty.
        if (c.folder)
            vantrel_test::writeFile(folder / c.file / "inside", "x");
        else
            fs::create_symlink(target, folder / c.file);
        const std::string before = c.toExisting ? vantrel_test::readFile(target) : std::string();

        LogCapture log;
        json output = {{"path", folder.string()}};
        std::shared_ptr<CachSerialize> store = CachSerialize::create(output);
        if (c.folder) {
            EXPECT_EQ(store, nullptr);
            // The error names the blocked path, and the folder and its content are left in place.
            EXPECT_TRUE(log.hasAll(google::GLOG_ERROR, {"open cach database failed", (folder / c.file).string()}));
            EXPECT_TRUE(fs::exists(folder / c.file / "inside"));
        } else {
            ASSERT_NE(store, nullptr);
            EXPECT_TRUE(log.hasAll(google::GLOG_WARNING, {"not followed", (folder / c.file).string()}));
            store->beginTransaction();
            EXPECT_TRUE(store->write("1", "object", {{"a", 1}}, binaryBlob()));
            store->commitTransaction();
            json record;
            std::string blob;
            EXPECT_TRUE(store->read("1", "object", record, blob));
            EXPECT_FALSE(store->failed);
            store.reset();
            // symlink_status looks at the entry itself: the name now holds a regular file, not a
            // link.
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder / ".cach")));
            EXPECT_EQ(countRows((folder / ".cach").string(), "select count(*) from object"), 1);
        }
        // Outside: the file as it was, or still nothing.
        EXPECT_EQ(fs::exists(target), c.toExisting);
        if (c.toExisting) {
            EXPECT_EQ(vantrel_test::readFile(target), before);
        }
        // The outside folder holds only its own database, or nothing for a dangling link.
        EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), c.toExisting ? 1 : 0);
    }
}

// Links among the folders above the store are the user's and are followed: an output folder
// reached through a link, or one that is itself a link, gets its store there, and a staged store
// takes the store's place there.
TEST(CachSerializeSqlite, LinksInTheFoldersAboveAreFollowed) {
    namespace fs = std::filesystem;
    const struct {
        const char* name;
        const char* path;  // the output folder as the task names it
    } cases[] = {{"a link among the folders above", "plink/out"}, {"the folder itself a link", "outlink"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir top("cachabove");
        const fs::path real = top / "disk" / "out";
        fs::create_directories(real);
        // plink leads to disk, so "plink/out" reaches the real folder through a link above it.
        fs::create_symlink(top / "disk", top / "plink");
        // outlink is itself a link to the real folder.
        fs::create_symlink(real, top / "outlink");
        json output = {{"path", (top / c.path).string()}};
        std::shared_ptr<CachSerialize> store = CachSerialize::create(output);
        ASSERT_NE(store, nullptr);
        EXPECT_TRUE(store->write("1", "object", {{"a", 1}}, binaryBlob()));
        store.reset();
        EXPECT_EQ(countRows((real / ".cach").string(), "select count(*) from object"), 1);

        // The store name as spelled through the link is used for staging and settling.
        const std::string file = CachSerializeSqlite::cachFileName(output);
        CachSerializeSqlite staged;
        // With keepRecords set to true, the staged store starts as a copy holding record 1.
        ASSERT_TRUE(staged.openStaged(file, true));
        EXPECT_TRUE(staged.write("2", "object", {{"a", 2}}, binaryBlob()));
        ASSERT_TRUE(staged.seal("published"));
        ASSERT_TRUE(CachSerializeSqlite::settleStaged(file, [](const std::string& mark) { return mark == "published"; }));
        // Two records in the real file show the replacement landed behind the links, and the next
        // check shows the links were kept as links.
        EXPECT_EQ(countRows((real / ".cach").string(), "select count(*) from object"), 2);
        EXPECT_TRUE(fs::is_symlink(top / "plink") && fs::is_symlink(top / "outlink"));
    }
}

// A run writes into a staged store beside the store, which stays as it was meanwhile. Sealed, the
// staged store replaces the store once its mark is accepted (its run published), side files of the
// earlier store going first; otherwise it goes, as does one never sealed (its run failed or was
// killed before it published), even when it copied a sealed store.
TEST(CachSerializeSqlite, AStagedStoreReplacesTheStoreOnlyOnceItsRunPublished) {
    namespace fs = std::filesystem;
    const struct {
        const char* name;
        bool keepRecords;
        const char* seal;  // the staged store's mark; null: never sealed
        bool published;    // whether the folder's tile set is the one the mark names
    } cases[] = {
        {"empty, sealed, published", false, "set 2", true},
        {"with the records, sealed, published", true, "set 2", true},
        {"sealed, another set published", true, "set 2", false},
        {"never sealed", true, nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir("cachstaged");
        const std::string file = (dir / ".cach").string();
        {
            // The earlier store is sealed with its own mark and closed before the staged one
            // opens.
            CachSerializeSqlite earlier;
            ASSERT_TRUE(earlier.openFile(file));
            ASSERT_TRUE(earlier.write("old", "object", {{"a", 1}}, binaryBlob()));
            ASSERT_TRUE(earlier.seal("set 1"));
        }
        const std::string before = vantrel_test::readFile(file);
        {
            CachSerializeSqlite staged;
            ASSERT_TRUE(staged.openStaged(file, c.keepRecords));
            EXPECT_EQ(staged.exists("old", "object"), c.keepRecords);
            ASSERT_TRUE(staged.write("new", "object", {{"a", 2}}, binaryBlob()));
            // Writing into the staged store leaves the store's file byte for byte as it was.
            EXPECT_EQ(vantrel_test::readFile(file), before);
            if (c.seal) {
                ASSERT_TRUE(staged.seal(c.seal));
            }
        }
        // This side file must go only when the staged store replaces the store.
        vantrel_test::writeFile(file + "-journal", "the earlier store's");
        std::vector<std::string> marks;
        // settleStaged returns true in every case. Each mark the predicate is asked about is
        // recorded.
        ASSERT_TRUE(CachSerializeSqlite::settleStaged(file, [&](const std::string& mark) {
            marks.push_back(mark);
            return c.published;
        }));
        // No case leaves anything at any staged name; symlink_status makes a dangling link count
        // too.
        for (const std::string& name : CachSerializeSqlite::ownFileNames(CachSerializeSqlite::stagedFileName(file)))
            EXPECT_FALSE(fs::exists(fs::symlink_status(name))) << name;
        if (c.seal && c.published) {
            // The predicate was asked once, for the staged store's mark.
            EXPECT_EQ(marks, std::vector<std::string>{c.seal});
            EXPECT_FALSE(fs::exists(file + "-journal"));
            EXPECT_EQ(countRows(file, "select count(*) from object where id = 'new'"), 1);
            EXPECT_EQ(countRows(file, "select count(*) from object where id = 'old'"), c.keepRecords ? 1 : 0);
        } else {
            // Otherwise the store and its side file are byte for byte as before settling.
            EXPECT_EQ(vantrel_test::readFile(file), before);
            EXPECT_EQ(vantrel_test::readFile(file + "-journal"), "the earlier store's");
        }
    }
}
