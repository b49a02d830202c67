#pragma once
// Sorted-position ranges of one local depth of a completed tree, and of one z slice of it, and
// the per-thread neighbour caches of the parallel loops over them.
#include <algorithm>
#include <vector>

#include "recon/NeighborCache.h"
#include "recon/Octree.h"
#include "recon/ParallelFor.h"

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

// One cache per thread of the tree's loops (at least one), each set to global depth g.
inline std::vector<NeighborCache> threadCaches(const Octree& tree, int g)
{
    std::vector<NeighborCache> caches(size_t(std::max(1, tree.threads)));
    for (NeighborCache& cache : caches) cache.setDepth(g);
    return caches;
}

// Runs f(i, node, cache) for the system nodes of a range in a parallel loop, each thread with its
// own neighbour cache set to global depth g.
template <class F>
void forEachSystemNode(const Octree& tree, NodeRange range, int g, F&& f)
{
    std::vector<NeighborCache> caches = threadCaches(tree, g);
    parallelFor(int(caches.size()), range.begin, range.end, [&](int i, int thread) {
        OctNode* node = tree.sortedNodes.treeNodes[i];
        if (node->nodeData.flags & TreeNodeData::InSystemFlag) f(i, node, caches[thread]);
    });
}

}  // namespace PELK
