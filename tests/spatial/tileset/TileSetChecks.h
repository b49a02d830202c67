#pragma once
// Conversions run by the tile-set tests, and what they check of the written tile set.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "spatial/tileset/TileSetReader.h"

namespace vantrel_test {

// Writes the task into `dir` and runs the vantrel executable on it (no task server listening);
// returns the exit code, with the program's output appended to `output`.
int convert(const nlohmann::json& task, const std::filesystem::path& dir, std::string& output);

// Writes `scene.mtl` with one material "ground", textured by `ground.png`: 64 x 64 texels of a
// colour ramp under an 8-texel checker, so that baked texels show where they came from.
void writeGroundMaterial(const std::filesystem::path& dir);

// A content tile's node and atlas: "o/17/1/-2/3_4x" is node "o/17/1/-2/3", level 17, atlas 2;
// "_src" has atlas -1.
struct TileName {
    std::string node;
    std::string prefix;
    int level = 0;
    long x = 0, y = 0, z = 0;
    int atlas = 0;
    bool parse(const std::string& name);
};

// The nodes whose tiles have no tile of a deeper node below them: they cover the surface once.
std::map<std::string, const ContentTile*> finestTiles(const TileSet& set);

// The last tile of each node's chain: its kept pieces (`_src`) where it has them, else its largest
// atlas. Tile names that do not parse are left out and go to `unparsed`.
std::map<std::string, const ContentTile*> lastTiles(const TileSet& set, std::vector<std::string>& unparsed);

}  // namespace vantrel_test
