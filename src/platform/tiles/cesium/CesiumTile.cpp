#include "platform/tiles/cesium/CesiumTile.h"

#include <glog/logging.h>

namespace PELK {
namespace Cesium {

namespace {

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
    if (name.empty() || name == "root") return {};
    size_t start = 0;
    while (true) {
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

bool CesiumTile::saveContent(const std::shared_ptr<CesiumTile>& tile, CesiumOutput* output) {
    if (!tile || !output) return false;
    return visit(*tile, output);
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
    state = ContentState::None;
    if (!content || content->meshes.empty()) return true;
    const std::string file = contentPath(name);
    if (file.empty()) {
        LOG(ERROR) << "tile content without a usable name, name:\"" << name << "\"";
        return false;
    }
    std::string bytes;
    if (!content->toBytes(transform, box, config().jpegQuality, bytes)) {
        LOG(ERROR) << "tile content encoding failed:" << file;
        return false;
    }
    if (bytes.empty()) {
        LOG(WARNING) << "tile content has no mesh to write:" << file;
        return true;
    }
    if (!output || !output->writeFile(file, bytes)) return false;
    state = ContentState::Written;
    return true;
}

}  // namespace Cesium
}  // namespace PELK
