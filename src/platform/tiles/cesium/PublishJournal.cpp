#include "platform/tiles/cesium/PublishJournal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include <glog/logging.h>
#include <nlohmann/json.hpp>

#include "platform/tiles/cesium/CesiumOutput.h"
#include "platform/tiles/cesium/StagedPublish.h"

namespace PELK {
namespace Cesium {

namespace fs = std::filesystem;

namespace {

// A journal is read back from the disk: a name that leaves the folder or points into its work
// folders would make a roll-back move or remove files it does not own.
bool isTileSetFile(const std::string& file) {
    if (file.empty() || file.front() == '/') return false;
    size_t start = 0;
    while (true) {
        const size_t end = std::min(file.find('/', start), file.size());
        const std::string part = file.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (start == 0 && (part == CesiumOutput::kStagingFolder || part == kReplacedFolder || part == kPublishJournal))
            return false;
        if (end == file.size()) return true;
        start = end + 1;
    }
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
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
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

bool readPublishJournal(const fs::path& journal, std::vector<PublishEntry>& entries) {
    entries.clear();
    std::ifstream in(journal, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const nlohmann::json record = nlohmann::json::parse(bytes, nullptr, false);
    const auto files = record.is_object() ? record.find("files") : record.end();
    bool ok = in.good() || in.eof();
    ok = ok && files != record.end() && files->is_array();
    if (ok) {
        for (const nlohmann::json& item : *files) {
            const auto file = item.is_object() ? item.find("file") : item.end();
            const auto replaces = item.is_object() ? item.find("replaces") : item.end();
            if (file == item.end() || !file->is_string() || replaces == item.end() || !replaces->is_boolean() ||
                !isTileSetFile(file->get<std::string>())) {
                ok = false;
                break;
            }
            entries.push_back({file->get<std::string>(), replaces->get<bool>()});
        }
    }
    if (!ok) {
        LOG(WARNING) << "tiles output: publish journal unreadable:" << journal.string();
        entries.clear();
    }
    return ok;
}

}  // namespace Cesium
}  // namespace PELK
