#include "cach/CachSerializeSqlite.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include <glog/logging.h>

#include "platform/util/Util.h"

namespace PELK {

namespace {

const char* const kCachFileName = ".cach";
// Appended to the store's name for the store a run writes until it publishes.
const char* const kStagedSuffix = ".staged";
// The staged store's table of its mark, beside the record tables.
const char* const kMarkTable = "\"publish\"";

// Only these record types get a table, so no outside text ever becomes part of a statement.
const std::array<const char*, 4> kKnownTypes = {"texture", "object", "mesh", "treenode"};

std::string quoteIdentifier(const std::string& name) {
    std::string quoted = "\"";
    for (char ch : name) {
        if (ch == '"') quoted += '"';
        quoted += ch;
    }
    return quoted + "\"";
}

// Inserting lookup (a missing key is added as null), only where the value can hold keys.
nlohmann::json* member(nlohmann::json& value, const char* key) {
    if (!value.is_object() && !value.is_null()) return nullptr;
    return &value[key];
}

// Everything from the last "." of the last path component on is cut.
std::string cutExtension(const std::string& path) {
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos) return path;
    const size_t separator = path.find_last_of("/\\");
    if (separator != std::string::npos && separator > dot) return path;
    return path.substr(0, dot);
}

// The files SQLite keeps beside the database: the rollback journal, the write-ahead log and its
// shared-memory index.
const std::array<const char*, 4> kOwnSuffixes = {"", "-journal", "-wal", "-shm"};

// Clears the database's own file names of what SQLite would follow out of the folder: a link, or
// an entry that is no file (a pipe, a device), is removed itself, unfollowed, with a WARNING. False
// (after an ERROR line) when one cannot be removed, or a folder stands at one of the names.
bool clearOwnFileNames(const std::string& fileName) {
    for (const char* suffix : kOwnSuffixes) {
        const std::string name = fileName + suffix;
        struct stat info;
        if (::lstat(name.c_str(), &info) != 0 || S_ISREG(info.st_mode)) continue;
        if (S_ISDIR(info.st_mode)) {
            LOG(ERROR) << "open cach database failed: a folder stands at the name of its file:" << name;
            return false;
        }
        if (::unlink(name.c_str()) != 0 && errno != ENOENT) {
            LOG(ERROR) << "open cach database failed: " << (S_ISLNK(info.st_mode) ? "a link" : "not a regular file")
                       << " at the name of its file cannot be removed:" << name << " " << std::strerror(errno);
            return false;
        }
        LOG(WARNING) << "cach database: " << (S_ISLNK(info.st_mode) ? "a link" : "not a regular file")
                     << " at the name of its file removed, not followed:" << name;
    }
    return true;
}

// Removes the database file and its side files, or its side files only, whatever stands there but
// a folder (a link is removed itself). False (after an ERROR line) when one stays.
bool removeOwnFiles(const std::string& fileName, bool sideFilesOnly = false) {
    for (const char* suffix : kOwnSuffixes) {
        if (sideFilesOnly && *suffix == '\0') continue;
        const std::string name = fileName + suffix;
        struct stat info;
        if (::lstat(name.c_str(), &info) != 0 && errno == ENOENT) continue;
        if (S_ISDIR(info.st_mode) || (::unlink(name.c_str()) != 0 && errno != ENOENT)) {
            LOG(ERROR) << "cach database file not removed:" << name << " "
                       << (S_ISDIR(info.st_mode) ? "a folder stands at its name" : std::strerror(errno));
            return false;
        }
    }
    return true;
}

// The file name with its folder resolved. Links among the folders above the file are the user's
// (an output folder on another disk, reached through a link) and are followed here, so that
// SQLite's refusal of links concerns the file's own name alone.
std::string resolvedName(const std::string& fileName) {
    const size_t separator = fileName.find_last_of('/');
    const std::string folder =
        separator == std::string::npos ? std::string(".") : fileName.substr(0, separator == 0 ? 1 : separator);
    char* real = ::realpath(folder.c_str(), nullptr);
    if (!real) return fileName;  // the open fails and names the file as given
    std::string resolved = real;
    std::free(real);
    if (resolved.back() != '/') resolved += '/';
    return resolved + (separator == std::string::npos ? fileName : fileName.substr(separator + 1));
}

// Flushes the folder of fileName, so that a rename in it survives a crash of the machine.
void syncFolderOf(const std::string& fileName) {
    const size_t separator = fileName.find_last_of('/');
    const std::string folder =
        separator == std::string::npos ? std::string(".") : fileName.substr(0, separator == 0 ? 1 : separator);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) LOG(WARNING) << "cach store folder not flushed:" << folder << " " << std::strerror(errno);
    if (fd >= 0) ::close(fd);
}

