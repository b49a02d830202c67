#include <algorithm>
#include <functional>

#include "recon/NeighborCache.h"
#include "recon/Octree.h"

namespace PELK {

namespace {

// Calls f for every node of global depth `depth` below `node`, in pre-order. Children made by f
// are seen when the walk reaches them.
template <class F>
bool forEachAtDepth(OctNode* node, int depth, F&& f) {
    if (node->depth() == depth) return f(node);
    if (!node->children) return true;
    for (int c = 0; c < 8; ++c)
        if (!forEachAtDepth(node->children + c, depth, f)) return false;
    return true;
}

}  // namespace

bool Octree::hasNormal(const NormalField& normalField, const OctNode* node) const {
    if (const Point3D<float>* n = normalField.at(node))
        if (!((*n)[0] == 0.0f && (*n)[1] == 0.0f && (*n)[2] == 0.0f)) return true;  // not-a-number counts
    if (node->children)
        for (int c = 0; c < 8; ++c)
            if (hasNormal(normalField, node->children + c)) return true;
    return false;
}

bool Octree::finalizeTree(int requestedFullDepth, const NormalField& normalField, std::vector<int>& map) {
    // One level above the unit cube, so that its neighbours on every side exist: the unit cube
    // ends at global depth 2, offsets 2.
    while (!(localInset(0) > 0 && localInset(0) + 2 <= (1 << depthOffset))) {
        OctNode* brood = OctNode::allocateBrood(nodeCounter);
        if (!brood) return false;
        OctNode* oldParent = spaceRoot->parent;
        OctNode* host = brood + (depthOffset < 2 ? 7 : 0);
        host->children = spaceRoot;
        for (int c = 0; c < 8; ++c) spaceRoot[c].parent = host;
        oldParent->children = brood;
        for (int c = 0; c < 8; ++c) brood[c].parent = oldParent;
        ++depthOffset;
    }
    renumberCodes();
    maxDepth = OctNode::maxDepth(root) - depthOffset;
    fullDepth = std::max(0, std::min(requestedFullDepth, maxDepth));

    // Refine everywhere inside the support down to the full depth.
    if (!root->children && !OctNode::initChildren(root, nodeCounter)) return false;
    std::function<bool(OctNode*)> refine = [&](OctNode* node) {
        const int d = localDepth(node);
        if (d >= fullDepth || !(d < 0 || !isOutsideSupport(node))) return true;
        if (!node->children && !OctNode::initChildren(node, nodeCounter)) return false;
        for (int c = 0; c < 8; ++c)
            if (!refine(node->children + c)) return false;
        return true;
    };
    for (int c = 0; c < 8; ++c)
        if (!refine(root->children + c)) return false;

    // Active nodes: everything down to the full depth, below it only broods that hold normals.
    for (OctNode* node = root; node; node = OctNode::nextNode(root, node)) node->nodeData.flags = 0;
    for (OctNode* node = root; node; node = OctNode::nextNode(root, node)) {
        if (!node->parent) continue;
        if (localDepth(node) > fullDepth) node->parent->nodeData.flags |= TreeNodeData::HiddenChildrenFlag;
        else node->parent->nodeData.flags &= ~TreeNodeData::HiddenChildrenFlag;
    }
    for (OctNode* node = root; node; node = OctNode::nextNode(root, node)) {
        if (!node->children || localDepth(node) < fullDepth) continue;
        bool visible = false;
        for (int c = 0; c < 8 && !visible; ++c) visible = hasNormal(normalField, node->children + c);
        if (visible) node->nodeData.flags &= ~TreeNodeData::HiddenChildrenFlag;
        else node->nodeData.flags |= TreeNodeData::HiddenChildrenFlag;
    }

    // Closure: the 5x5x5 neighbours of every node with visible children become active, so the
    // system's stencils find their nodes.
    NeighborCache cache;
    cache.setDepth(depthOffset + maxDepth - 1);
    for (int d = maxDepth - 1; d >= 0; --d) {
        const bool ok = forEachAtDepth(root, d + depthOffset, [&](OctNode* node) {
            if (!node->children || (node->nodeData.flags & TreeNodeData::HiddenChildrenFlag)) return true;
            const Neighbors5* neighbors = cache.createNeighbors5(node, nodeCounter);
            if (!neighbors) return false;
            for (int i = 0; i < 125; ++i) {
                OctNode* n = neighbors->at(i);
                if (n && n->parent) n->parent->nodeData.flags &= ~TreeNodeData::HiddenChildrenFlag;
            }
            return true;
        });
        if (!ok) return false;
    }

    sortedNodes.set(root, depthOffset, &map);
    for (OctNode* node : sortedNodes.treeNodes) {
        uint8_t& flags = node->nodeData.flags;
        flags &= ~(TreeNodeData::InCubeFlag | TreeNodeData::InSystemFlag);
        if (isInCube(node)) flags |= TreeNodeData::InCubeFlag;
        if (isSystemNode(node)) flags |= TreeNodeData::InSystemFlag;
    }
    for (OctNode* node = root; node; node = OctNode::nextNode(root, node))
        if (!isActive(node)) node->nodeData.nodeIndex = -1;
    updateMemoryUse();
    return true;
}

}  // namespace PELK
