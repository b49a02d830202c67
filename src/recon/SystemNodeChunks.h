#pragma once
// The loop of forEachSystemNode with chunks of nodes handed to whichever thread is free: for
// loops whose work per node varies (point data, normals and boundary nodes are uneven), each
// node writing only its own outputs.
#include <algorithm>
#include <vector>

#include "recon/NodeRanges.h"
#include "recon/ParallelFor.h"

namespace PELK {

constexpr int kSystemNodeChunk = 1024;

template <class F>
void forEachSystemNodeInChunks(const Octree& tree, NodeRange range, int g, F&& f)
{
    std::vector<NeighborCache> caches = threadCaches(tree, g);
    const int chunks = (range.size() + kSystemNodeChunk - 1) / kSystemNodeChunk;
    parallelChunks(int(caches.size()), chunks, [&](int k, int thread) {
        const int first = range.begin + k * kSystemNodeChunk;
        const int last = std::min(range.end, first + kSystemNodeChunk);
        for (int i = first; i < last; ++i) {
            OctNode* node = tree.sortedNodes.treeNodes[i];
            if (node->nodeData.flags & TreeNodeData::InSystemFlag) f(i, node, caches[size_t(thread)]);
        }
    });
}

}  // namespace PELK
