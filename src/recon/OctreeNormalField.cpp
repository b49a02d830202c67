#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "recon/NeighborCache.h"
#include "recon/Octree.h"
#include "recon/OwnedSums.h"
#include "recon/ParallelFor.h"
#include "recon/SplatWeights.h"

namespace PELK {

namespace {

// Child of the node on p's side of its centre planes (a point on a plane goes to the lower child,
// as when the samples were collected).
OctNode* childTowards(const Octree& tree, OctNode* node, const Point3D<float>& p) {
    Point3D<float> center;
    float width;
    tree.centerAndWidth(node, center, width);
    int c = 0;
    for (int a = 0; a < 3; ++a) c |= int(p[a] > center[a]) << a;
    return node->children + c;
}

// Whether the descent towards a sample goes on below the node.
bool descendsBelow(const Octree& tree, const OctNode* node, int splatDepth) {
    return tree.localDepth(node) < splatDepth && node->children &&
           !(node->nodeData.flags & TreeNodeData::HiddenChildrenFlag);
}

// The node at relative offset r (each -1, 0 or 1) of the node's depth, found through the lowest
// common ancestor; null when there is none.
OctNode* neighborAt(OctNode* node, int rx, int ry, int rz) {
    if (!(rx | ry | rz)) return node;
    if (!node->parent) return nullptr;
    const int c = node->childIndex();
    const int x = (c & 1) + rx, y = ((c >> 1) & 1) + ry, z = ((c >> 2) & 1) + rz;
    // floor(v / 2) for v in -1 .. 2.
    const auto up = [](int v) { return v < 0 ? -1 : v >> 1; };
    OctNode* p = neighborAt(node->parent, up(x), up(y), up(z));
    if (!p || !p->children) return nullptr;
    return p->children + ((x & 1) | (y & 1) << 1 | (z & 1) << 2);
}

// The node's 3x3x3 neighbourhood, each neighbour found through the lowest common ancestor.
void neighborsOf(OctNode* node, Neighbors3& out) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) out.neighbors[i][j][k] = neighborAt(node, i - 1, j - 1, k - 1);
}

// The 3x3x3 neighbourhood of the child `c` of the node whose neighbourhood is `parent`.
void childNeighbors(int c, const Neighbors3& parent, Neighbors3& out) {
    int slot[3][3], bit[3][3];
    for (int a = 0; a < 3; ++a)
        for (int r = 0; r < 3; ++r) {
            const int x = ((c >> a) & 1) + r - 1;
            slot[a][r] = (x < 0 ? -1 : x >> 1) + 1;
            bit[a][r] = (x & 1) << a;
        }
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) {
                const OctNode* p = parent.neighbors[slot[0][i]][slot[1][j]][slot[2][k]];
                out.neighbors[i][j][k] = p && p->children ? p->children + (bit[0][i] | bit[1][j] | bit[2][k]) : nullptr;
            }
}

// The deepest depth below the node, and whether any node below it hides its children.
int depthAndHiding(const OctNode* node, bool& hiding) {
    hiding = hiding || (node->nodeData.flags & TreeNodeData::HiddenChildrenFlag);
    if (!node->children) return 0;
    int deepest = 0;
    for (int c = 0; c < 8; ++c) deepest = std::max(deepest, depthAndHiding(node->children + c, hiding));
    return deepest + 1;
}

// depthAndHiding of the tree, its subtrees below global depth 3 walked in parallel.
int treeDepthAndHiding(const OctNode* root, int threads, bool& hiding) {
    constexpr int kSplitDepth = 3;
    std::vector<const OctNode*> subtrees;
    int top = 0;
    const auto collect = [&](const OctNode* node, int depth, auto&& self) -> void {
        hiding = hiding || (node->nodeData.flags & TreeNodeData::HiddenChildrenFlag);
        top = std::max(top, depth);
        if (!node->children) return;
        for (int c = 0; c < 8; ++c) {
            if (depth + 1 == kSplitDepth) subtrees.push_back(node->children + c);
            else self(node->children + c, depth + 1, self);
        }
    };
    collect(root, 0, collect);
    std::vector<int> depths(subtrees.size());
    std::vector<uint8_t> hidings(subtrees.size(), 0);
    parallelChunks(threads, int(subtrees.size()), [&](int k, int) {
        bool h = false;
        depths[k] = kSplitDepth + depthAndHiding(subtrees[k], h);
        hidings[k] = h;
    });
    for (size_t k = 0; k < subtrees.size(); ++k) {
        top = std::max(top, depths[k]);
        hiding = hiding || hidings[k];
    }
    return top;
}

