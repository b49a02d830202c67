/*
 * Shared helpers for the tile-set tests: writeGroundMaterial and convert prepare and run one
 * conversion in a scratch directory, and TileName, finestTiles and lastTiles read the written
 * tiles back. Both tile maps are keyed by the node that TileName::parse takes from a tile name.
 * finestTiles keeps a node's plain tile only when no deeper node lies inside it, and lastTiles
 * picks each node's latest tile in its chain.
 */
#include "spatial/tileset/TileSetChecks.h"

#include <cmath>
#include <sstream>
#include <vector>

#include <stb/stb_image_write.h>

#include "app/TaskFixture.h"
#include "progress/RepServer.h"
#include "support/TestSupport.h"

namespace vantrel_test {

namespace fs = std::filesystem;

void writeGroundMaterial(const fs::path& dir) {
    std::vector<unsigned char> rgb(64 * 64 * 3);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            unsigned char* p = &rgb[size_t(y * 64 + x) * 3];
            // The ramps stay within a byte: x * 4 is at most 252 at x = 63.
            p[0] = (unsigned char)(x * 4);
            p[1] = (unsigned char)(y * 4);
            // Blue is 200 where x / 8 + y / 8 is odd and 40 elsewhere, so the blue channel
            // alternates every 8 texels.
            p[2] = ((x / 8 + y / 8) % 2) ? 200 : 40;
        }
    stbi_write_png((dir / "ground.png").c_str(), 64, 64, 3, rgb.data(), 64 * 3);
    writeFile(dir / "scene.mtl", "newmtl ground\nKd 1 1 1\nmap_Kd ground.png\n");
}

int convert(const nlohmann::json& task, const fs::path& dir, std::string& output) {
    const fs::path file = dir / "task.json";
    writeFile(file, task.dump(2));
    const fs::path logDir = dir / "log";
    fs::create_directories(logDir);
    const RunResult run = runProgram("--task=" + shellQuoted(file.string()) + " --log_dir=" +
                                         shellQuoted(logDir.string()) + " --taskserver=" + shellQuoted(unusedEndpoint()),
                                     dir);
    output += run.output;
    return run.code;
}

bool TileName::parse(const std::string& name) {
    std::string base = name;
    atlas = 0;
    const size_t cut = name.rfind('_');
    // An underscore counts as a suffix only after the last '/', so the tile's own name is the only
    // place it is read.
    if (cut != std::string::npos && cut > name.rfind('/')) {
        const std::string suffix = name.substr(cut + 1);
        base = name.substr(0, cut);
        if (suffix == "src") {
            atlas = -1;
        } else {
            if (suffix.size() < 2 || suffix.back() != 'x') return false;
            const long factor = std::stol(suffix.substr(0, suffix.size() - 1));
            // "4x" gives log2 = 2 and passes, since 1 << 2 == 4. "3x" rounds to 2 and fails
            // because 4 != 3, and "1x" gives 0 and fails atlas < 1.
            atlas = int(std::lround(std::log2(double(factor))));
            if ((1L << atlas) != factor || atlas < 1) return false;
        }
    }
    std::istringstream in(base);
    std::string part[5];
    // Five '/'-separated parts are required; anything after the fifth is ignored.
    for (std::string& p : part)
        if (!std::getline(in, p, '/')) return false;
    node = base;
    prefix = part[0];
    level = std::stoi(part[1]);
    x = std::stol(part[2]);
    y = std::stol(part[3]);
    z = std::stol(part[4]);
    return true;
}

std::map<std::string, const ContentTile*> finestTiles(const TileSet& set) {
    std::map<std::string, TileName> nodes;
    std::map<std::string, const ContentTile*> base;
    for (const ContentTile& tile : set.tiles) {
        TileName name;
        if (!name.parse(tile.name)) continue;
        nodes[name.node] = name;
        if (name.atlas == 0) base[name.node] = &tile;
    }
    // Rounds toward minus infinity, so x = -1 one level deeper maps to parent -1, not 0.
    auto floorShift = [](long v, int d) { return long(std::floor(double(v) / double(1L << d))); };
    std::map<std::string, const ContentTile*> finest;
    for (const auto& [id, name] : nodes) {
        bool covered = false;
        for (const auto& [otherId, other] : nodes) {
            const int d = other.level - name.level;
            if (d <= 0 || other.prefix != name.prefix) continue;
            covered = covered || (floorShift(other.x, d) == name.x && floorShift(other.y, d) == name.y &&
                                  floorShift(other.z, d) == name.z);
        }
        // A node with only atlas or _src tiles is never listed, even when nothing covers it.
        if (!covered && base.count(id)) finest[id] = base[id];
    }
    return finest;
}

std::map<std::string, const ContentTile*> lastTiles(const TileSet& set, std::vector<std::string>& unparsed) {
    std::map<std::string, std::pair<int, const ContentTile*>> last;
    for (const ContentTile& tile : set.tiles) {
        TileName name;
        if (!name.parse(tile.name)) {
            unparsed.push_back(tile.name);
            continue;
        }
        // _src ranks above every atlas and the plain tile ranks 0; the null check still lets that
        // first plain tile in.
        const int order = name.atlas < 0 ? 1 << 30 : name.atlas;
        auto& entry = last[name.node];
        if (!entry.second || order > entry.first) entry = {order, &tile};
    }
    std::map<std::string, const ContentTile*> tiles;
    for (const auto& [node, entry] : last) tiles[node] = entry.second;
    return tiles;
}

}  // namespace vantrel_test