bool execute(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

}  // namespace

bool CachSerialize::clear() {
    LOG(ERROR) << "cach store cannot drop its records";
    return false;
}

bool CachSerialize::forEach(const std::string& type,
                            const std::function<void(const std::string&, const nlohmann::json&)>&) {
    LOG(ERROR) << "cach store cannot list its records:" << type;
    return false;
}

bool CachSerialize::remove(const std::string& id, const std::string& type) {
    LOG(ERROR) << "cach store cannot drop a record:" << type << " " << id;
    return false;
}

// A store that drops nothing has no space to give back.
bool CachSerialize::compact() { return true; }

std::shared_ptr<CachSerialize> CachSerialize::create(nlohmann::json& output) {
    auto store = std::make_shared<CachSerializeSqlite>();
    if (!store->open(output)) return nullptr;
    return store;
}

CachSerializeSqlite::~CachSerializeSqlite() { close(); }

void CachSerializeSqlite::close() {
    for (auto& entry : tables) {
        sqlite3_finalize(entry.second.replace);
        sqlite3_finalize(entry.second.select);
        sqlite3_finalize(entry.second.exists);
        sqlite3_finalize(entry.second.remove);
    }
    tables.clear();
    if (db) sqlite3_close_v2(db);
    db = nullptr;
}

bool CachSerializeSqlite::isKnownType(const std::string& type) {
    for (const char* known : kKnownTypes)
        if (type == known) return true;
    return false;
}

std::vector<std::string> CachSerializeSqlite::ownFileNames(const std::string& fileName) {
    std::vector<std::string> names;
    for (const char* suffix : kOwnSuffixes) names.push_back(fileName + suffix);
    return names;
}

std::string CachSerializeSqlite::cachFileName(nlohmann::json& output) {
    nlohmann::json* sqlite = member(output, "sqlite");
    if (sqlite && sqlite->is_object()) {
        const nlohmann::json& path = (*sqlite)["path"];
        const std::string text = path.is_string() ? path.get<std::string>() : std::string();
        std::string folder;
        Util::pathSplit(Util::UTF8_To_string(text), &folder, nullptr, nullptr);
        if (!folder.empty()) Util::mkDirs(folder);
        return cutExtension(text) + kCachFileName;
    }
    nlohmann::json* folder = member(output, "path");
    if (folder && folder->is_string()) {
        const std::string local = Util::UTF8_To_string(folder->get<std::string>());
        Util::mkDirs(local);
        return Util::string_To_UTF8(Util::pathCombine(local, kCachFileName));
    }
    return kCachFileName;
}

bool CachSerializeSqlite::open(nlohmann::json& output) { return openFile(cachFileName(output)); }