// The sample's mean position, or false when it has no weight.
bool samplePosition(const PointSample& s, Point3D<float>& p) {
    const float w = s.sample.weight;
    if (!(w > 0)) return false;
    p = s.sample.data.p * (1.0f / w);
    return true;
}

// One sample's splat: first where the descent ends and the depth and weight the density gives
// there; once placed, the node it splats at (null for none) with its share t, the rest going to
// the node's parent.
struct Splat {
    OctNode* node = nullptr;
    float depth = 0;
    float weight = 0;
};

// The values one sample adds to its splat nodes' neighbours, in order.
struct SampleValues {
    static constexpr int kMost = 2 * 27;
    int count = 0;
    OctNode* nodes[kMost];
    Point3D<float> values[kMost];
    void add(OctNode* node, const Point3D<float>& value) {
        nodes[count] = node;
        values[count++] = value;
    }
};

// The sample normals splatted at depths chosen from the density around them, in four passes with
// the bits of splatting one sample after the other:
// - descent and density lookups, in parallel: they only read nodes that existed when the density
//   was made (nodes made since carry no density);
// - in sample order, the nodes: a descent that ended at a leaf above the splat depth goes on
//   through nodes that earlier splats made, and the splat node and its neighbours are made;
// - in parallel over disjoint sets of nodes, the values the samples add to them, found on the
//   finished tree (a made neighbourhood already holds every neighbour there will be) and summed in
//   sample order;
// - the entries numbered in the order of their first value.
class NormalSplatter {
public:
    NormalSplatter(Octree& tree, const DensityEstimate& density)
        : tree_(tree), density_(density), treeDepth_(treeDepthAndHiding(tree.root, tree.threads, hiding_)) {
        densityCache_.setDepth(treeDepth_);
        normalCache_.setDepth(treeDepth_);
        maxDepth_ = treeDepth_ - tree.depthOffset;
        for (int d = 0; d <= std::max(0, maxDepth_); ++d)
            inverseVolume_.push_back(1.0f / float(std::pow(1.0 / double(1 << d), 3)));
    }

    int treeDepth() const { return treeDepth_; }

    // Pass 1: descends towards p and looks up the density; reads the tree only.
    void start(const Point3D<float>& p, NeighborCache& cache, Splat& s) const {
        OctNode* node = tree_.spaceRoot;
        while (descendsBelow(tree_, node, density_.splatDepth)) node = childTowards(tree_, node, p);
        s.node = node;
        tree_.splatDepthAndWeight(density_, node, p, cache, s.depth, s.weight, true);
    }

    // Pass 2: makes the nodes of the splat at p and turns `s` into its node and share; false when
    // memory runs out.
    bool place(const Point3D<float>& p, Splat& s) {
        if (descendsBelow(tree_, s.node, density_.splatDepth)) {
            OctNode* node = s.node;
            while (descendsBelow(tree_, node, density_.splatDepth)) node = childTowards(tree_, node, p);
            s.node = node;
            tree_.splatDepthAndWeight(density_, node, p, densityCache_, s.depth, s.weight);
        }
        OctNode* node = s.node;
        const float depth = std::max(0.0f, std::min(s.depth, float(maxDepth_)));
        int o = int(std::ceil(depth));
        float t;
        if (o <= 0) {
            o = 0;
            t = 1;
        } else if (o > maxDepth_) {
            o = maxDepth_;
            t = 1;
        } else {
            t = 1 - (float(o) - depth);
        }

        while (o < tree_.localDepth(node)) node = node->parent;
        while (tree_.localDepth(node) < o) {
            if (!node->children && !OctNode::initChildren(node, tree_.nodeCounter)) return false;
            node = childTowards(tree_, node, p);
        }
        // Making the node's neighbours makes its ancestors' too, so the parent's share needs none.
        if (!made(node)) {
            // Above the lowest ancestor whose neighbours were made, nothing is left to make: the
            // cache starts from that ancestor's neighbours instead of rebuilding them from the root.
            OctNode* made = node->parent;
            while (made && !this->made(made)) made = made->parent;
            if (made) {
                Neighbors3 window;
                neighborsOf(made, window);
                normalCache_.setNeighbors(window);
            }
            if (!normalCache_.createNeighbors(node, tree_.nodeCounter)) return false;
            markMade(node);
        }
        s.node = node;
        s.depth = t;
        return true;
    }

