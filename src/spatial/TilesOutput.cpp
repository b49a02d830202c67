/*
 * Builds the tile tree of a run from spatial index nodes and writes it through the Cesium tile-set
 * writer. loadConfig must run first: it creates the root and reads the skip count. addIndex hangs
 * each minLevel node's chain of tiles, built by createTile from tileNames, under the root. stage
 * writes every content, prunes tiles left empty, and writes the index only when a tile remains;
 * save publishes only after stage succeeds.
 */
#include "spatial/TilesOutput.h"

#include <algorithm>
#include <climits>

#include <glog/logging.h>

#include "platform/util/WorkerThreads.h"
#include "spatial/SpatialIndexNode.h"

namespace PELK {

namespace {

// Drops the tiles that ended up with neither written content nor children, deepest first. A tile
// whose write was skipped stays: an earlier run wrote its content.
void pruneEmpty(Cesium::CesiumTile& tile) {
    // Children are pruned before the filter runs, so a child whose own children were all dropped
    // is itself dropped in the same pass; the root is only emptied, never removed.
    auto& children = tile.children;
    for (const auto& child : children)
        if (child) pruneEmpty(*child);
    children.erase(std::remove_if(children.begin(), children.end(),
                                  [](const std::shared_ptr<Cesium::CesiumTile>& child) {
                                      return !child || (child->children.empty() &&
                                                        child->contentState() == Cesium::CesiumTile::ContentState::None);
                                  }),
                   children.end());
}

}  // namespace

float TilesOutput::baseGeometricError(double tileSize, int pixelSize) {
    // Equals tileSize * 8 / pixelSize: a tileSize of 64 with pixelSize 256 gives 2.0.
    return float(tileSize * 16.0 * 0.5 / pixelSize);
}

bool TilesOutput::loadConfig(nlohmann::json& task) {
    const auto settings = task.is_object() ? task.find("3dtiles") : task.end();
    // An empty json goes to the writer when the task is not an object or has no "3dtiles" key.
    Cesium::CesiumTile::_Config(task.is_object() && settings != task.end() ? *settings : nlohmann::json());
    if (!Cesium::CesiumOutput::loadConfig(task)) return false;
    // Each successful call replaces the root, dropping the tiles of earlier addIndex calls.
    root = std::make_shared<SpatialTile>();
    root->name = "root";
    const auto output = task.find("output");
    if (output != task.end() && output->is_object()) {
        const auto value = output->find("skip");
        if (value != output->end() && value->is_number_integer()) {
            // Unsigned values are read apart so that one above INT64_MAX does not wrap to a
            // negative count; both branches saturate, so 2^40 becomes INT_MAX. A non-integer skip
            // leaves the current value.
            if (value->is_number_unsigned())
                skip = int(std::min<uint64_t>(value->get<uint64_t>(), uint64_t(INT_MAX)));
            else
                skip = int(std::clamp<int64_t>(value->get<int64_t>(), INT_MIN, INT_MAX));
        }
    }
    return true;
}

bool TilesOutput::addIndex(const std::shared_ptr<SpatialIndexNode>& rootNode) {
    if (!root) return false;
    // Only nodes exactly at minLevel start subtrees; a tree that never reaches that level adds
    // nothing and still returns true.
    collectTiles(rootNode, minLevel, root->children);
    return true;
}

void TilesOutput::collectTiles(const std::shared_ptr<SpatialIndexNode>& node, int level,
                               std::vector<std::shared_ptr<Cesium::CesiumTile>>& list) {
    if (!node) return;
    // A node at the level without results of its own still carries its descendants' tiles.
    if (node->level == level) {
        if (std::shared_ptr<SpatialTile> tile = createTile(node)) list.push_back(tile);
        return;
    }
    for (const auto& child : node->children) collectTiles(child, level, list);
}

std::vector<std::string> TilesOutput::tileNames(const SpatialIndexNode& node) {
    const std::string base = node.prefix + "/" + std::to_string(node.level) + "/" + std::to_string(node.x) + "/" +
                             std::to_string(node.y) + "/" + std::to_string(node.z);
    std::vector<std::string> names;
    for (size_t k = 0; k < node.results.size(); ++k)
        names.push_back(k == 0 ? base : base + "_" + std::to_string(uint64_t(1) << k) + "x");
    // Kept pieces exist only where a node keeps its pieces as its result (keepPiecesAsResult: the
    // KeepCuted pass, a failed rebuild), or after a rebuild of a node without a next level (in this
    // run or the one whose records it reloaded): no other tile holds that node's input triangles.
    // Without them the tile would stay empty.
    const bool rebuilt = node.geometryMethod == GeometryProcessMethod::ReconFromCuted ||
                         node.geometryMethod == GeometryProcessMethod::ReconFromChildren;
    if ((node.us || rebuilt) && !node.keptMeshes.empty())
        names.push_back(node.results.empty() ? base : base + "_src");
    return names;
}

std::shared_ptr<SpatialTile> TilesOutput::createTile(const std::shared_ptr<SpatialIndexNode>& node) {
    if (!node) return nullptr;
    const float e0 = baseGeometricError(node->tileSize, pixelSize);

    std::shared_ptr<SpatialTile> top;
    std::shared_ptr<SpatialTile> last;
    const std::vector<std::string> names = tileNames(*node);
    for (size_t k = 0; k < names.size(); ++k) {
        auto tile = std::make_shared<SpatialTile>();
        tile->box = *node;
        // The tile keeps only the address of the node's cache, so the node must stay alive until
        // the tiles are saved.
        tile->cache = &node->cache();
        tile->name = names[k];
        if (k < node->results.size())
            tile->resultMeshID = node->results[k].id;
        else
            tile->resultMeshes = node->keptMeshes;
        // Each tile halves the error of the one above: with e0 = 2 and three results the errors
        // are 2, 1 and 0.5, and a kept-pieces tile after them gets 0.25.
        tile->geometricError = float(double(e0) * (1.0 / double(uint64_t(1) << k)));
        if (last)
            last->children.push_back(tile);
        else
            top = tile;
        last = tile;
        // Counts content tiles only; the holder tile made below is not counted.
        ++tilesCreated;
    }

    std::vector<std::shared_ptr<SpatialTile>> below;
    for (const auto& child : node->children)
        if (std::shared_ptr<SpatialTile> tile = child ? createTile(child) : nullptr) below.push_back(tile);
    if (!top) {
        if (below.empty()) return nullptr;
        // A node with nothing to show but with descendants that do gets a default tile without
        // name or content, only to hold their subtrees.
        top = std::make_shared<SpatialTile>();
    }
    top->children.insert(top->children.end(), below.begin(), below.end());
    return top;
}

bool TilesOutput::save() { return stage() && publishStaged(); }

bool TilesOutput::stage() {
    tilesSaved = 0;
    tilesPrepared = 0;
    if (!root) {
        LOG(ERROR) << "tiles output not configured";
        return false;
    }
    if (!beginStaging()) return false;
    if (!Cesium::CesiumTile::saveContent(root, this, workerThreadCount())) {
        LOG(ERROR) << "tile contents not all written, the tile set index is not written";
        return false;
    }
    // Runs after the contents are written, so tiles whose content state stayed None and that have
    // no children drop out before the index names them.
    pruneEmpty(*root);
    if (root->children.empty()) {
        LOG(ERROR) << "no tile has content, the tile set is not written";
        return false;
    }
    if (!Cesium::CesiumTile::saveIndex(root, this, nullptr)) {
        LOG(ERROR) << "tile set index not written";
        return false;
    }
    return true;
}

}  // namespace PELK
