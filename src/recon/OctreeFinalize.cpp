#include <algorithm>
#include <cstdint>
#include <functional>

#include "recon/NeighborCache.h"
#include "recon/Octree.h"
#include "recon/ParallelFor.h"
#include "recon/TreeFrontier.h"

namespace PELK {

namespace {

constexpr uint8_t kHidden = TreeNodeData::HiddenChildrenFlag;

// Subtrees per thread in the whole-tree passes.
size_t cutSize(int threads) { return size_t(64) * size_t(std::max(1, threads)); }

void setChildCodes(OctNode* node) {
    int d, off[3];
    node->depthAndOffset(d, off);
    for (int c = 0; c < 8; ++c)
        node->children[c].code =
            OctNode::encode(d + 1, 2 * off[0] + (c & 1), 2 * off[1] + ((c >> 1) & 1), 2 * off[2] + ((c >> 2) & 1));
}

// Codes of the subtree below `node` from the node's own; returns the subtree's deepest global depth.
int setCodesBelow(OctNode* node) {
    if (!node->children) return node->depth();
    setChildCodes(node);
    int deepest = 0;
    for (int c = 0; c < 8; ++c) deepest = std::max(deepest, setCodesBelow(node->children + c));
    return deepest;
}

// Codes of every node from its place in the tree; returns the deepest global depth.
int renumberCodesParallel(OctNode* root, int threads) {
    root->code = OctNode::encode(0, 0, 0, 0);
    const TreeFrontier cut = treeFrontier(root, cutSize(threads));
    for (OctNode* node : cut.above)
        if (node->children) setChildCodes(node);
    std::vector<int> deepest(size_t(std::max(1, threads)), cut.nodes.front()->depth());
    parallelChunks(threads, int(cut.nodes.size()), [&](int k, int thread) {
        deepest[thread] = std::max(deepest[thread], setCodesBelow(cut.nodes[k]));
    });
    return *std::max_element(deepest.begin(), deepest.end());
}

bool hasOwnNormal(const NormalField& normalField, const OctNode* node) {
    const Point3D<float>* n = normalField.at(node);
    return n && !((*n)[0] == 0.0f && (*n)[1] == 0.0f && (*n)[2] == 0.0f);  // not-a-number counts
}

// Active nodes: every node's flags cleared, and the children hidden of every node of local depth
// fullDepth or more whose children's subtrees hold no normal. Returns whether the subtree holds one.
struct Visibility {
    const Octree& tree;
    const NormalField& normals;
    int fullDepth;

