/*
 * Chooses the geometry and texture method for each tree node and runs the simplest one. A node's
 * class comes from the total vertex count of its pieces compared with the budget. collectGeometry
 * and collectTexture walk the tree depth-first and list matching nodes children first, so
 * descendants are processed before their ancestors. Keeping pieces clips each one to the node's
 * cube, stores it, records the references on the node, and merges them into one stored result
 * whose id the node keeps. The rebuild and texture entry points forward to versions that take the
 * steps or the bake, and a final walk warns about leaves still over budget.
 */
#include "spatial/NodeMethods.h"

#include <glog/logging.h>

#include "platform/util/InputWarning.h"
#include "platform/util/RepeatedLine.h"
#include "spatial/NodeRebuild.h"
#include "spatial/NodeTexture.h"
#include "spatial/NodeTextureBake.h"
#include "spatial/SpatialMesh.h"
#include "spatial/StoredGeometry.h"
#include "spatial/Surface.h"

namespace PELK {

// Uses the counts recorded in the references, without loading any piece.
uint64_t cutVertexCount(const SpatialIndexNode& node) {
    uint64_t sum = 0;
    for (const MeshRef& ref : node.cutMeshes) sum += ref.vertexCount;
    return sum;
}

GeometryProcessMethod geometryClass(uint64_t vertexCount, const GeometryOptions& options) {
    if (vertexCount == 0) return GeometryProcessMethod::UnProcess;
    // Signed comparisons, so a negative budget sends every node to the rebuild from the next level.
    const int64_t budget = options.maxVertexCount;
    // Clamping keeps a huge unsigned count from turning negative in the signed comparison.
    const int64_t count = vertexCount > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(vertexCount);
    // For example, with budget 1000 and reconFactor 4: 999 is KeepCuted, 1000 through 4000 are
    // ReconFromCuted, and 4001 is ReconFromChildren.
    if (count < budget) return GeometryProcessMethod::KeepCuted;
    if (double(vertexCount) > double(budget) * options.reconFactor) return GeometryProcessMethod::ReconFromChildren;
    return GeometryProcessMethod::ReconFromCuted;
}

bool hasNextLevel(const SpatialIndexNode& node, const GeometryOptions& options) {
    return hasNextLevel(node, options.maxLevel);
}

GeometryProcessMethod nodeGeometryClass(const SpatialIndexNode& node, const GeometryOptions& options) {
    const GeometryProcessMethod method = geometryClass(cutVertexCount(node), options);
    // Without a next level there is nothing to rebuild from, so the node falls back to its own
    // pieces.
    if (method == GeometryProcessMethod::ReconFromChildren && !hasNextLevel(node, options))
        return GeometryProcessMethod::ReconFromCuted;
    return method;
}

void collectGeometry(const std::shared_ptr<SpatialIndexNode>& node, SpatialNodeList& list,
                     const GeometryOptions& options) {
    // A node deeper than maxLevel is skipped together with its whole subtree.
    if (!node || node->level > options.maxLevel) return;
    // Recursing first puts every listed child ahead of its parent.
    for (const auto& child : node->children) collectGeometry(child, list, options);
    // Nodes shallower than minLevel are not listed, but their descendants already were.
    if (node->level < options.minLevel) return;
    if (int32_t(nodeGeometryClass(*node, options)) == options.method) list.push_back(node);
}

void collectTexture(const std::shared_ptr<SpatialIndexNode>& node, SpatialNodeList& list,
                    const TextureOptions& options) {
    if (!node || node->level > options.maxLevel) return;
    for (const auto& child : node->children) collectTexture(child, list, options);
    TextureProcessMethod wanted = TextureProcessMethod::UnProcess;
    // Follows the method the node was actually given, not a recomputed class; any other method,
    // UnProcess included, lists nothing.
    switch (node->geometryMethod) {
        case GeometryProcessMethod::KeepCuted:
        case GeometryProcessMethod::ReconFromCuted:
            wanted = TextureProcessMethod::FromCuted;
            break;
        case GeometryProcessMethod::ReconFromChildren:
            wanted = TextureProcessMethod::FromChildren;
            break;
        default:
            return;
    }
    if (int32_t(wanted) == options.method) list.push_back(node);
}

namespace {

// Appends a piece to the merged mesh; attributes a piece lacks are zeros.
void appendPiece(SpatialMesh& merged, const SpatialMesh& piece) {
    // The index the piece's first vertex takes in the merged arrays.
    const size_t offset = merged.vertices.size();
    const size_t count = offset + piece.vertices.size();
    merged.vertices.insert(merged.vertices.end(), piece.vertices.begin(), piece.vertices.end());
    // Normals and texture coordinates grow for every vertex, zero-filled, and are overwritten only
    // when the piece has a full set. For example, merging a 5-vertex piece without texture
    // coordinates into 10 vertices leaves uvs 10..14 at zero.
    merged.normals.resize(count, osg::Vec3f(0, 0, 0));
    merged.uvs.resize(count, osg::Vec2f(0, 0));
    if (piece.normals.size() == piece.vertices.size())
        std::copy(piece.normals.begin(), piece.normals.end(), merged.normals.begin() + offset);
    if (piece.uvs.size() == piece.vertices.size())
        std::copy(piece.uvs.begin(), piece.uvs.end(), merged.uvs.begin() + offset);
    // The caller keeps the total within INT32_MAX, so the shift fits in 32 bits.
    const int32_t shift = int32_t(offset);
    for (const MeshTriangle& t : piece.triangles)
        merged.triangles.push_back(MeshTriangle{t[0] + shift, t[1] + shift, t[2] + shift});
}

}  // namespace

bool holdsSurfaceInCube(const SpatialIndexNode& node) {
    for (const MeshRef& ref : node.cutMeshes) {
        StoredGeometry geometry;
        // A piece that cannot be read counts as surface; the first piece with surface ends the
        // search.
        if (!readStoredGeometry(node.cache(), ref.id, geometry)) return true;
        if (surfaceWithin(geometry.view(), boundOf(geometry.vertices()), node).surface) return true;
    }
    return false;
}

std::vector<std::shared_ptr<SpatialMesh>> keepPieces(SpatialIndexNode& node,
                                                     const std::vector<std::shared_ptr<SpatialMesh>>& pieces) {
    std::vector<std::shared_ptr<SpatialMesh>> clippedPieces;
    std::vector<MeshRef> kept;
    for (const auto& piece : pieces) {
        // A margin of 0 clips to the exact cube; a null result means nothing of the piece lies in
        // it.
        std::shared_ptr<SpatialMesh> clipped = interWithAABB(piece, node, 0.0);
        if (!clipped) continue;
        // A piece inside the cube comes back as itself and is stored already.
        if (!(clipped == piece && !piece->id.empty()) && !saveSpatialMesh(node.cache(), clipped)) {
            LOG(ERROR) << "kept piece not stored, node:" << node.id;
            continue;
        }
        // Records the clipped vertex count, not the original one.
        kept.push_back(MeshRef{clipped->id, clipped->vertices.size()});
        clippedPieces.push_back(std::move(clipped));
    }
    // Replaces the node's kept pieces entirely, even with an empty list.
    node.keptMeshes = std::move(kept);
    return clippedPieces;
}

bool keepCuted(SpatialIndexNode& node, const GeometryOptions& options) {
    // A mismatch is only logged; the pieces are kept anyway.
    if (options.method != int32_t(GeometryProcessMethod::KeepCuted))
        LOG(WARNING) << "options.method != GeometryProcessMethod::KeepCuted";
    return keepPiecesAsResult(node);
}

bool keepPiecesAsResult(SpatialIndexNode& node) {
    const std::vector<std::shared_ptr<SpatialMesh>> pieces = node.loadCutedMeshes();
    // With no pieces, resultId and the method stay as they were.
    if (pieces.empty()) return false;

    auto merged = std::make_shared<SpatialMesh>();
    for (const auto& clipped : keepPieces(node, pieces)) {
        // Indices are 32-bit: a merged mesh that would outgrow them keeps the pieces that fit.
        if (merged->vertices.size() + clipped->vertices.size() > size_t(INT32_MAX)) {
            LOG(ERROR) << "kept pieces exceed the index range, node:" << node.id;
            continue;
        }
        appendPiece(*merged, *clipped);
    }
    merged->computeBound();
    if (!saveSpatialMesh(node.cache(), merged)) {
        LOG(ERROR) << "kept result not stored, node:" << node.id;
        return false;
    }
    // The id and the method are set only after the store succeeds.
    node.resultId = merged->id;
    node.geometryMethod = GeometryProcessMethod::KeepCuted;
    return true;
}

bool reconFromCuted(SpatialIndexNode& node, const GeometryOptions& options) {
    // Runs the rebuild with default-constructed steps.
    return reconFromCuted(node, options, RebuildSteps());
}

bool reconFromChildren(SpatialIndexNode& node, const GeometryOptions& options) {
    return reconFromChildren(node, options, RebuildSteps());
}

bool textureFromCuted(SpatialIndexNode& node, const TextureOptions& options) {
    // Runs the texture step with bakeNodeTexture as the bake.
    return textureFromCuted(node, options, bakeNodeTexture);
}

bool textureFromChildren(SpatialIndexNode& node, const TextureOptions& options) {
    return textureFromChildren(node, options, bakeNodeTexture);
}

namespace {

void warnOverBudget(const SpatialIndexNode& node, uint64_t budget, int32_t maxVertexCount, RepeatedLine& line,
                    size_t& named) {
    // Null children are skipped.
    for (const auto& child : node.children)
        if (child) warnOverBudget(*child, budget, maxVertexCount, line, named);
    // Only leaves are checked.
    if (!node.children.empty()) return;
    const uint64_t sum = cutVertexCount(node);
    // Pieces that reach into the cube only through the cut's margin give the node no tile.
    if (sum <= budget || !holdsSurfaceInCube(node)) return;
    // Counts every over-budget leaf, even one whose line `line` does not print.
    ++named;
    if (line.take())
        LOG_INPUT_WARNING << "reach maxlevel but vCount > options.maxVertexCount:" << sum << " node:" << node.id
                          << " budget:" << maxVertexCount << ", the node's tile of its kept pieces exceeds the budget";
}

}  // namespace

size_t warnOverBudgetLeaves(const SpatialIndexNode& root, int32_t maxVertexCount) {
    // Static, so the same line state is used across calls.
    static RepeatedLine line("reach maxlevel but vCount > options.maxVertexCount", google::GLOG_WARNING,
                             RepeatedLine::kShown, true);
    // A negative budget becomes huge here, as it does for the insertion: no leaf exceeds it.
    const uint64_t budget = static_cast<uint64_t>(static_cast<int64_t>(maxVertexCount));
    size_t named = 0;
    warnOverBudget(root, budget, maxVertexCount, line, named);
    // Called once, after the whole tree has been walked.
    line.summarise();
    return named;
}

}  // namespace PELK
