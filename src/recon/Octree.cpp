/*
 * Sets up and frees the tree, turns a node's packed global code into geometry in unit-cube
 * coordinates through its local depth and offsets, and sorts nodes by offset ranges. init makes
 * the root brood and gives node 0 children. The first of those children is spaceRoot at global
 * depth 1, which matches depthOffset 1. renumberNodes and renumberCodes both walk in pre-order
 * with nextNode.
 */
#include "recon/Octree.h"

#include <cmath>

#include "platform/util/Util.h"

namespace PELK {

bool Octree::init(int threadCount) {
    // Frees any earlier tree first, so calling init twice does not leave the old broods counted in
    // nodeCounter.
    destroy();
    threads = threadCount;
    depthOffset = 1;
    fullDepth = maxDepth = 0;
    memoryPeak = memoryPeakTotal = 0;
    root = OctNode::allocateBrood(nodeCounter);
    if (!root) return false;
    if (!OctNode::initChildren(root, nodeCounter)) {
        // The root brood exists at this point and is freed here, so a failed init holds no broods.
        destroy();
        return false;
    }
    spaceRoot = root->children;
    return true;
}

void Octree::destroy() {
    OctNode::deleteBrood(root, nodeCounter);
    root = spaceRoot = nullptr;
    sortedNodes.destroy();
}

float Octree::width(int localDepth) {
    // A negative local depth means a cell wider than the unit cube: d = -1 gives 2, while d = 3
    // gives 0.125.
    return localDepth >= 0 ? 1.0f / float(1 << localDepth) : float(1 << -localDepth);
}

void Octree::startAndWidth(const OctNode* node, Point3D<float>& start, float& w) const {
    int d, off[3];
    localDepthAndOffset(node, d, off);
    w = width(d);
    for (int a = 0; a < 3; ++a) start[a] = float(off[a]) * w;
}

void Octree::centerAndWidth(const OctNode* node, Point3D<float>& center, float& w) const {
    int d, off[3];
    localDepthAndOffset(node, d, off);
    w = width(d);
    for (int a = 0; a < 3; ++a) center[a] = (float(off[a]) + 0.5f) * w;
}

namespace {

// Whether the node has a local depth d >= 0 and every local offset in [low, 2^d + highFromEnd].
bool offsetsWithin(const Octree& tree, const OctNode* node, int low, int highFromEnd) {
    if (!node) return false;
    int d, off[3];
    tree.localDepthAndOffset(node, d, off);
    // A node above the unit cube fails every range, so isOutsideSupport reports it as outside.
    if (d < 0) return false;
    // With d = 3: isInCube allows offsets 0..7, isInteriorNode allows 3..4, and isOutsideSupport
    // is false for offsets -1..8.
    const int high = (1 << d) + highFromEnd;
    for (int a = 0; a < 3; ++a)
        if (off[a] < low || off[a] > high) return false;
    return true;
}

}  // namespace

bool Octree::isInCube(const OctNode* node) const { return offsetsWithin(*this, node, 0, -1); }

bool Octree::isInteriorNode(const OctNode* node) const { return offsetsWithin(*this, node, 3, -4); }

bool Octree::isOutsideSupport(const OctNode* node) const { return !offsetsWithin(*this, node, -1, 0); }

void Octree::renumberNodes() {
    nodeCounter.next = 0;
    // The walk starts at root node 0. nextNode stops at root, so the siblings of root are never
    // renumbered.
    for (OctNode* node = root; node; node = OctNode::nextNode(root, node)) {
        node->nodeData.nodeIndex = nodeCounter.next++;
        node->nodeData.flags = 0;
    }
}

void Octree::renumberCodes() {
    root->code = OctNode::encode(0, 0, 0, 0);
    // Pre-order visits a parent before its children, so the parent's code read here is already
    // recomputed.
    for (OctNode* node = OctNode::nextNode(root, root); node; node = OctNode::nextNode(root, node)) {
        int d, off[3];
        node->parent->depthAndOffset(d, off);
        const int c = node->childIndex();
        node->code = OctNode::encode(d + 1, 2 * off[0] + (c & 1), 2 * off[1] + ((c >> 1) & 1), 2 * off[2] + ((c >> 2) & 1));
    }
}

void Octree::updateMemoryUse() {
    // Both maxima take the same reading, but init resets both of them.
    const double mb = double(Util::GetMemorySize()) / double(1 << 20);
    if (mb > memoryPeak) memoryPeak = mb;
    if (mb > memoryPeakTotal) memoryPeakTotal = mb;
}

}  // namespace PELK
