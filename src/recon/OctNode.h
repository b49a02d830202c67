#pragma once
// A node of the reconstruction octree. The node's global depth and offsets are packed in one code
// word; children come as one brood of 8 contiguous nodes, so a child's index is its position in
// its parent's brood (x bit | y bit << 1 | z bit << 2).
#include <cstdint>

#include "recon/NodeCounter.h"
#include "recon/Point3D.h"
#include "recon/TreeNodeData.h"

namespace PELK {

struct OctNode {
    // Code layout: depth in bits 0-4, then 19 bits of offset per axis.
    static constexpr int kDepthBits = 5;
    static constexpr int kOffsetBits = 19;
    static constexpr uint64_t kDepthMask = (uint64_t(1) << kDepthBits) - 1;
    static constexpr uint64_t kOffsetMask = (uint64_t(1) << kOffsetBits) - 1;
    static constexpr int kOffsetShift[3] = {kDepthBits, kDepthBits + kOffsetBits, kDepthBits + 2 * kOffsetBits};
    // Deepest global depth whose offsets (0 .. 2^depth - 1) fit the code.
    static constexpr int kMaxDepth = kOffsetBits;

    uint64_t code = 0;
    OctNode* parent = nullptr;
    OctNode* children = nullptr;
    TreeNodeData nodeData;

    static uint64_t encode(int depth, int x, int y, int z) {
        return (uint64_t(depth) & kDepthMask) | ((uint64_t(x) & kOffsetMask) << kOffsetShift[0]) |
               ((uint64_t(y) & kOffsetMask) << kOffsetShift[1]) | ((uint64_t(z) & kOffsetMask) << kOffsetShift[2]);
    }
    int depth() const { return int(code & kDepthMask); }
    int offset(int axis) const { return int((code >> kOffsetShift[axis]) & kOffsetMask); }
    void depthAndOffset(int& depth, int offset[3]) const {
        depth = this->depth();
        for (int a = 0; a < 3; ++a) offset[a] = this->offset(a);
    }
    // Centre and width in the root's cube [0, 1]^3.
    void centerAndWidth(Point3D<float>& center, float& width) const;

    // Index of this node in its parent's brood; for a node without parent, the bits of its offsets.
    int childIndex() const {
        if (parent) return int(this - parent->children);
        return (offset(0) & 1) | (offset(1) & 1) << 1 | (offset(2) & 1) << 2;
    }

    // A new brood of 8 nodes at depth 0 with offsets equal to their bits, numbered from the counter
    // x outermost and z innermost; null after an error line to the counter's errors when memory runs out.
    static OctNode* allocateBrood(NodeCounter& counter);
    // Gives the node a new, numbered brood of children; false after an error line when memory
    // runs out (the node is left as it was).
    static bool initChildren(OctNode* node, NodeCounter& counter);
    // Frees a brood and every brood below it.
    static void deleteBrood(OctNode* children, NodeCounter& counter);
    // 0 for a leaf, else 1 + the largest value of its children.
    static int maxDepth(const OctNode* node);
    // Pre-order successor of `node` in the subtree of `root`; null after the last node.
    static OctNode* nextNode(const OctNode* root, OctNode* node);
    // Child of the node holding p (root cube coordinates); a point on a centre plane goes up.
    static int childIndexForPoint(const OctNode* node, const Point3D<float>& p);
};

}  // namespace PELK
