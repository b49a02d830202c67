#include "spatial/NodeMethods.h"

#include <glog/logging.h>

#include "spatial/MeshCut.h"
#include "spatial/NodeRebuild.h"
#include "spatial/NodeTexture.h"
#include "spatial/NodeTextureBake.h"
#include "spatial/SpatialMesh.h"
#include "spatial/StoredGeometry.h"

namespace PELK {

uint64_t cutVertexCount(const SpatialIndexNode& node) {
    uint64_t sum = 0;
    for (const MeshRef& ref : node.cutMeshes) sum += ref.vertexCount;
    return sum;
}

GeometryProcessMethod geometryClass(uint64_t vertexCount, const GeometryOptions& options) {
    if (vertexCount == 0) return GeometryProcessMethod::UnProcess;
    // Signed comparisons, so a negative budget sends every node to the rebuild from the next level.
    const int64_t budget = options.maxVertexCount;
    const int64_t count = vertexCount > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(vertexCount);
    if (count < budget) return GeometryProcessMethod::KeepCuted;
    if (double(vertexCount) > double(budget) * options.reconFactor) return GeometryProcessMethod::ReconFromChildren;
    return GeometryProcessMethod::ReconFromCuted;
}

bool hasNextLevel(const SpatialIndexNode& node, const GeometryOptions& options) {
    return !node.children.empty() && node.level < options.maxLevel;
}

GeometryProcessMethod nodeGeometryClass(const SpatialIndexNode& node, const GeometryOptions& options) {
    const GeometryProcessMethod method = geometryClass(cutVertexCount(node), options);
    if (method == GeometryProcessMethod::ReconFromChildren && !hasNextLevel(node, options))
        return GeometryProcessMethod::ReconFromCuted;
    return method;
}

void collectGeometry(const std::shared_ptr<SpatialIndexNode>& node, SpatialNodeList& list,
                     const GeometryOptions& options) {
    if (!node || node->level > options.maxLevel) return;
    for (const auto& child : node->children) collectGeometry(child, list, options);
    if (node->level < options.minLevel) return;
    if (int32_t(nodeGeometryClass(*node, options)) == options.method) list.push_back(node);
}

void collectTexture(const std::shared_ptr<SpatialIndexNode>& node, SpatialNodeList& list,
                    const TextureOptions& options) {
    if (!node || node->level > options.maxLevel) return;
    for (const auto& child : node->children) collectTexture(child, list, options);
    TextureProcessMethod wanted = TextureProcessMethod::UnProcess;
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
    const size_t offset = merged.vertices.size();
    const size_t count = offset + piece.vertices.size();
    merged.vertices.insert(merged.vertices.end(), piece.vertices.begin(), piece.vertices.end());
    merged.normals.resize(count, osg::Vec3f(0, 0, 0));
    merged.uvs.resize(count, osg::Vec2f(0, 0));
    if (piece.normals.size() == piece.vertices.size())
        std::copy(piece.normals.begin(), piece.normals.end(), merged.normals.begin() + offset);
    if (piece.uvs.size() == piece.vertices.size())
        std::copy(piece.uvs.begin(), piece.uvs.end(), merged.uvs.begin() + offset);
    const int32_t shift = int32_t(offset);
    for (const MeshTriangle& t : piece.triangles)
        merged.triangles.push_back(MeshTriangle{t[0] + shift, t[1] + shift, t[2] + shift});
}

bool hasArea(const MeshView& mesh) {
    for (size_t t = 0; t < mesh.triangleCount; ++t) {
        const MeshTriangle& i = mesh.triangles[t];
        if (!trianglesInRange(&i, 1, mesh.vertexCount)) continue;
        const osg::Vec3d& a = mesh.vertices[i[0]];
        if (((mesh.vertices[i[1]] - a) ^ (mesh.vertices[i[2]] - a)).length2() > 0) return true;
    }
    return false;
}

}  // namespace

bool holdsSurfaceInCube(const SpatialIndexNode& node) {
    for (const MeshRef& ref : node.cutMeshes) {
        StoredGeometry geometry;
        if (!readStoredGeometry(ref.id, geometry)) return true;
        const MeshView view = geometry.view();
        MeshArrays clipped;
        switch (clipMeshToBox(view, boundOf(geometry.vertices()), node, 0.0, clipped)) {
            case ClipResult::Inside:
                if (hasArea(view)) return true;
                break;
            case ClipResult::Clipped:
                if (hasArea(MeshView(clipped))) return true;
                break;
            case ClipResult::Outside: break;
        }
    }
    return false;
}

std::vector<std::shared_ptr<SpatialMesh>> keepPieces(SpatialIndexNode& node,
                                                     const std::vector<std::shared_ptr<SpatialMesh>>& pieces) {
    std::vector<std::shared_ptr<SpatialMesh>> clippedPieces;
    std::vector<MeshRef> kept;
    for (const auto& piece : pieces) {
        std::shared_ptr<SpatialMesh> clipped = interWithAABB(piece, node, 0.0);
        if (!clipped) continue;
        // A piece inside the cube comes back as itself and is stored already.
        if (!(clipped == piece && !piece->id.empty()) && !saveSpatialMesh(clipped)) {
            LOG(ERROR) << "kept piece not stored, node:" << node.id;
            continue;
        }
        kept.push_back(MeshRef{clipped->id, clipped->vertices.size()});
        clippedPieces.push_back(std::move(clipped));
    }
    node.keptMeshes = std::move(kept);
    return clippedPieces;
}

bool keepCuted(SpatialIndexNode& node, const GeometryOptions& options) {
    if (options.method != int32_t(GeometryProcessMethod::KeepCuted))
        LOG(WARNING) << "options.method != GeometryProcessMethod::KeepCuted";
    return keepPiecesAsResult(node);
}

bool keepPiecesAsResult(SpatialIndexNode& node) {
    const std::vector<std::shared_ptr<SpatialMesh>> pieces = node.loadCutedMeshes();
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
    if (!saveSpatialMesh(merged)) {
        LOG(ERROR) << "kept result not stored, node:" << node.id;
        return false;
    }
    node.resultId = merged->id;
    node.geometryMethod = GeometryProcessMethod::KeepCuted;
    return true;
}

bool reconFromCuted(SpatialIndexNode& node, const GeometryOptions& options) {
    return reconFromCuted(node, options, RebuildSteps());
}

bool reconFromChildren(SpatialIndexNode& node, const GeometryOptions& options) {
    return reconFromChildren(node, options, RebuildSteps());
}

bool textureFromCuted(SpatialIndexNode& node, const TextureOptions& options) {
    return textureFromCuted(node, options, bakeNodeTexture);
}

bool textureFromChildren(SpatialIndexNode& node, const TextureOptions& options) {
    return textureFromChildren(node, options, bakeNodeTexture);
}

}  // namespace PELK
