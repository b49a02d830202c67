/*
 * An octree node that is its own cube. addMesh passes a piece down to minLevel, where each node
 * clips the piece to its cube, stores it in the cache and keeps its id and vertex count. A leaf
 * over the vertex budget splits and sends every kept piece to its new children. toLocal and
 * toWorld map between the index frame and a node-local frame, in which the cube spans -0.5 to 0.5
 * on each axis. All cache access goes through the owning index.
 */
#include "spatial/SpatialIndexNode.h"

#include <cassert>

#include <glog/logging.h>

#include "cach/CachManager.h"
#include "core/Model.h"
#include "platform/util/RepeatedLine.h"
#include "spatial/MeshCut.h"
#include "spatial/OctreeGrid.h"
#include "spatial/SpatialIndex.h"
#include "spatial/SpatialMesh.h"

namespace PELK {

// The level is clamped before the cube is built, while x, y and z are kept as given. The prefix is
// "o" for an opaque tree or a missing index, and "a" otherwise.
SpatialIndexNode::SpatialIndexNode(SpatialIndex* index, int32_t x, int32_t y, int32_t z, int32_t level)
    : osg::BoundingBoxd(cubeOf(clampLevel(level), x, y, z)),
      x(x),
      y(y),
      z(z),
      level(clampLevel(level)),
      prefix(!index || index->opaque ? "o" : "a"),
      tileSize(tileSizeOfLevel(this->level)),
      index(index) {
    id = nodeIdOf(prefix, this->level, x, y, z);
}

void SpatialIndexNode::split() {
    // A level-30 node stays a leaf. Its caller's loop over children then does nothing, and the
    // node keeps its pieces over the budget.
    if (level >= kMaxTreeLevel) {
        LOG(WARNING) << "node at the deepest level not split:" << id;
        return;
    }
    // Any existing children are dropped together with the pieces they hold.
    children.clear();
    children.reserve(8);
    // The root's children are level 1, with coordinates -1 and 0 on each axis.
    for (const GridCoord& c : childCoordinates(level, x, y, z))
        children.push_back(std::make_shared<SpatialIndexNode>(index, c[0], c[1], c[2], level + 1));
    static RepeatedLine splits("node split", google::GLOG_INFO);
    if (splits.take()) LOG(INFO) << "node split :" << id;
}

bool SpatialIndexNode::addMesh(const std::shared_ptr<SpatialMesh>& piece, const AddModelParams& params) {
    if (!piece || !boxesOverlap(*this, *piece)) return false;
    // Nodes above minLevel keep nothing themselves: they split on first use and pass the whole
    // piece on, and each child then tests the overlap for itself.
    if (level < clampLevel(params.minLevel)) {
        if (children.empty()) split();
        for (const auto& child : children) child->addMesh(piece, params);
        return true;
    }

    std::shared_ptr<SpatialMesh> cut = interWithAABB(piece, *this, params.cutMargin);
    if (!cut) return false;
    // When clipping yields more vertices than the input had, the uncut piece is kept instead, so a
    // kept piece may extend past the cube.
    if (cut->vertices.size() > piece->vertices.size()) cut = piece;
    // The reference is added only after a successful store, so a failed store leaves the node
    // unchanged.
    if (!cache().put(cut)) return false;
    cutMeshes.push_back(MeshRef{cut->id, cut->vertices.size()});
    uint64_t sum = 0;
    for (const MeshRef& ref : cutMeshes) sum += ref.vertexCount;

    // A node that already has children keeps its clipped piece and also passes that piece down, so
    // every level at or below minLevel holds its own copy.
    if (!children.empty()) {
        for (const auto& child : children) child->addMesh(cut, params);
        return true;
    }
    // A negative budget becomes huge here, so such a leaf never splits.
    const uint64_t budget = static_cast<uint64_t>(static_cast<int64_t>(params.maxVertexCount));
    if (sum > budget) {
        // At maxLevel the leaf stays over the budget.
        if (level < clampLevel(params.maxLevel)) {
            split();
            // The children get every piece this leaf has kept, not only the latest one.
            const std::vector<MeshRef> refs = cutMeshes;
            // Only ids are held, so each kept piece is loaded back from the cache. This node keeps
            // its own references after the split.
            for (const MeshRef& ref : refs) {
                const std::shared_ptr<SpatialMesh> kept = loadSpatialMesh(cache(), ref.id);
                if (!kept) {
                    // A piece missing from the cache is skipped, and the children then lack it.
                    LOG(WARNING) << "emptry cach";
                    continue;
                }
                for (const auto& child : children) child->addMesh(kept, params);
            }
        }
        // Else the leaf stays over the budget; the import names it once, with all its inputs' pieces
        // (warnOverBudgetLeaves).
    }
    // Returns true even when the leaf stays over the budget.
    return true;
}

std::vector<std::shared_ptr<SpatialMesh>> SpatialIndexNode::loadCutedMeshes() {
    std::vector<std::shared_ptr<SpatialMesh>> pieces;
    // Pieces that fail to load are dropped; the error is logged only when none load.
    for (const MeshRef& ref : cutMeshes)
        if (std::shared_ptr<SpatialMesh> piece = loadSpatialMesh(cache(), ref.id)) pieces.push_back(piece);
    if (pieces.empty()) LOG(ERROR) << "cuted mesh empty";
    return pieces;
}

Matrixd SpatialIndexNode::localMatrix() const {
    // For example, with tileSize 100 and centre (50, 50, 50), the point (100, 0, 50) maps to (0.5,
    // -0.5, 0).
    const double s = 1.0 / tileSize;
    return Matrixd::translate(-center()) * Matrixd::scale(s, s, s);
}

std::shared_ptr<Mesh> SpatialIndexNode::toLocal(const std::shared_ptr<SpatialMesh>& piece) const {
    if (!piece) return nullptr;
    return piece->toMesh(cache(), localMatrix());
}

std::shared_ptr<SpatialMesh> SpatialIndexNode::toWorld(const std::shared_ptr<Mesh>& mesh) const {
    if (!mesh) return nullptr;
    auto piece = std::make_shared<SpatialMesh>();
    piece->fromMesh(cache(), mesh, Matrixd::scale(tileSize, tileSize, tileSize) * Matrixd::translate(center()),
                    nullptr);
    // Placed from the lower corner, and node-local 0.5 is the upper face itself, so that -0.5 and 0.5
    // land exactly on the cube's faces and a result lying in a face is not moved off its cube by
    // rounding.
    for (size_t i = 0; i < mesh->vertices.size(); ++i)
        for (int a = 0; a < 3; ++a) {
            const double t = double(mesh->vertices[i][a]) + 0.5;
            // With _min 0 and tileSize 100: -0.5 gives t = 0, which maps to 0; 0.25 gives t =
            // 0.75, which maps to 75; 0.5 gives t = 1, which maps to _max exactly.
            piece->vertices[i][a] = t == 1.0 ? _max[a] : _min[a] + t * tileSize;
        }
    // The bound is recomputed because the loop overwrote the positions that fromMesh set.
    piece->computeBound();
    return piece;
}

bool SpatialIndexNode::addMeshToModel(const std::shared_ptr<SpatialMesh>& piece, Model& model, bool loadTextures) {
    if (!piece) return false;
    if (loadTextures) piece->loadTextures(cache());
    std::shared_ptr<Mesh> local = toLocal(piece);
    // The same local mesh goes into both model.meshes and the root node's list. The root node is
    // created on first use.
    model.meshes.push_back(local);
    if (!model.root) model.root = std::make_shared<ModelNode>();
    model.root->meshes.push_back(local);
    local->computeFaceNormals();
    return true;
}

bool SpatialIndexNode::addMeshToModelById(const std::string& pieceId, Model& model, bool loadTextures) {
    // An id that does not load passes null, which gives false.
    return addMeshToModel(loadSpatialMesh(cache(), pieceId), model, loadTextures);
}

CachManager& SpatialIndexNode::cache() const {
    // This is checked only by the assert. A node built without an index must not reach the cache.
    assert(index);
    return index->cache;
}

// For example, a level-22 node with children and a maxLevel of 22 has no next level.
bool hasNextLevel(const SpatialIndexNode& node, int32_t maxLevel) {
    return !node.children.empty() && node.level < maxLevel;
}

}  // namespace PELK
