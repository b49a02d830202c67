/*
 * Walks a tile set's index from tileset.json down through every tile and external tile-set
 * document. Each tile's frame is passed down to its children, and every non-JSON content uri is
 * recorded with the frame it is drawn in. IndexWalk's document and tile call each other
 * recursively, sharing the output map, the set of documents already read and one depth count that
 * grows with both tile nesting and document hops. The first failure sets `why` and unwinds the
 * walk with false, and `frames` keeps whatever was found before it.
 */
#include "platform/tiles/cesium/TileIndexReader.h"

#include <filesystem>
#include <set>

#include <nlohmann/json.hpp>

namespace PELK {
namespace Cesium {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Tile trees deeper than this are taken for cycles.
constexpr int kMaxDepth = 256;

// Always returns false, so a caller can write `return fail(...)`.
bool fail(std::string& why, const std::string& text) {
    why = text;
    return false;
}

class IndexWalk {
public:
    IndexWalk(const CesiumOutput& output, bool staged, ContentFrames& frames)
        : output_(output), staged_(staged), frames_(frames) {}

    bool document(const std::string& file, const Matrixd& parentFrame, int depth, std::string& why) {
        // A document reached a second time, including through a cycle of external tile sets, fails
        // the walk instead of being read again.
        if (!documents_.insert(file).second) return fail(why, file + ": tile set referred to twice");
        std::string bytes, reason;
        if (!output_.readFile(file, staged_, bytes, reason)) return fail(why, file + ": " + reason);
        const json doc = json::parse(bytes, nullptr, false);
        if (!doc.is_object() || !doc.contains("root") || !doc["root"].is_object())
            return fail(why, file + ": not a tile set");
        // Uris in this document resolve against its own folder: a content "b.json" inside
        // "sub/a.json" names "sub/b.json".
        return tile(doc["root"], fs::path(file).parent_path(), parentFrame, depth, why);
    }

private:
    bool tile(const json& t, const fs::path& folder, const Matrixd& parentFrame, int depth, std::string& why) {
        if (depth > kMaxDepth) return fail(why, "tile tree too deep");
        Matrixd frame = parentFrame;
        const auto transform = t.find("transform");
        if (transform != t.end()) {
            if (!transform->is_array() || transform->size() != 16) return fail(why, "tile transform malformed");
            double m[16];
            for (int i = 0; i < 16; ++i) {
                if (!(*transform)[i].is_number()) return fail(why, "tile transform malformed");
                m[i] = (*transform)[i].get<double>();
            }
            // Column-major for column vectors is the row-vector matrix's storage.
            frame = Matrixd(m) * parentFrame;
        }
        const auto content = t.find("content");
        if (content != t.end()) {
            const json& uri = content->is_object() ? content->value("uri", json()) : json();
            if (!uri.is_string()) return fail(why, "tile content without uri");
            const fs::path target = (folder / uri.get<std::string>()).lexically_normal();
            const std::string relative = target.generic_string();
            // After normalising, a leading ".." means the uri climbed above the tile-set folder:
            // "../../x.b3dm" seen from folder "sub" becomes "../x.b3dm".
            if (target.empty() || target.is_absolute() || target.has_root_name() || *target.begin() == "..")
                return fail(why, "content uri outside the tile set: " + uri.get<std::string>());
            if (target.extension() == ".json") {
                if (!document(relative, frame, depth + 1, why)) return false;
            } else {
                // A content file reached from two tiles keeps the frame of the one visited last.
                frames_[relative] = frame;
            }
        }
        const auto children = t.find("children");
        if (children == t.end()) return true;
        if (!children->is_array()) return fail(why, "tile children malformed");
        for (const json& child : *children)
            if (!child.is_object() || !tile(child, folder, frame, depth + 1, why))
                return why.empty() ? fail(why, "tile child malformed") : false;
        return true;
    }

    const CesiumOutput& output_;
    bool staged_;
    ContentFrames& frames_;
    std::set<std::string> documents_;
};

}  // namespace

bool readContentFrames(const CesiumOutput& output, bool staged, ContentFrames& frames, std::string& why) {
    frames.clear();
    why.clear();
    IndexWalk walk(output, staged, frames);
    return walk.document("tileset.json", Matrixd(), 0, why);
}

}  // namespace Cesium
}  // namespace PELK
