/*
 * Builds the tree of one opacity class from a model. addModel makes a transform from the input
 * reference to the index frame, then addModelNode walks the model's nodes depth first: each mesh
 * of this tree's class becomes a piece, its spread is limited, and it is inserted at the root
 * inside a cache transaction. Around the walk, addModel counts the pieces of every top-level node
 * before and after. The record appended to insertions therefore lists the pieces appended since,
 * along with their surface area, which is summed through recording_ during the walk.
 */
#include "spatial/SpatialIndex.h"

#include <unordered_map>

#include <glog/logging.h>

#include "cach/CachManager.h"
#include "core/Model.h"
#include "core/Texture.h"
#include "platform/util/RepeatedLine.h"
#include "platform/tiles/SpatialTransform.h"
#include "progress/TaskReporter.h"
#include "spatial/OctreeGrid.h"
#include "spatial/SpatialMesh.h"
#include "spatial/SpreadTriangles.h"

namespace PELK {

namespace {

using PieceCounts = std::unordered_map<const SpatialIndexNode*, size_t>;

// Calls f on every node of the top level (the first that keeps pieces) below `node`.
template <class F>
void forTopLevel(const SpatialIndexNode& node, int32_t minLevel, F&& f) {
    // Recursion stops at the first node at or below the clamped minLevel, so deeper nodes are
    // never visited. For example, with minLevel 10 the walk passes through levels 0 to 9 and calls
    // f on level-10 nodes; a minLevel above 30 acts as 30.
    if (node.level >= clampLevel(minLevel)) return f(node);
    for (const auto& child : node.children)
        if (child) forTopLevel(*child, minLevel, f);
}

// A top-level node only appends to its pieces, so what it holds past the counts taken before an
// insertion came from that insertion.
PieceCounts topLevelPieceCounts(const SpatialIndexNode& root, int32_t minLevel) {
    PieceCounts counts;
    // Nodes are keyed by address, so nodes that splits create during the insertion are absent from
    // the map.
    forTopLevel(root, minLevel, [&](const SpatialIndexNode& node) { counts[&node] = node.cutMeshes.size(); });
    return counts;
}

std::vector<TopLevelPiece> topLevelPiecesSince(const SpatialIndexNode& root, int32_t minLevel,
                                               const PieceCounts& before) {
    std::vector<TopLevelPiece> pieces;
    forTopLevel(root, minLevel, [&](const SpatialIndexNode& node) {
        const auto found = before.find(&node);
        // A node missing from `before` was created during this insertion, so every piece it holds
        // is taken from index 0.
        for (size_t k = found == before.end() ? 0 : found->second; k < node.cutMeshes.size(); ++k)
            pieces.push_back({node.cutMeshes[k].id, node});
    });
    return pieces;
}

}  // namespace

SpatialIndex::SpatialIndex(CachManager& cache, std::shared_ptr<SpatialReference> srs, bool opaque)
    : cache(cache), srs(std::move(srs)), opaque(opaque) {
    // The root is the level-0 cube; the arguments run index, x, y, z, level.
    root = std::make_shared<SpatialIndexNode>(this, 0, 0, 0, 0);
}

bool isTransparentMesh(const Mesh& mesh) {
    const std::shared_ptr<Material>& m = mesh.material;
    if (!m) return false;
    // A mesh without a material counts as opaque. A 4-channel diffuse texture is judged by its
    // channel count alone, not by its texels.
    return m->opacity < 1.0f || m->opacityTexture || (m->diffuseTexture && m->diffuseTexture->channels == 4);
}

bool SpatialIndex::addModel(const std::shared_ptr<Model>& model, const std::shared_ptr<SpatialReference>& inputSrs,
                            const AddModelParams& params) {
    // These early returns append nothing to insertions.
    if (!model || !model->root || !inputSrs) return false;
    const std::shared_ptr<SpatialTransform> transform = SpatialTransform::create(inputSrs, srs);
    if (!transform) return false;
    InsertedInput record;
    record.source = params.source;
    // The counts must be taken before the walk, so that whatever a top-level node holds beyond
    // them came from this model.
    const PieceCounts before = topLevelPieceCounts(*root, params.minLevel);
    recording_ = &record;
    const bool added = addModelNode(model->root, transform, params);
    // record is a local of this call, so recording_ must not point to it once the call returns.
    recording_ = nullptr;
    record.pieces = topLevelPiecesSince(*root, params.minLevel, before);
    insertions.push_back(std::move(record));
    RepeatedLine::summariseAll();
    return added;
}

bool SpatialIndex::addModelNode(const std::shared_ptr<ModelNode>& node, const std::shared_ptr<SpatialTransform>& transform,
                                const AddModelParams& params) {
    if (!node) return true;
    for (const std::shared_ptr<Mesh>& mesh : node->meshes) {
        // The opaque tree skips transparent meshes, and the transparent tree skips opaque ones.
        if (!mesh || isTransparentMesh(*mesh) == opaque) continue;
        auto piece = std::make_shared<SpatialMesh>();
        piece->fromMesh(cache, mesh, node->matrix, transform);
        piece->objID = node->name;
        // A null result from limitPieceSpread inserts nothing, but the progress step below still
        // counts the mesh.
        const std::shared_ptr<SpatialMesh> inserted = limitPieceSpread(piece, params.minLevel, params.source);
        // Pieces of an unnamed model node (OBJ, PLY) are known by their input's file.
        if (inserted && inserted->objID.empty()) inserted->objID = params.source;
        if (inserted && recording_) recording_->area += surfaceArea(inserted->view());

        // One transaction covers the whole insertion of a piece, including any splits and the
        // re-insertion of kept pieces they cause.
        const std::shared_ptr<CachSerialize> store = cache.serializer;
        if (store) store->beginTransaction();
        if (inserted) root->addMesh(inserted, params);
        if (store) store->commitTransaction();
        // Progress advances by the input mesh's vertex count, whether or not a piece was inserted.
        if (!mesh->vertices.empty()) step(double(mesh->vertices.size()));
    }
    // The children's results are ignored, since addModelNode returns true for every node.
    for (const std::shared_ptr<ModelNode>& child : node->children) addModelNode(child, transform, params);
    LOG(INFO) << "addModelNode  name:" << node->name;
    return true;
}

}  // namespace PELK