    bool below(OctNode* node) const {
        const bool own = hasOwnNormal(normals, node);
        if (!node->children) {
            node->nodeData.flags = 0;
            return own;
        }
        bool any = false;
        for (int c = 0; c < 8; ++c) any = below(node->children + c) || any;
        set(node, any);
        return own || any;
    }
    void set(OctNode* node, bool childHasNormal) const {
        node->nodeData.flags = tree.localDepth(node) >= fullDepth && !childHasNormal ? kHidden : 0;
    }
};

void setVisibility(const Octree& tree, const NormalField& normals, int fullDepth) {
    const Visibility v{tree, normals, fullDepth};
    const TreeFrontier cut = treeFrontier(tree.root, cutSize(tree.threads));
    std::vector<char> found(cut.nodes.size());
    parallelChunks(tree.threads, int(cut.nodes.size()), [&](int k, int) { found[k] = v.below(cut.nodes[k]); });
    // The nodes above the cut, finishing each from its children's results.
    const int cutDepth = cut.nodes.front()->depth();
    size_t next = 0;
    std::function<bool(OctNode*)> above = [&](OctNode* node) -> bool {
        if (node->depth() == cutDepth) return found[next++];
        const bool own = hasOwnNormal(normals, node);
        if (!node->children) {
            node->nodeData.flags = 0;
            return own;
        }
        bool any = false;
        for (int c = 0; c < 8; ++c) any = above(node->children + c) || any;
        v.set(node, any);
        return own || any;
    };
    above(tree.root);
}

// Nodes of global depth `depth` with visible children, in pre-order.
std::vector<OctNode*> parentsAtDepth(OctNode* root, int depth, int threads) {
    const auto acts = [](const OctNode* node) {
        return node->children && !(node->nodeData.flags & kHidden);
    };
    const TreeFrontier cut = treeFrontier(root, cutSize(threads));
    std::vector<OctNode*> result;
    if (depth <= cut.nodes.front()->depth()) {
        for (const std::vector<OctNode*>* list : {&cut.above, &cut.nodes})
            for (OctNode* node : *list)
                if (node->depth() == depth && acts(node)) result.push_back(node);
        return result;
    }
    std::vector<std::vector<OctNode*>> found(cut.nodes.size());
    parallelChunks(threads, int(cut.nodes.size()), [&](int k, int) {
        std::function<void(OctNode*)> walk = [&](OctNode* node) {
            if (node->depth() == depth) {
                if (acts(node)) found[k].push_back(node);
                return;
            }
            if (node->children)
                for (int c = 0; c < 8; ++c) walk(node->children + c);
        };
        walk(cut.nodes[k]);
    });
    for (const std::vector<OctNode*>& list : found) result.insert(result.end(), list.begin(), list.end());
    return result;
}

// Whether the node's 3x3x3 neighbourhood is complete: every neighbour inside the root's cube
// exists and has children.
bool neighboursHaveChildren(const OctNode* node, const Neighbors3& neighbors) {
    int d, off[3];
    node->depthAndOffset(d, off);
    const int size = 1 << d;
    for (int i = 0; i < 27; ++i) {
        if (const OctNode* n = neighbors.at(i)) {
            if (!n->children) return false;
            continue;
        }
        const int slot[3] = {i / 9, (i / 3) % 3, i % 3};
        bool inside = true;
        for (int a = 0; a < 3; ++a) inside = inside && off[a] + slot[a] - 1 >= 0 && off[a] + slot[a] - 1 < size;
        if (inside) return false;
    }
    return true;
}

// The active nodes in solver order (by global depth, then z offset, then pre-order), numbered by
// position; map[position] gets the node's number before. Inactive nodes get number -1. The flags
// of system nodes are set on the way.
void sortNodes(Octree& tree, int levels, std::vector<int>& map) {
    SortedNodes& sorted = tree.sortedNodes;
    sorted.destroy();
    sorted.depthOffset = tree.depthOffset;
    sorted.levels = levels;
    const int workers = std::max(1, tree.threads);

    const auto keep = [&tree](OctNode* node) {
        uint8_t& flags = node->nodeData.flags;
        flags &= ~(TreeNodeData::InCubeFlag | TreeNodeData::InSystemFlag);
        if (!Octree::isActive(node)) {
            node->nodeData.nodeIndex = -1;
            return false;
        }
        if (tree.isInCube(node)) flags |= TreeNodeData::InCubeFlag | TreeNodeData::InSystemFlag;
        return true;
    };
    // Active nodes: those above the cut level by level, then each subtree's in pre-order. Nodes
    // of one depth are in pre-order, which the stable sort by depth and z keeps.
    const TreeFrontier cut = treeFrontier(tree.root, cutSize(workers));
    std::vector<std::vector<OctNode*>> parts(cut.nodes.size() + 1);
    for (OctNode* node : cut.above)
        if (keep(node)) parts[0].push_back(node);
    parallelChunks(workers, int(cut.nodes.size()), [&](int k, int) {
        auto visit = [&](OctNode* node) {
            if (keep(node)) parts[size_t(k) + 1].push_back(node);
        };
        forEachInSubtree(cut.nodes[k], visit);
    });

    // Contiguous runs of parts, one per thread, of about equal size.
    std::vector<size_t> partStart(parts.size() + 1, 0);
    for (size_t p = 0; p < parts.size(); ++p) partStart[p + 1] = partStart[p] + parts[p].size();
    const size_t total = partStart.back();
    // One count per key and run: runs only where each count table serves 8 nodes per key.
    const size_t keys = (size_t(1) << levels) - 1;
    const int threads = int(std::max<size_t>(1, std::min<size_t>(size_t(workers), total / (8 * keys))));
    std::vector<size_t> runStart(size_t(threads) + 1, parts.size());
    runStart[0] = 0;
    for (int t = 1; t < threads; ++t)
        runStart[t] = size_t(std::lower_bound(partStart.begin(), partStart.end() - 1, total * size_t(t) / size_t(threads)) -
                             partStart.begin());

    // Counting sort by key 2^depth - 1 + z, stable within each run and across runs in order.
    const auto key = [](const OctNode* node) { return (size_t(1) << node->depth()) - 1 + size_t(node->offset(2)); };
    std::vector<std::vector<int>> next(static_cast<size_t>(threads));
    parallelTasks(threads, threads, [&](int t) {
        next[t].assign(keys, 0);
        for (size_t p = runStart[t]; p < runStart[t + 1]; ++p)
            for (const OctNode* node : parts[p]) ++next[t][key(node)];
    });
    sorted.sliceStart.resize(size_t(levels));
    int position = 0;
    for (int d = 0; d < levels; ++d) {
        std::vector<int>& starts = sorted.sliceStart[d];
        starts.assign((size_t(1) << d) + 1, 0);
        for (size_t z = 0; z + 1 < starts.size(); ++z) {
            starts[z] = position;
            const size_t k = (size_t(1) << d) - 1 + z;
            for (int t = 0; t < threads; ++t) {
                const int count = next[t][k];
                next[t][k] = position;
                position += count;
            }
        }
        starts.back() = position;
    }
    sorted.treeNodes.assign(total, nullptr);
    map.resize(total);
    parallelTasks(threads, threads, [&](int t) {
        for (size_t p = runStart[t]; p < runStart[t + 1]; ++p)
            for (OctNode* node : parts[p]) {
                const int i = next[t][key(node)]++;
                sorted.treeNodes[i] = node;
                map[i] = node->nodeData.nodeIndex;
                node->nodeData.nodeIndex = i;
            }
    });
}

}  // namespace

bool Octree::hasNormal(const NormalField& normalField, const OctNode* node) const {
    if (hasOwnNormal(normalField, node)) return true;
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
    const int levels = renumberCodesParallel(root, threads) + 1;
    maxDepth = levels - 1 - depthOffset;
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
    setVisibility(*this, normalField, fullDepth);

    // Closure: the 3x3x3 neighbours of the parent of every node with visible children get
    // children, which become active, so that the system's 5x5x5 stencils find their nodes. Siblings
    // share that neighbourhood: it is handled once per parent. Where those neighbours all have
    // children already nothing is made, and their flags are set on every thread; the others make
    // their nodes in pre-order, in the order one walk over the 5x5x5 neighbourhoods makes them.
    const int workers = std::max(1, threads);
    std::vector<NeighborCache> caches(static_cast<size_t>(workers));
    for (NeighborCache& cache : caches) cache.setDepth(depthOffset + maxDepth - 1);
    NeighborCache cache;
    cache.setDepth(depthOffset + maxDepth - 1);
    for (int d = maxDepth - 1; d >= 0; --d) {
        std::vector<OctNode*> parents = parentsAtDepth(root, d + depthOffset, workers);
        for (OctNode*& node : parents) node = node->parent;
        parents.erase(std::unique(parents.begin(), parents.end()), parents.end());
        std::vector<char> makesNodes(parents.size(), 0);
        parallelFor(workers, 0, int(parents.size()), [&](int k, int thread) {
            const Neighbors3& neighbors = caches[thread].refreshNeighbors(parents[k]);
            if (!neighboursHaveChildren(parents[k], neighbors)) {
                makesNodes[k] = 1;
                return;
            }
            for (int i = 0; i < 27; ++i)
                if (OctNode* n = neighbors.at(i))
                    __atomic_fetch_and(&n->nodeData.flags, uint8_t(~kHidden), __ATOMIC_RELAXED);
        });
        for (size_t k = 0; k < parents.size(); ++k) {
            if (!makesNodes[k]) continue;
            Neighbors3* neighbors = cache.createNeighbors(parents[k], nodeCounter);
            if (!neighbors) return false;
            for (int i = 0; i < 27; ++i) {
                OctNode* n = neighbors->at(i);
                if (!n) continue;
                if (!n->children && !OctNode::initChildren(n, nodeCounter)) return false;
                n->nodeData.flags &= ~kHidden;
            }
        }
    }

    sortNodes(*this, levels, map);
    updateMemoryUse();
    return true;
}

}  // namespace PELK
