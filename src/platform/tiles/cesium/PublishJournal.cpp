#include "platform/tiles/cesium/PublishJournal.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <glog/logging.h>
#include <nlohmann/json.hpp>

#include "platform/tiles/cesium/FolderWalk.h"

namespace PELK {
namespace Cesium {

namespace fs = std::filesystem;

namespace {

// Far above the journal of a tile set of millions of files; read as a stream, it costs a few times its size.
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

// Collects the entries of a journal record, {"files": [{"file": <text>, "replaces": <bool>}, ...]},
// as the parser meets them, so that what is held is the entries and not a tree of the whole record.
// Other members are passed over. Stops at the first thing that does not fit, with the reason.
class JournalEvents : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit JournalEvents(std::vector<PublishEntry>& entries) : entries(entries) {}

    bool whole() const { return files && reason.empty(); }
    std::string why() const { return reason.empty() ? "not a journal" : reason; }

    bool null() override { return value(Kind::Other); }
    bool boolean(bool flag) override {
        if (!value(Kind::Boolean)) return false;
        if (inItem() && itemKey == "replaces") replaces = flag ? 1 : 0;
        return true;
    }
    bool number_integer(number_integer_t) override { return value(Kind::Other); }
    bool number_unsigned(number_unsigned_t) override { return value(Kind::Other); }
    bool number_float(number_float_t, const string_t&) override { return value(Kind::Other); }
    bool string(string_t& text) override {
        if (!value(Kind::String)) return false;
        if (inItem() && itemKey == "file") {
            file = std::move(text);
            hasFile = true;
        }
        return true;
    }
    bool binary(binary_t&) override { return value(Kind::Other); }
    bool start_object(std::size_t) override { return open(Kind::Object); }
    bool start_array(std::size_t) override { return open(Kind::Array); }
    bool key(string_t& name) override {
        if (depth == 1) recordKey = name;
        if (depth == 3) itemKey = name;
        return true;
    }
    bool end_object() override {
        if (depth-- != 3 || !inFiles) return true;
        if (!hasFile || replaces < 0) return fail("not a journal");
        if (!isTileSetFile(file)) return fail("names a file that is not of the tile set: " + file);
        entries.push_back({std::move(file), replaces == 1});
        return true;
    }
    bool end_array() override {
        --depth;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return fail("not a journal");
    }

private:
    enum class Kind { Object, Array, String, Boolean, Other };

    // Depth 1 is the record, 2 the "files" array, 3 an entry.
    bool inItem() const { return depth == 3 && inFiles; }

    bool open(Kind kind) {
        if (!value(kind)) return false;
        if (depth == 1) {
            inFiles = recordKey == "files";
            files = files || inFiles;
        }
        if (depth == 2 && inFiles) {
            hasFile = false;
            replaces = -1;
        }
        ++depth;
        return true;
    }

    // Whether a value of this kind may stand where the parser is; only the levels that hold the
    // entries are looked at.
    bool value(Kind kind) {
        bool fits = true;
        if (depth == 0) fits = kind == Kind::Object;
        if (depth == 1 && recordKey == "files") fits = kind == Kind::Array;
        if (depth == 2 && inFiles) fits = kind == Kind::Object;
        if (inItem() && itemKey == "file") fits = kind == Kind::String;
        if (inItem() && itemKey == "replaces") fits = kind == Kind::Boolean;
        return fits || fail("not a journal");
    }
    bool fail(const std::string& text) {
        if (reason.empty()) reason = text;
        return false;
    }

    std::vector<PublishEntry>& entries;
    std::string reason;
    int depth = 0;  // containers open
    std::string recordKey, itemKey;
    bool files = false;    // the record has its "files" array
    bool inFiles = false;  // the container open at depth 2 is that array
    std::string file;
    bool hasFile = false;
    int replaces = -1;  // -1: not given
};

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

bool writeSyncedFile(const fs::path& file, const std::string& bytes, std::string& why) {
    fs::path temp = file;
    temp += ".tmp";
    // A file of that name is left from a write that died; whatever it is, it is replaced, not followed.
    ::unlink(temp.c_str());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    bool ok = fd >= 0 && writeAll(fd, bytes) && ::fsync(fd) == 0;
    const int err = errno;
    if (fd >= 0 && ::close(fd) != 0) ok = false;
    std::error_code ec;
    if (ok) fs::rename(temp, file, ec);
    if (ok && !ec && syncFolder(file.parent_path())) return true;
    why = !ok ? std::string(std::strerror(err)) : ec ? ec.message() : std::string("folder not synced");
    fs::remove(temp, ec);
    return false;
}

bool writePublishJournal(const fs::path& journal, const std::vector<PublishEntry>& entries) {
    nlohmann::json files = nlohmann::json::array();
    for (const PublishEntry& entry : entries) files.push_back({{"file", entry.file}, {"replaces", entry.replaces}});
    // Written aside and renamed, so that the journal is either absent or complete.
    std::string why;
    if (!writeSyncedFile(journal, nlohmann::json{{"files", files}}.dump(), why)) {
        LOG(ERROR) << "tiles output: cannot write publish journal:" << journal.string() << " " << why;
        std::error_code ec;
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
    // Read as a stream of events: what is kept is the entries, not a tree of the whole record.
    // Room for them at once: a list grown by doubling would hold twice their size while it grows.
    size_t names = 0;
    for (size_t at = bytes.find("\"file\""); at != std::string::npos; at = bytes.find("\"file\"", at + 6)) ++names;
    // An entry takes at least {"file":"","replaces":true}: the room never passes what the record can hold.
    entries.reserve(std::min(names, bytes.size() / 26));
    JournalEvents events(entries);
    if (!nlohmann::json::sax_parse(bytes, &events) || !events.whole()) return fail(events.why());
    return true;
}

}  // namespace Cesium
}  // namespace PELK