    // Pass 3: the values the placed splat adds, in the order the entries get them; reads the tree
    // only.
    void values(const Point3D<float>& p, const Point3D<float>& n, const Splat& s, SampleValues& out) const {
        out.count = 0;
        const float t = s.depth;
        Neighbors3 parent, node;
        neighborsOf(s.node->parent, parent);
        childNeighbors(s.node->childIndex(), parent, node);
        splatAt(s.node, node, p, n, s.weight, t, out);
        if (std::fabs(1 - t) > 1e-6) splatAt(s.node->parent, parent, p, n, s.weight, 1 - t, out);
    }

private:
    bool isActive(const OctNode* node) const {
        return hiding_ ? Octree::isActive(node) : node && node->parent;
    }

    void splatAt(const OctNode* node, const Neighbors3& neighbors, const Point3D<float>& p, const Point3D<float>& n,
                 float weight, float fraction, SampleValues& out) const {
        const float inverseVolume = inverseVolume_[tree_.localDepth(node)];
        Point3D<float> value;
        for (int a = 0; a < 3; ++a) value[a] = weight * n[a] * inverseVolume * fraction;

        Point3D<float> start;
        float width;
        tree_.startAndWidth(node, start, width);
        double w[3][3];
        quadraticWeights(p, start, width, w);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                const double wij = w[0][i] * w[1][j];
                for (int k = 0; k < 3; ++k) {
                    OctNode* m = neighbors.neighbors[i][j][k];
                    if (isActive(m)) out.add(m, value * float(wij * w[2][k]));
                }
            }
    }

public:
    // Asks for the memory that placing the splat will read first (the node itself fetched before).
    void prefetch(const Splat& s) const {
        const OctNode* node = s.node;
        if (!node) return;
        __builtin_prefetch(node->children);
        __builtin_prefetch(node->parent);
        const int i = node->nodeData.nodeIndex;
        if (i >= 0 && i < int(made_.size())) __builtin_prefetch(&made_[i]);
    }

private:
    // Whether createNeighbors ran on the node (then it ran on every ancestor too).
    bool made(const OctNode* node) const {
        const int i = node->nodeData.nodeIndex;
        return i >= 0 && i < int(made_.size()) && made_[i];
    }
    void markMade(const OctNode* node) {
        made_.resize(std::max(made_.size(), size_t(std::max(0, tree_.nodeCounter.next))), 0);
        for (; node && !made(node); node = node->parent)
            if (node->nodeData.nodeIndex >= 0) made_[node->nodeData.nodeIndex] = 1;
    }

    Octree& tree_;
    const DensityEstimate& density_;
    // Some node hides its children (set before treeDepth_).
    bool hiding_ = false;
    const int treeDepth_;
    NeighborCache densityCache_;
    NeighborCache normalCache_;
    int maxDepth_ = 0;
    // 1 / volume of a node per local depth.
    std::vector<float> inverseVolume_;
    // Per node number: createNeighbors ran on it.
    std::vector<uint8_t> made_;
};

// How many samples ahead the placing loop fetches nodes.
constexpr int kPrefetchAhead = 8;

}  // namespace

