/*
 * Grows one box over the cut meshes held by the nodes at one level of each tree, loading each
 * piece from its node's cache; null roots and null children are passed over.
 */
#include "app/InsertedExtent.h"

#include "spatial/SpatialIndexNode.h"
#include "spatial/SpatialMesh.h"

namespace PELK {

namespace {

void expandByPieces(const SpatialIndexNode& node, int32_t level, osg::BoundingBoxd& box) {
    // The descent stops at this level, so deeper nodes never widen the box, and a piece that fails
    // to load adds nothing.
    if (node.level == level) {
        for (const MeshRef& ref : node.cutMeshes)
            if (const std::shared_ptr<SpatialMesh> piece = loadSpatialMesh(node.cache(), ref.id)) box.expandBy(*piece);
        return;
    }
    for (const auto& child : node.children)
        if (child) expandByPieces(*child, level, box);
}

}  // namespace

osg::BoundingBoxd insertedBox(const std::vector<const SpatialIndexNode*>& roots, int32_t level) {
    osg::BoundingBoxd box;
    for (const SpatialIndexNode* root : roots)
        if (root) expandByPieces(*root, level, box);
    return box;
}

}  // namespace PELK
