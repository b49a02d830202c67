#include "spatial/TileSetCheck.h"

#include <chrono>
#include <cmath>
#include <iomanip>
#include <sstream>
#include <unordered_map>

#include <glog/logging.h>

#include "cach/CachManager.h"
#include "spatial/MeshCut.h"
#include "spatial/MeshRecord.h"
#include "spatial/SpatialIndexNode.h"
#include "spatial/SpatialMesh.h"
#include "spatial/SpatialTile.h"

namespace PELK {

namespace {

constexpr double kRelativeTolerance = 1e-4;
// Areas below this share of the cube's face area count as none.
constexpr double kAbsoluteTolerance = 1e-10;

// The name a node's tiles start with: "o/17/1/2/3" for o_17_1_2_3.
std::string tileBase(const SpatialIndexNode& node) {
    return node.prefix + "/" + std::to_string(node.level) + "/" + std::to_string(node.x) + "/" +
           std::to_string(node.y) + "/" + std::to_string(node.z);
}

// The deepest tile with content of every node, by the node's tile base name. A node's tiles form a
// chain from its coarsest to its finest.
void collectFinest(const Cesium::CesiumTile& tile, int depth,
                   std::unordered_map<std::string, std::pair<int, const SpatialTile*>>& finest) {
    const auto* spatial = dynamic_cast<const SpatialTile*>(&tile);
    if (spatial && spatial->hasContent()) {
        const std::string base = tile.name.substr(0, tile.name.find('_'));
        auto& entry = finest[base];
        if (!entry.second || depth > entry.first) entry = {depth, spatial};
    }
    for (const auto& child : tile.children)
        if (child) collectFinest(*child, depth + 1, finest);
}

// A mesh record's geometry: the object the cache holds in memory, or the record's arrays read from
// the store without its material and textures.
struct Geometry {
    std::shared_ptr<SpatialMesh> held;
    MeshArrays read;
    MeshView view() const { return held ? held->view() : MeshView(read); }
    const std::vector<osg::Vec3d>& vertices() const { return held ? held->vertices : read.vertices; }
};

bool readGeometry(const std::string& id, Geometry& out) {
    CachManager& cache = CachManager::instance();
    const auto found = cache.memory.find({id, SpatialMesh::cachType});
    if (found != cache.memory.end()) {
        out.held = std::dynamic_pointer_cast<SpatialMesh>(found->second);
        return bool(out.held);
    }
    if (!cache.enable || !cache.serializer) return false;
    nlohmann::json record;
    std::string bytes;
    if (!cache.serializer->read(id, SpatialMesh::cachType, record, bytes)) return false;
    const auto g = record.is_object() ? record.find("g") : record.end();
    std::string error;
    return g != record.end() && g->is_object() && decodeMeshGeometry(*g, bytes, out.read, error);
}

double triangleAreas(const MeshView& mesh) {
    double sum = 0;
    for (size_t t = 0; t < mesh.triangleCount; ++t) {
        const MeshTriangle& i = mesh.triangles[t];
        const osg::Vec3d& a = mesh.vertices[i[0]];
        sum += 0.5 * ((mesh.vertices[i[1]] - a) ^ (mesh.vertices[i[2]] - a)).length();
    }
    return sum;
}

// The area of a mesh within the box, cut as the node methods cut their pieces to the cube.
double areaWithin(const Geometry& geometry, const osg::BoundingBoxd& box) {
    const MeshView view = geometry.view();
    MeshArrays clipped;
    switch (clipMeshToBox(view, boundOf(geometry.vertices()), box, 0.0, clipped)) {
        case ClipResult::Inside: return triangleAreas(view);
        case ClipResult::Clipped: return triangleAreas(MeshView(clipped));
        case ClipResult::Outside: break;
    }
    return 0;
}

// The summed area within the box of the meshes `ids` names; counts the ones that cannot be read.
template <class Ids>
double areaOf(const Ids& ids, const osg::BoundingBoxd& box, uint64_t& unread) {
    double sum = 0;
    for (const std::string& id : ids) {
        Geometry geometry;
        if (readGeometry(id, geometry))
            sum += areaWithin(geometry, box);
        else
            ++unread;
    }
    return sum;
}

std::vector<std::string> idsOf(const std::vector<MeshRef>& refs) {
    std::vector<std::string> ids;
    ids.reserve(refs.size());
    for (const MeshRef& ref : refs) ids.push_back(ref.id);
    return ids;
}

class Walk {
public:
    Walk(const Cesium::CesiumTile& tiles, int minLevel, int maxLevel, TileSetCheck& check)
        : minLevel_(minLevel), maxLevel_(maxLevel), check_(check) {
        collectFinest(tiles, 0, finest_);
    }

