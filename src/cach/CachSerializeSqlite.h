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
    // with a WARNING; a folder there fails the open.
    bool openFile(const std::string& fileName);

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
    void close();
};

}  // namespace PELK