std::unique_ptr<NormalField> Octree::setNormalField(const std::vector<PointSample>& samples,
                                                    const DensityEstimate& density, float& averageSampleWeight) {
    auto field = std::make_unique<NormalField>();
    NormalSplatter splatter(*this, density);
    const int count = int(samples.size());
    const int workers = std::max(1, threads);
    std::vector<NeighborCache> caches(workers);
    for (NeighborCache& cache : caches) cache.setDepth(splatter.treeDepth());

    // The lookups go through the samples in tree order, so that each thread's cache keeps the
    // neighbourhoods that the next sample needs.
    std::vector<int> inTreeOrder(samples.size());
    for (int i = 0; i < count; ++i) inTreeOrder[i] = i;
    std::sort(inTreeOrder.begin(), inTreeOrder.end(), [&samples](int a, int b) {
        return samples[a].node->nodeData.nodeIndex < samples[b].node->nodeData.nodeIndex;
    });
    std::vector<Splat> splats(samples.size());
    parallelFor(threads, 0, count, [&](int k, int thread) {
        const int i = inTreeOrder[k];
        Point3D<float> p;
        if (samplePosition(samples[i], p) && insideUnitCube(p)) splatter.start(p, caches[thread], splats[i]);
    });
    std::vector<int>().swap(inTreeOrder);

    // One thread adds each sample's values as soon as its nodes are made.
    const bool atOnce = workers == 1;
    SampleValues sampleValues;
    averageSampleWeight = 0;
    float totalWeight = 0;
    for (int i = 0; i < count; ++i) {
        // The loop waits on memory: the nodes of the samples ahead are fetched meanwhile.
        if (i + 2 * kPrefetchAhead < count) __builtin_prefetch(splats[i + 2 * kPrefetchAhead].node);
        if (i + kPrefetchAhead < count) splatter.prefetch(splats[i + kPrefetchAhead]);
        Point3D<float> p;
        if (!samplePosition(samples[i], p)) continue;
        totalWeight += samples[i].sample.weight;
        if (!insideUnitCube(p)) {
            errors().warning("Octree:setNormalField: Point sample is out of bounds");
            splats[i].node = nullptr;
            continue;
        }
        if (!splatter.place(p, splats[i])) return nullptr;
        averageSampleWeight += splats[i].weight;
        if (atOnce) {
            splatter.values(p, samples[i].sample.data.n, splats[i], sampleValues);
            for (int v = 0; v < sampleValues.count; ++v) field->entry(sampleValues.nodes[v]) += sampleValues.values[v];
        }
    }
    averageSampleWeight /= totalWeight;
    std::vector<NeighborCache>().swap(caches);
    if (atOnce) {
        updateMemoryUse();
        return field;
    }

    // The entries are split among the threads by slabs along x, each with about as many splats;
    // a thread goes through the samples whose splat neighbourhoods reach into its slab.
    const XSlabs slabs(workers, splatter.treeDepth(), [&] {
        std::vector<int64_t> xs;
        for (const Splat& s : splats)
            if (s.node) xs.push_back(int64_t(s.node->offset(0)) << (splatter.treeDepth() - s.node->depth()));
        return xs;
    }());
    std::vector<int> entryOfNode(size_t(std::max(0, nodeCounter.next)), -1);
    std::vector<OwnedSums<Point3D<float>>> owned(workers);
    parallelTasks(workers, workers, [&](int thread) {
        OwnedSums<Point3D<float>>& mine = owned[thread];
        SampleValues values;
        for (int i = 0; i < count; ++i) {
            const Splat& s = splats[i];
            if (!s.node) continue;
            // The parent's neighbourhood holds the node's.
            const OctNode* widest = s.node->parent && std::fabs(1 - s.depth) > 1e-6 ? s.node->parent : s.node;
            const int64_t x = slabs.lowerX(widest), w = slabs.width(widest);
            if (!slabs.meets(thread, x - w, x + w + 1)) continue;
            Point3D<float> p;
            samplePosition(samples[i], p);
            splatter.values(p, samples[i].sample.data.n, s, values);
            for (int v = 0; v < values.count; ++v)
                if (slabs.owner(values.nodes[v]) == thread)
                    mine.add(entryOfNode, values.nodes[v]->nodeData.nodeIndex, values.values[v],
                             int64_t(i) * SampleValues::kMost + v);
        }
    });
    mergeOwnedSums(owned, 0, *field);
    updateMemoryUse();
    return field;
}

}  // namespace PELK
