#pragma once
#include <map>
#include <string>
#include <vector>

#include "cach/CachSerialize.h"

struct sqlite3;
struct sqlite3_stmt;

namespace PELK {

// The SQLite implementation of the store. Table names come from a fixed set of record types and
// are quoted as identifiers; ids, JSON and blobs are always bound parameters.
class CachSerializeSqlite : public CachSerialize {
public:
    struct TableStatements {
        std::string type;
        sqlite3_stmt* replace = nullptr;
        sqlite3_stmt* select = nullptr;
        sqlite3_stmt* exists = nullptr;
        sqlite3_stmt* remove = nullptr;
    };

    CachSerializeSqlite() = default;
    ~CachSerializeSqlite() override;
    CachSerializeSqlite(const CachSerializeSqlite&) = delete;
    CachSerializeSqlite& operator=(const CachSerializeSqlite&) = delete;

    bool open(nlohmann::json& output) override;
    bool read(const std::string& id, const std::string& type, nlohmann::json& json,
              std::string& blob) override;
    bool exists(const std::string& id, const std::string& type) override;
    bool write(const std::string& id, const std::string& type, const nlohmann::json& json,
               const std::string& blob) override;
    void beginTransaction() override;
    void commitTransaction() override;
    bool clear() override;
    bool forEach(const std::string& type,
                 const std::function<void(const std::string& id, const nlohmann::json& json)>& visit) override;
    bool remove(const std::string& id, const std::string& type) override;
    bool compact() override;

    // Opens (or creates) the database file itself. A link at its name or at the name of one of its
    // side files (-journal, -wal, -shm), or an entry there that is no file, is removed unfollowed
    // with a WARNING; a folder there fails the open. Links among the folders above are followed.
    bool openFile(const std::string& fileName);

    // A run writes its records into a staged store beside the store at fileName, which takes that
    // store's place only once the run has published its tile set (settleStaged): a run that fails,
    // or is killed, leaves the store at fileName as it was.
    //
    // Opens the staged store made afresh, empty or, when `keepRecords`, holding a copy of the
    // records of the store at fileName (none when no file stands there). Links and other entries
    // that are no file at the names of either store are removed as by openFile. False (after an
    // ERROR line) when either cannot be opened or the copy fails.
    bool openStaged(const std::string& fileName, bool keepRecords);
    // Records `mark` (what identifies the run's tile set) in the open store and closes it. False
    // (after an ERROR line) when the mark is not recorded; the store is closed either way.
    bool seal(const std::string& mark);
    // Settles a staged store left beside fileName: it replaces the store at fileName when it was
    // sealed and `published` accepts its mark, and is removed otherwise. True when no staged store
    // is left; false (after an ERROR line) when it can be neither put in place nor removed.
    static bool settleStaged(const std::string& fileName,
                             const std::function<bool(const std::string& mark)>& published);
    // The staged store's file beside fileName.
    static std::string stagedFileName(const std::string& fileName);

    // The database file the output value names: "output"."sqlite"."path" with the extension of its
    // last component replaced by ".cach"; else ".cach" in "output"."path" (created when missing);
    // else ".cach" in the current folder.
    static std::string cachFileName(nlohmann::json& output);
    // The database file and the side files SQLite may keep beside it (-journal, -wal, -shm).
    static std::vector<std::string> ownFileNames(const std::string& fileName);
    // The record types that have a table.
    static bool isKnownType(const std::string& type);

    sqlite3* db = nullptr;
    std::map<std::string, TableStatements> tables;

private:
    TableStatements* prepareTable(const std::string& type);
    // The mark seal recorded; empty when there is none.
    std::string readMark();
    void close();
};

}  // namespace PELK
