/*
 * Implements making, freeing and walking broods of octree nodes. Every brood is made through
 * newBrood, which counts it and numbers its eight nodes from the counter. deleteBrood removes that
 * count again for each brood it frees, so freeing a whole tree brings counter.broods back to its
 * value before the tree was built. allocateBrood codes its nodes at depth 0, while initChildren
 * derives each child's code from its parent's depth and offsets. nextNode and childIndex rely on a
 * brood being one contiguous array, so a node's next sibling is node + 1.
 */
#include "recon/OctNode.h"

#include <algorithm>
#include <new>

#include "recon/ReconErrors.h"

namespace PELK {

namespace {

// Numbering order of a brood: x outermost, z innermost.
constexpr int kNumberingOrder[8] = {0, 4, 2, 6, 1, 5, 3, 7};

OctNode* newBrood(NodeCounter& counter) {
    OctNode* brood = new (std::nothrow) OctNode[8];
    if (!brood) {
        if (counter.errors)
            counter.errors->error("Out of memory for octree nodes after %lld broods",
                                  static_cast<long long>(counter.broods));
        return nullptr;
    }
    ++counter.broods;
    // Child index c is x | y << 1 | z << 2. With counter.next = 10, brood[0] gets 10, brood[4]
    // gets 11, brood[2] gets 12 and brood[1] gets 14.
    for (int c : kNumberingOrder) brood[c].nodeData.nodeIndex = counter.next++;
    return brood;
}

}  // namespace

void OctNode::centerAndWidth(Point3D<float>& center, float& width) const {
    int d, off[3];
    depthAndOffset(d, off);
    // Uses the global depth: a node at depth 3 with offset 5 has width 0.125 and centre 0.6875.
    width = 1.0f / float(1 << d);
    for (int a = 0; a < 3; ++a) center[a] = (float(off[a]) + 0.5f) * width;
}

OctNode* OctNode::allocateBrood(NodeCounter& counter) {
    OctNode* brood = newBrood(counter);
    if (!brood) return nullptr;
    for (int c = 0; c < 8; ++c) brood[c].code = encode(0, c & 1, (c >> 1) & 1, (c >> 2) & 1);
    return brood;
}

bool OctNode::initChildren(OctNode* node, NodeCounter& counter) {
    OctNode* brood = newBrood(counter);
    if (!brood) return false;
    // The old children are freed only after the new brood exists, so a failed allocation leaves
    // the node unchanged.
    if (node->children) deleteBrood(node->children, counter);
    int d, off[3];
    node->depthAndOffset(d, off);
    for (int c = 0; c < 8; ++c) {
        brood[c].parent = node;
        // A child's offset is 2 * parent offset + its bit: parent depth 3, offsets (5, 2, 7), c =
        // 3 gives depth 4, offsets (11, 5, 14).
        brood[c].code = encode(d + 1, 2 * off[0] + (c & 1), 2 * off[1] + ((c >> 1) & 1), 2 * off[2] + ((c >> 2) & 1));
    }
    node->children = brood;
    return true;
}

void OctNode::deleteBrood(OctNode* children, NodeCounter& counter) {
    if (!children) return;
    for (int c = 0; c < 8; ++c) deleteBrood(children[c].children, counter);
    delete[] children;
    --counter.broods;
}

int OctNode::maxDepth(const OctNode* node) {
    if (!node->children) return 0;
    int deepest = 0;
    for (int c = 0; c < 8; ++c) deepest = std::max(deepest, maxDepth(node->children + c));
    return deepest + 1;
}

OctNode* OctNode::nextNode(const OctNode* root, OctNode* node) {
    if (!node) return nullptr;
    if (node->children) return node->children;
    // Stopping at root keeps the walk inside root's subtree.
    while (node != root && node->parent) {
        // Index 7 is the last slot of a brood, so any lower index has a following sibling.
        if (node->childIndex() < 7) return node + 1;
        node = node->parent;
    }
    return nullptr;
}

int OctNode::childIndexForPoint(const OctNode* node, const Point3D<float>& p) {
    Point3D<float> center;
    float width;
    node->centerAndWidth(center, width);
    int index = 0;
    for (int a = 0; a < 3; ++a)
        if (p[a] >= center[a]) index |= 1 << a;
    return index;
}

}  // namespace PELK