    // Whether the node's cube holds pieces with area (its own or its descendants').
    bool visit(const SpatialIndexNode& node) {
        if (node.level > maxLevel_) return false;
        bool below = false;
        if (node.level < maxLevel_)
            for (const auto& child : node.children)
                if (child && visit(*child)) below = true;
        if (node.level < minLevel_ || node.cutMeshes.empty()) return below;

        const SpatialTile* tile = finestTile(node);
        const double floor = kAbsoluteTolerance * node.tileSize * node.tileSize;
        TileSetFault f;
        f.node = node.id;
        f.noTile = !tile;
        f.leaf = !below;
        if (f.leaf) {
            f.pieceArea = areaOf(idsOf(node.cutMeshes), node, f.piecesUnread);
            if (f.piecesUnread == 0 && !(f.pieceArea > floor)) return false;  // nothing in the cube
            ++check_.leaves;
        }
        ++check_.nodes;
        if (tile) {
            f.tile = tile->name;
            f.tileArea = tile->resultMeshID.empty()
                             ? areaOf(idsOf(tile->resultMeshes), node, f.tileMeshesUnread)
                             : areaOf(std::vector<std::string>{tile->resultMeshID}, node, f.tileMeshesUnread);
        }
        // Above the leaves the tiles are simplified: they only need to show something.
        const bool held = f.leaf ? std::abs(f.tileArea - f.pieceArea) <= kRelativeTolerance * f.pieceArea + floor
                                 : f.tileArea > floor;
        if (!tile || f.piecesUnread > 0 || !held) check_.faults.push_back(f);
        return true;
    }

private:
    const SpatialTile* finestTile(const SpatialIndexNode& node) const {
        const auto found = finest_.find(tileBase(node));
        return found == finest_.end() ? nullptr : found->second.second;
    }

    int minLevel_;
    int maxLevel_;
    TileSetCheck& check_;
    std::unordered_map<std::string, std::pair<int, const SpatialTile*>> finest_;
};

}  // namespace

std::string TileSetFault::describe() const {
    std::ostringstream text;
    text << "node " << node;
    if (noTile)
        text << " holds input pieces but has no tile";
    else if (leaf)
        text << std::setprecision(9) << ": its finest tile " << tile << " holds area " << tileArea << " of the pieces' "
             << pieceArea << " in its cube";
    else
        text << ": its finest tile " << tile << " holds no area in its cube";
    if (tileMeshesUnread > 0) text << ", " << tileMeshesUnread << " of its meshes not read";
    if (piecesUnread > 0) text << ", " << piecesUnread << " of its pieces not read";
    return text.str();
}

TileSetCheck checkTileSet(const std::vector<const SpatialIndexNode*>& roots, const Cesium::CesiumTile& tiles,
                          int minLevel, int maxLevel) {
    TileSetCheck check;
    Walk walk(tiles, minLevel, maxLevel, check);
    for (const SpatialIndexNode* root : roots)
        if (root) walk.visit(*root);
    return check;
}

bool tileSetHoldsThePieces(const std::vector<const SpatialIndexNode*>& roots, const Cesium::CesiumTile& tiles,
                           int minLevel, int maxLevel) {
    const auto start = std::chrono::steady_clock::now();
    const TileSetCheck check = checkTileSet(roots, tiles, minLevel, maxLevel);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    LOG(INFO) << "tile set check: " << check.nodes << " nodes with pieces, " << check.leaves << " of them leaves, "
              << std::fixed << std::setprecision(3) << seconds << " s";
    for (const TileSetFault& fault : check.faults) LOG(ERROR) << "tile set check: " << fault.describe();
    if (check.faults.empty()) return true;
    LOG(ERROR) << "tile set check failed for " << check.faults.size() << " of " << check.nodes
               << " nodes with pieces: input triangles would be missing, the tile set is not published";
    return false;
}

}  // namespace PELK
