#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/tiles/Matrix.h"
#include "platform/tiles/cesium/CesiumOutput.h"
#include "platform/tiles/cesium/CesiumTile.h"
#include "spatial/SpatialTile.h"

namespace PELK {

class SpatialIndexNode;

// The tile set of a run: a tile tree built from the octrees' node results and written through the
// tile-set writer. Every node at minLevel starts a subtree; a node gives one tile per atlas size,
// each refining the previous one, then an optional tile of its kept source pieces (always for a
// rebuilt node that kept them), and the subtrees of its children hang below its first tile.
class TilesOutput : public Cesium::CesiumOutput {
public:
    // The writer's settings ("3dtiles"), the output folder ("output") and the skip count
    // ("output"."skip"); false when the output folder cannot be prepared.
    bool loadConfig(nlohmann::json& task) override;
    // Adds the tiles of a tree; false before loadConfig.
    bool addIndex(const std::shared_ptr<SpatialIndexNode>& rootNode);
    // Writes the contents, then tileset.json, aside (beginStaging), for publishStaged to move into the
    // folder. False (after an ERROR line) when a content or the index could not be written or no tile
    // has content; the folder's earlier tile set is then left as it was, and what was staged stays
    // for the caller that holds the folder to drop (discardStaged; the next beginStaging drops it too).
    // Contents are encoded on workerThreadCount() threads.
    bool stage();
    // stage, then publishStaged.
    bool save();

    // The names of the content tiles a node gives, coarsest first: one per result (atlas size), then
    // the tile of its kept source pieces when it shows them.
    static std::vector<std::string> tileNames(const SpatialIndexNode& node);

    // Appends the subtrees of the nodes at `level` under `node`.
    void collectTiles(const std::shared_ptr<SpatialIndexNode>& node, int level,
                      std::vector<std::shared_ptr<Cesium::CesiumTile>>& list);
    // The subtree of tiles of a node; null when neither the node nor any node below it has a
    // result or kept pieces to show.
    std::shared_ptr<SpatialTile> createTile(const std::shared_ptr<SpatialIndexNode>& node);

    // The error of a node's first tile: its cube edge spread over 1/16 of half its pixels.
    static float baseGeometricError(double tileSize, int pixelSize);

    int minLevel = 0;
    int pixelSize = 256;
    Matrixd matrix;  // index frame to Earth-centred coordinates
    uint64_t tilesCreated = 0;
    uint64_t tilesSaved = 0;
    uint64_t tilesPrepared = 0;  // content tiles whose pieces were loaded (ahead of tilesSaved while saving)
    int skip = 0;  // content tiles to build but not write (an earlier run wrote them); negative: all
    std::shared_ptr<SpatialTile> root;
};

}  // namespace PELK
