#pragma once
// Sorted-position ranges of one local depth of a completed tree, and of one z slice of it.
#include "recon/Octree.h"

namespace PELK {

struct NodeRange {
    int begin = 0;
    int end = 0;
    int size() const { return end - begin; }
};

inline NodeRange depthNodes(const Octree& tree, int d)
{
    const int g = d + tree.depthOffset;
    return {tree.sortedNodes.begin(g), tree.sortedNodes.end(g)};
}

// The nodes of local depth d whose local z offset is s (0 <= s < 2^d).
inline NodeRange sliceNodes(const Octree& tree, int d, int s)
{
    const std::vector<int>& starts = tree.sortedNodes.sliceStart[d + tree.depthOffset];
    const int z = s + tree.localInset(d);
    return {starts[z], starts[z + 1]};
}

}  // namespace PELK