bool CachSerializeSqlite::openFile(const std::string& fileName) {
    close();
    if (!clearOwnFileNames(fileName)) return false;
    // A link put at the file's name meanwhile is refused rather than followed.
    const int rc = sqlite3_open_v2(resolvedName(fileName).c_str(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr);
    // SQLite reads the file lazily: ask for the schema now so that a file that is no database
    // fails here rather than at the first record.
    if (rc != SQLITE_OK ||
        sqlite3_exec(db, "select count(*) from sqlite_master", nullptr, nullptr, nullptr) != SQLITE_OK) {
        LOG(ERROR) << "open cach database failed:" << fileName << " " << (db ? sqlite3_errmsg(db) : "");
        close();
        return false;
    }
    return true;
}

std::string CachSerializeSqlite::stagedFileName(const std::string& fileName) { return fileName + kStagedSuffix; }

bool CachSerializeSqlite::openStaged(const std::string& fileName, bool keepRecords) {
    close();
    const std::string staged = stagedFileName(fileName);
    if (!clearOwnFileNames(fileName) || !removeOwnFiles(staged) || !openFile(staged)) return false;
    struct stat info;
    if (!keepRecords || ::lstat(fileName.c_str(), &info) != 0) return true;
    CachSerializeSqlite source;
    if (!source.openFile(fileName)) {
        close();
        return false;
    }
    const auto start = std::chrono::steady_clock::now();
    sqlite3_backup* backup = sqlite3_backup_init(db, "main", source.db, "main");
    const int rc = backup ? sqlite3_backup_step(backup, -1) : SQLITE_ERROR;
    const int pages = backup ? sqlite3_backup_pagecount(backup) : 0;
    sqlite3_backup_finish(backup);
    // The copy carries the mark of the run that made the store: it is no mark of this run's.
    const std::string drop = std::string("drop table if exists ") + kMarkTable;
    if (rc != SQLITE_DONE || !execute(db, drop.c_str())) {
        LOG(ERROR) << "cach store records not copied into the run's store:" << staged << " " << sqlite3_errmsg(db);
        close();
        return false;
    }
    LOG(INFO) << "cach store records copied into the run's store: " << pages << " pages, "
              << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() << " s";
    return true;
}

bool CachSerializeSqlite::seal(const std::string& mark) {
    const std::string create = std::string("create table if not exists ") + kMarkTable + "([mark] TEXT)";
    const std::string clear = std::string("delete from ") + kMarkTable;
    const std::string insert = std::string("insert into ") + kMarkTable + " (mark) values(?)";
    bool ok = db && sqlite3_get_autocommit(db) && execute(db, "begin transaction") && execute(db, create.c_str()) &&
              execute(db, clear.c_str());
    sqlite3_stmt* statement = nullptr;
    ok = ok && sqlite3_prepare_v2(db, insert.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
         sqlite3_bind_text(statement, 1, mark.data(), static_cast<int>(mark.size()), SQLITE_STATIC) == SQLITE_OK &&
         sqlite3_step(statement) == SQLITE_DONE;
    sqlite3_finalize(statement);
    ok = ok && execute(db, "commit transaction");
    if (!ok) {
        LOG(ERROR) << "cach store not sealed: " << (db ? sqlite3_errmsg(db) : "not open");
        if (db && !sqlite3_get_autocommit(db)) execute(db, "rollback transaction");
    }
    close();
    return ok;
}

std::string CachSerializeSqlite::readMark() {
    const std::string select = std::string("select mark from ") + kMarkTable + " limit 1";
    sqlite3_stmt* statement = nullptr;
    std::string mark;
    if (db && sqlite3_prepare_v2(db, select.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
        const char* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        if (text) mark.assign(text, size_t(sqlite3_column_bytes(statement, 0)));
    }
    sqlite3_finalize(statement);
    return mark;
}

bool CachSerializeSqlite::settleStaged(const std::string& fileName,
                                       const std::function<bool(const std::string& mark)>& published) {
    const std::string staged = stagedFileName(fileName);
    struct stat info;
    std::string mark;
    if (::lstat(staged.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        // Opening the store rolls back a transaction a killed run left open in it.
        CachSerializeSqlite store;
        if (store.openFile(staged)) mark = store.readMark();
    }
    if (!mark.empty() && published(mark)) {
        // The run published: its store replaces the earlier one, whose side files go first, so that
        // no journal of the earlier store is ever played into it.
        if (!removeOwnFiles(fileName, true)) return false;
        if (::rename(staged.c_str(), fileName.c_str()) != 0) {
            LOG(ERROR) << "cach store of the run that published not put in place:" << staged << " "
                       << std::strerror(errno);
            return false;
        }
        syncFolderOf(fileName);
        LOG(INFO) << "cach store of the run that published put in place:" << fileName;
        return true;
    }
    if (::lstat(staged.c_str(), &info) == 0) LOG(INFO) << "cach store of a run that did not publish removed:" << staged;
    return removeOwnFiles(staged);
}

CachSerializeSqlite::TableStatements* CachSerializeSqlite::prepareTable(const std::string& type) {
    auto found = tables.find(type);
    if (found != tables.end()) return &found->second;
    if (!db) return nullptr;
    if (!isKnownType(type)) {
        LOG(ERROR) << "unknown cach type:" << type;
        return nullptr;
    }
    const std::string table = quoteIdentifier(type);
    const std::string create = "CREATE TABLE if not exists " + table +
                               "([id] TEXT PRIMARY KEY NOT NULL UNIQUE, [json] TEXT, [bin] BLOB);";
    if (sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return nullptr;
    TableStatements statements;
    statements.type = type;
    const std::string replace = "replace into " + table + " (id,json,bin) values(?,?,?)";
    const std::string select = "select id,json,bin from " + table + " where id = ?";
    const std::string exists = "select 1 from " + table + " where id = ? limit 1";
    const std::string remove = "delete from " + table + " where id = ?";
    if (sqlite3_prepare_v2(db, replace.c_str(), -1, &statements.replace, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db, select.c_str(), -1, &statements.select, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db, exists.c_str(), -1, &statements.exists, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db, remove.c_str(), -1, &statements.remove, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statements.replace);
        sqlite3_finalize(statements.select);
        sqlite3_finalize(statements.exists);
        sqlite3_finalize(statements.remove);
        return nullptr;
    }
    return &tables.emplace(type, statements).first->second;
}

bool CachSerializeSqlite::read(const std::string& id, const std::string& type, nlohmann::json& json,
                               std::string& blob) {
    TableStatements* statements = prepareTable(type);
    if (!statements) return false;
    sqlite3_stmt* select = statements->select;
    if (sqlite3_reset(select) != SQLITE_OK) LOG(WARNING) << "sqlite3_reset failed";
    if (sqlite3_bind_text(select, 1, id.data(), static_cast<int>(id.size()), SQLITE_STATIC) != SQLITE_OK) {
        LOG(ERROR) << "sqlite3_bind_text failed";
        return false;
    }
    const int rc = sqlite3_step(select);
    bool ok = false;
    if (rc != SQLITE_ROW) {
        LOG(ERROR) << "sqlite3_step failed:" << rc;
    } else {
        const char* text = reinterpret_cast<const char*>(sqlite3_column_text(select, 1));
        const int textSize = sqlite3_column_bytes(select, 1);
        nlohmann::json parsed(nlohmann::json::value_t::discarded);
        if (text) parsed = nlohmann::json::parse(text, text + textSize, nullptr, false);
        if (parsed.is_discarded()) {
            LOG(ERROR) << "damaged cach record:" << type << " " << id;
        } else {
            const void* bytes = sqlite3_column_blob(select, 2);
            const int byteCount = sqlite3_column_bytes(select, 2);
            blob.assign(bytes ? static_cast<const char*>(bytes) : "", bytes ? byteCount : 0);
            json = std::move(parsed);
            ok = true;
        }
    }
    // A stepped statement keeps its read open and points at the caller's id: release both.
    sqlite3_reset(select);
    sqlite3_clear_bindings(select);
    return ok;
}

bool CachSerializeSqlite::exists(const std::string& id, const std::string& type) {
    TableStatements* statements = prepareTable(type);
    if (!statements) return false;
    sqlite3_stmt* query = statements->exists;
    sqlite3_reset(query);
    int rc = sqlite3_bind_text(query, 1, id.data(), static_cast<int>(id.size()), SQLITE_STATIC);
    if (rc == SQLITE_OK) rc = sqlite3_step(query);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) LOG(ERROR) << "cach record query failed:" << type << " " << id << " " << rc;
    sqlite3_reset(query);
    sqlite3_clear_bindings(query);
    return rc == SQLITE_ROW;
}

bool CachSerializeSqlite::write(const std::string& id, const std::string& type, const nlohmann::json& json,
                                const std::string& blob) {
    TableStatements* statements = prepareTable(type);
    if (!statements) {
        failed = true;
        return false;
    }
    sqlite3_stmt* replace = statements->replace;
    if (sqlite3_reset(replace) != SQLITE_OK) {
        failed = true;
        return false;
    }
    // Text that is not valid UTF-8 (a name from a foreign file) is replaced rather than thrown on.
    const std::string text = json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    bool ok = sqlite3_bind_text(replace, 1, id.data(), static_cast<int>(id.size()), SQLITE_STATIC) == SQLITE_OK &&
              sqlite3_bind_text(replace, 2, text.data(), static_cast<int>(text.size()), SQLITE_STATIC) == SQLITE_OK &&
              sqlite3_bind_blob64(replace, 3, blob.data(), blob.size(), SQLITE_STATIC) == SQLITE_OK &&
              sqlite3_step(replace) == SQLITE_DONE;
    sqlite3_reset(replace);
    sqlite3_clear_bindings(replace);
    if (!ok) failed = true;
    return ok;
}

void CachSerializeSqlite::beginTransaction() {
    if (!db || sqlite3_exec(db, "begin transaction", nullptr, nullptr, nullptr) != SQLITE_OK)
        LOG(ERROR) << "begin transaction  failed";
}

void CachSerializeSqlite::commitTransaction() {
    // Only a commit of an open transaction can lose writes; one without a transaction is harmless.
    const bool open = db && !sqlite3_get_autocommit(db);
    if (!db || sqlite3_exec(db, "commit  transaction", nullptr, nullptr, nullptr) != SQLITE_OK) {
        LOG(ERROR) << "commit  transaction  failed";
        if (open) failed = true;
    }
}

bool CachSerializeSqlite::clear() {
    if (!db || !sqlite3_get_autocommit(db)) {
        LOG(ERROR) << "cach store not cleared: " << (db ? "a transaction is open" : "not open");
        return false;
    }
    bool ok = sqlite3_exec(db, "begin transaction", nullptr, nullptr, nullptr) == SQLITE_OK;
    // The tables stay (made when missing), so the prepared statements stay valid.
    for (const char* type : kKnownTypes) {
        if (!ok) break;
        const std::string remove = "delete from " + quoteIdentifier(type);
        ok = prepareTable(type) && sqlite3_exec(db, remove.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    if (ok) ok = sqlite3_exec(db, "commit transaction", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!ok) {
        LOG(ERROR) << "cach store not cleared: " << sqlite3_errmsg(db);
        if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "rollback transaction", nullptr, nullptr, nullptr);
        return false;
    }
    compact();
    return true;
}

bool CachSerializeSqlite::forEach(const std::string& type,
                                  const std::function<void(const std::string&, const nlohmann::json&)>& visit) {
    if (!prepareTable(type)) {
        LOG(ERROR) << "cach records not listed:" << type;
        return false;
    }
    // Its own statement: a visit may read other records through the shared ones.
    sqlite3_stmt* list = nullptr;
    const std::string sql = "select id,json from " + quoteIdentifier(type);
    int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &list, nullptr);
    while (rc == SQLITE_OK && (rc = sqlite3_step(list)) == SQLITE_ROW) {
        const char* id = reinterpret_cast<const char*>(sqlite3_column_text(list, 0));
        const std::string key(id ? id : "", id ? size_t(sqlite3_column_bytes(list, 0)) : 0);
        const char* text = reinterpret_cast<const char*>(sqlite3_column_text(list, 1));
        const int textSize = sqlite3_column_bytes(list, 1);
        nlohmann::json parsed(nlohmann::json::value_t::discarded);
        if (text) parsed = nlohmann::json::parse(text, text + textSize, nullptr, false);
        visit(key, parsed);
        rc = SQLITE_OK;
    }
    if (rc != SQLITE_DONE) LOG(ERROR) << "cach records not listed:" << type << " " << sqlite3_errmsg(db);
    sqlite3_finalize(list);
    return rc == SQLITE_DONE;
}

bool CachSerializeSqlite::remove(const std::string& id, const std::string& type) {
    TableStatements* statements = prepareTable(type);
    if (!statements) return false;
    sqlite3_stmt* remove = statements->remove;
    sqlite3_reset(remove);
    const bool ok = sqlite3_bind_text(remove, 1, id.data(), static_cast<int>(id.size()), SQLITE_STATIC) == SQLITE_OK &&
                    sqlite3_step(remove) == SQLITE_DONE;
    sqlite3_reset(remove);
    sqlite3_clear_bindings(remove);
    return ok;
}

bool CachSerializeSqlite::compact() {
    if (!db || !sqlite3_get_autocommit(db)) {
        LOG(WARNING) << "cach store not compacted: " << (db ? "a transaction is open" : "not open");
        return false;
    }
    // Without it the file keeps its size, its free pages reused by the next records.
    if (sqlite3_exec(db, "vacuum", nullptr, nullptr, nullptr) != SQLITE_OK) {
        LOG(WARNING) << "cach store not compacted: " << sqlite3_errmsg(db);
        return false;
    }
    return true;
}

}  // namespace PELK
