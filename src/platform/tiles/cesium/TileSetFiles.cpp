#include "platform/tiles/cesium/TileSetFiles.h"

#include <algorithm>
#include <deque>

#include <nlohmann/json.hpp>

#include "platform/tiles/cesium/FolderWalk.h"
#include "platform/tiles/cesium/PublishJournal.h"

namespace PELK {
namespace Cesium {

namespace {

// A tile-set document is read as an input: a regular file of bounded size, through no link.
constexpr size_t kMaxTileSetBytes = size_t(256) << 20;
constexpr const char* kIndexFile = "tileset.json";

// Collects the content uris of a tile-set document as the parser meets them ("uri", or "url" of
// older sets, in a tile's "content"), without holding a tree of the document.
class ContentUris : public nlohmann::json_sax<nlohmann::json> {
public:
    std::vector<std::string> uris;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t& text) override {
        if (!opened.empty() && opened.back() == "content" && (lastKey == "uri" || lastKey == "url"))
            uris.push_back(std::move(text));
        return true;
    }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return open(); }
    bool start_array(std::size_t) override { return open(); }
    bool key(string_t& name) override {
        lastKey = name;
        return true;
    }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // The key each open container stands under (empty for an array item).
    bool open() {
        opened.push_back(lastKey);
        lastKey.clear();
        return true;
    }
    bool close() {
        if (!opened.empty()) opened.pop_back();
        lastKey.clear();
        return true;
    }
    std::vector<std::string> opened;
    std::string lastKey;
};

// The file a content uri of the document `document` names, relative to the tile-set folder; empty
// when it lies outside the folder, is not a plain relative path, or is not of the tile set's kinds.
std::string contentFile(const std::string& document, const std::string& uri) {
    if (uri.empty() || uri.front() == '/' || uri.find_first_of(":?#%\\") != std::string::npos) return std::string();
    std::vector<std::string> parts;
    const size_t slash = document.rfind('/');
    const std::string path = (slash == std::string::npos ? std::string() : document.substr(0, slash + 1)) + uri;
    size_t start = 0;
    while (start <= path.size()) {
        const size_t end = std::min(path.find('/', start), path.size());
        const std::string part = path.substr(start, end - start);
        if (part == "..") {
            if (parts.empty()) return std::string();
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string file;
    for (const std::string& part : parts) file += (file.empty() ? "" : "/") + part;
    return isTileSetFile(file) ? file : std::string();
}

}  // namespace

bool tileSetFiles(int root, std::set<std::string>& files, std::string& why) {
    files.clear();
    std::deque<std::string> documents{kIndexFile};
    files.insert(kIndexFile);
    bool whole = true;
    for (; !documents.empty(); documents.pop_front()) {
        const std::string& document = documents.front();
        std::string leaf, bytes, reason;
        WalkResult found;
        const FileHandle parent = openParent(root, document, leaf, found);
        if (found != WalkResult::Found)
            reason = found == WalkResult::Missing ? "missing" : "not reached without a link";
        ContentUris events;
        if (reason.empty() && readRegularFile(parent.get(), leaf, kMaxTileSetBytes, bytes, reason) &&
            !nlohmann::json::sax_parse(bytes, &events))
            reason = "not JSON";
        if (!reason.empty()) {
            if (whole) why = document + " " + reason;
            whole = false;
            continue;
        }
        for (const std::string& uri : events.uris) {
            const std::string file = contentFile(document, uri);
            if (file.empty() || !files.insert(file).second) continue;
            if (file.size() > 5 && file.compare(file.size() - 5, 5, ".json") == 0) documents.push_back(file);
        }
    }
    return whole;
}

}  // namespace Cesium
}  // namespace PELK
