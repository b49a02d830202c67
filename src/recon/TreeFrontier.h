#pragma once
// A cut of a tree for whole-tree passes on several threads: the nodes above one depth, level by
// level, and the nodes of that depth, whose subtrees are disjoint units of parallel work.
#include <cstddef>
#include <vector>

#include "recon/OctNode.h"
#include "recon/ParallelFor.h"

namespace PELK {

struct TreeFrontier {
    // Nodes shallower than the frontier, level by level from the root, each level in pre-order.
    std::vector<OctNode*> above;
    // The frontier's nodes, all at one depth, in pre-order.
    std::vector<OctNode*> nodes;
};

// The cut at the shallowest depth holding at least `minNodes` nodes, or at the deepest depth.
TreeFrontier treeFrontier(OctNode* root, size_t minNodes);

// Calls f(node) for the subtree of `node` in pre-order.
template <class F>
void forEachInSubtree(OctNode* node, F& f) {
    f(node);
    if (node->children)
        for (int c = 0; c < 8; ++c) forEachInSubtree(node->children + c, f);
}

// Calls f(node, thread) once for every node below `root` (root included): the nodes above the
// frontier first, in order on the calling thread (thread 0), then the frontier's subtrees on
// `threads` threads, each subtree in pre-order on one thread. Parents come before their children.
template <class F>
void forEachNodeParallel(OctNode* root, int threads, F&& f) {
    const TreeFrontier cut = treeFrontier(root, size_t(64) * size_t(std::max(1, threads)));
    for (OctNode* node : cut.above) f(node, 0);
    parallelChunks(threads, int(cut.nodes.size()), [&](int k, int thread) {
        auto visit = [&](OctNode* node) { f(node, thread); };
        forEachInSubtree(cut.nodes[k], visit);
    });
}

}  // namespace PELK
