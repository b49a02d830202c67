/*
 * Saves the contents of a tile tree, children before parents, each tile in three steps:
 * prepareThis, encodeThis (the only step that runs off the calling thread), then finishThis, which
 * writes the file. With one thread each tile runs all three steps in turn. With more, tiles go in
 * batches: prepared in order, encoded in parallel, finished in order. The static Config is shared
 * by every tile.
 */
#include "platform/tiles/cesium/CesiumTile.h"

#include <glog/logging.h>

#include <algorithm>
#include <atomic>

#include "platform/util/WorkerThreads.h"

namespace PELK {
namespace Cesium {

namespace {

// A function-local static: one Config for all tiles, built on first use.
Config& settings() {
    static Config config;
    return config;
}

bool isNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.' || c == '~';
}

}  // namespace

bool CesiumTile::_Config(const nlohmann::json& config) { return settings().loadConfig(config); }

const Config& CesiumTile::config() { return settings(); }

std::string CesiumTile::contentPath(const std::string& name) {
    // The root tile and unnamed tiles get no content file.
    if (name.empty() || name == "root") return {};
    size_t start = 0;
    while (true) {
        // "a/b" gives parts "a" and "b" and so "a/b.b3dm"; "a//b", "a/", "../x" or a space in a
        // part give empty.
        const size_t end = std::min(name.find('/', start), name.size());
        const std::string part = name.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return {};
        for (char c : part)
            if (!isNameChar(c)) return {};
        if (end == name.size()) break;
        start = end + 1;
    }
    return name + ".b3dm";
}

bool CesiumTile::saveContent(const std::shared_ptr<CesiumTile>& tile, CesiumOutput* output, unsigned threads) {
    if (!tile || !output) return false;
    if (threads <= 1) return visit(*tile, output);
    std::vector<CesiumTile*> order;
    collect(*tile, order);
    bool ok = true;
    // Each batch holds its tiles' contents at once: a few per thread keeps every thread busy
    // without holding many textures.
    const size_t batch = 2 * static_cast<size_t>(threads);
    for (size_t first = 0; first < order.size(); first += batch) {
        const size_t end = std::min(order.size(), first + batch);
        std::vector<char> prepared(end - first);
        for (size_t i = first; i < end; ++i) {
            order[i]->state = ContentState::Unvisited;
            prepared[i - first] = order[i]->prepareThis(output);
        }
        // The shared counter hands each index to one thread, so every tile in the batch is encoded
        // exactly once.
        std::atomic<size_t> next{first};
        auto encode = [&] {
            for (size_t i = next.fetch_add(1); i < end; i = next.fetch_add(1)) order[i]->encodeThis();
        };
        runOnThreads(static_cast<unsigned>(std::min<size_t>(threads, end - first)), [&](unsigned) { encode(); });
        for (size_t i = first; i < end; ++i)
            if (!order[i]->finishThis(output) || !prepared[i - first]) ok = false;
    }
    return ok;
}

void CesiumTile::collect(CesiumTile& tile, std::vector<CesiumTile*>& order) {
    for (const auto& child : tile.children)
        if (child) collect(*child, order);
    // Post-order, the same order visit uses, so children are written before their parent.
    order.push_back(&tile);
}

bool CesiumTile::visit(CesiumTile& tile, CesiumOutput* output) {
    bool ok = true;
    for (const auto& child : tile.children)
        if (child && !visit(*child, output)) ok = false;
    tile.state = ContentState::Unvisited;
    if (!tile.saveThis(output)) ok = false;
    return ok;
}

bool CesiumTile::saveThis(CesiumOutput* output) {
    const bool prepared = prepareThis(output);
    encodeThis();
    // Finish runs even when prepare fails, so the tile's state and bytes are reset either way.
    return finishThis(output) && prepared;
}

void CesiumTile::encodeThis() {
    bytes.clear();
    encoded = false;
    // Left unencoded here is reported by finishThis: no content is fine, an unusable name is an
    // error.
    if (!content || content->meshes.empty() || contentPath(name).empty()) return;
    encoded = content->toBytes(transform, box, config().jpegQuality, bytes);
}

bool CesiumTile::finishThis(CesiumOutput* output) {
    state = ContentState::None;
    // Moved out so the buffer is freed when this call returns; clear leaves the moved-from member
    // empty.
    std::string written = std::move(bytes);
    bytes.clear();
    const bool wasEncoded = encoded;
    encoded = false;
    if (!content || content->meshes.empty()) return true;
    const std::string file = contentPath(name);
    if (file.empty()) {
        LOG(ERROR) << "tile content without a usable name, name:\"" << name << "\"";
        return false;
    }
    if (!wasEncoded) {
        LOG(ERROR) << "tile content encoding failed:" << file;
        return false;
    }
    // toBytes succeeds with no bytes when every mesh was dropped.
    if (written.empty()) {
        LOG(WARNING) << "tile content has no mesh to write:" << file;
        return true;
    }
    if (!output || !output->writeFile(file, written)) return false;
    state = ContentState::Written;
    return true;
}

}  // namespace Cesium
}  // namespace PELK
