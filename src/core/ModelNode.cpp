/*
 * Computes a node's subtree box recursively: first the meshes' own boxes are merged and mapped
 * through this node's matrix, then each child's box is added as the child computes it.
 */
#include "core/ModelNode.h"

namespace PELK {

osg::BoundingBoxd ModelNode::computeBound() {
    osg::BoundingBoxd meshBox;
    for (auto& mesh : meshes) {
        if (!mesh) continue;
        mesh->computeBound();
        if (mesh->bound.valid()) meshBox.expandBy(mesh->bound);
    }
    osg::BoundingBoxd box;
    // All eight corners are mapped, not just min and max, so the box still encloses the meshes
    // when the matrix rotates them.
    if (meshBox.valid())
        for (unsigned corner = 0; corner < 8; ++corner) box.expandBy(matrix.preMult(meshBox.corner(corner)));
    for (auto& child : children) {
        if (!child) continue;
        const osg::BoundingBoxd childBox = child->computeBound();
        if (childBox.valid()) box.expandBy(childBox);
    }
    return box;
}

}  // namespace PELK
