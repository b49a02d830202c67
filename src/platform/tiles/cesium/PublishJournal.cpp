#include "platform/tiles/cesium/PublishJournal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <glog/logging.h>
#include <nlohmann/json.hpp>

#include "platform/tiles/cesium/FolderWalk.h"

namespace PELK {
namespace Cesium {

namespace fs = std::filesystem;

namespace {

// Far above the journal of a tile set of millions of files, far below what parsing could hold.
constexpr size_t kMaxJournalBytes = size_t(256) << 20;

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() > end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// tileset_<child>.json or tileset_<child>_<k>.json: the external set of a root child without content.
bool isTopLevelTileSet(const std::string& file) {
    const std::string head = "tileset_", tail = ".json";
    if (file.compare(0, head.size(), head) != 0 || !endsWith(file, tail)) return false;
    const std::string middle = file.substr(head.size(), file.size() - head.size() - tail.size());
    bool digit = false;
    for (size_t i = 0; i < middle.size(); ++i) {
        if (middle[i] == '_' && digit && i + 1 < middle.size()) {
            digit = false;
            continue;
        }
        if (middle[i] < '0' || middle[i] > '9') return false;
        digit = true;
    }
    return digit;
}

bool writeAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

}  // namespace

bool isTileSetFile(const std::string& file) {
    if (file.empty() || file.front() == '/' || file.find('\0') != std::string::npos) return false;
    size_t start = 0;
    while (true) {
        const size_t end = std::min(file.find('/', start), file.size());
        const std::string part = file.substr(start, end - start);
        // Dot names hold the publish's and the object cache's own files.
        if (part.empty() || part.front() == '.') return false;
        if (end == file.size()) break;
        start = end + 1;
    }
    if (endsWith(file, ".b3dm")) return true;
    if (file.find('/') != std::string::npos) return endsWith(file, ".json");
    return file == "tileset.json" || isTopLevelTileSet(file);
}

bool syncFolder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

bool writePublishJournal(const fs::path& journal, const std::vector<PublishEntry>& entries) {
    nlohmann::json files = nlohmann::json::array();
    for (const PublishEntry& entry : entries) files.push_back({{"file", entry.file}, {"replaces", entry.replaces}});
    const std::string bytes = nlohmann::json{{"files", files}}.dump();

    // Written aside and renamed, so that the journal is either absent or complete.
    fs::path temp = journal;
    temp += ".tmp";
    // A file of that name is left from a write that died; whatever it is, it is replaced, not followed.
    ::unlink(temp.c_str());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    bool ok = fd >= 0 && writeAll(fd, bytes) && ::fsync(fd) == 0;
    const int err = errno;
    if (fd >= 0 && ::close(fd) != 0) ok = false;
    std::error_code ec;
    if (ok) fs::rename(temp, journal, ec);
    const bool synced = ok && !ec && syncFolder(journal.parent_path());
    if (!synced) {
        LOG(ERROR) << "tiles output: cannot write publish journal:" << journal.string() << " "
                   << (!ok ? std::string(std::strerror(err)) : ec ? ec.message() : std::string("folder not synced"));
        fs::remove(temp, ec);
        fs::remove(journal, ec);
        return false;
    }
    return true;
}

bool readPublishJournal(const fs::path& journal, std::vector<PublishEntry>& entries, std::string* why) {
    entries.clear();
    std::string reason;
    const auto fail = [&](const std::string& text) {
        entries.clear();
        if (why) *why = text;
        return false;
    };
    const FileHandle folder = openFolder(journal.parent_path());
    if (!folder.valid()) return fail(std::strerror(errno));
    std::string bytes;
    if (!readRegularFile(folder.get(), journal.filename().string(), kMaxJournalBytes, bytes, reason))
        return fail(reason);
    const nlohmann::json record = nlohmann::json::parse(bytes, nullptr, false);
    const auto files = record.is_object() ? record.find("files") : record.end();
    if (files == record.end() || !files->is_array()) return fail("not a journal");
    for (const nlohmann::json& item : *files) {
        const auto file = item.is_object() ? item.find("file") : item.end();
        const auto replaces = item.is_object() ? item.find("replaces") : item.end();
        if (file == item.end() || !file->is_string() || replaces == item.end() || !replaces->is_boolean())
            return fail("not a journal");
        if (!isTileSetFile(file->get<std::string>()))
            return fail("names a file that is not of the tile set: " + file->get<std::string>());
        entries.push_back({file->get<std::string>(), replaces->get<bool>()});
    }
    return true;
}

}  // namespace Cesium
}  // namespace PELK
