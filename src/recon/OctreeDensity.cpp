#include <algorithm>
#include <cmath>

#include "recon/NeighborCache.h"
#include "recon/Octree.h"
#include "recon/ParallelFor.h"
#include "recon/SplatWeights.h"

namespace PELK {

namespace {

// 1 / (1/64 + 9/16 + 1/64): the inverse of the quadratic weights' sum of squares per axis.
constexpr double kDensityScale = 32.0 / 19.0;

using SampleSum = ProjectiveData<OrientedPoint3D<float>, float>;

// Quadratic weights per axis of the node's neighbours at p.
void nodeWeights(const Octree& tree, const OctNode* node, const Point3D<float>& p, double w[3][3]) {
    Point3D<float> start;
    float width;
    tree.startAndWidth(node, start, width);
    quadraticWeights(p, start, width, w);
}

// The summed samples at the leaf, if it holds any.
bool leafSum(const OctNode* node, const std::vector<PointSample>& samples, const std::vector<int>& sampleOfNode,
             SampleSum& sum) {
    const int index = node->nodeData.nodeIndex;
    if (index < 0 || index >= int(sampleOfNode.size()) || sampleOfNode[index] < 0) return false;
    sum = samples[sampleOfNode[index]].sample;
    return true;
}

// The summed samples below the node, children in order; reads the tree only.
SampleSum subtreeSum(const OctNode* node, const std::vector<PointSample>& samples, const std::vector<int>& sampleOfNode) {
    SampleSum sum;
    if (node->children) {
        for (int c = 0; c < 8; ++c) sum += subtreeSum(node->children + c, samples, sampleOfNode);
    } else {
        leafSum(node, samples, sampleOfNode, sum);
    }
    return sum;
}

// Splats every node's summed samples at that node, from the unit cube down to the splat depth.
// Below the splat depth nothing is splatted and no node is made (splatting makes nodes down to
// the splat depth only), so the sums of the subtrees there are taken first, in parallel.
class DensitySplatter {
public:
    DensitySplatter(Octree& tree, const std::vector<PointSample>& samples, const std::vector<int>& sampleOfNode,
                    DensityEstimate& density, float samplesPerCell)
        : tree_(tree), samples_(samples), sampleOfNode_(sampleOfNode), density_(density), samplesPerCell_(samplesPerCell) {
        cache_.setDepth(density.splatDepth + tree.depthOffset);
    }

    // The subtrees below the splat depth and their sums.
    void sumSubtrees() {
        collect(tree_.spaceRoot);
        sums_.resize(subtrees_.size());
        parallelFor(tree_.threads, 0, int(subtrees_.size()),
                    [&](int k, int) { sums_[k] = subtreeSum(subtrees_[k], samples_, sampleOfNode_); });
    }

    // The summed samples below the node; ok() turns false when memory runs out.
    SampleSum walk(OctNode* node) {
        SampleSum sum;
        const bool splatHere = tree_.localDepth(node) <= density_.splatDepth;
        if (node->children) {
            for (int c = 0; c < 8 && ok_; ++c) {
                OctNode* child = node->children + c;
                const SampleSum s = next_ < subtrees_.size() && subtrees_[next_] == child ? sums_[next_++] : walk(child);
                if (splatHere && s.weight > 0) add(node, s);
                sum += s;
            }
        } else if (leafSum(node, samples_, sampleOfNode_, sum)) {
            if (splatHere && sum.weight > 0) add(node, sum);
        }
        return sum;
    }
    bool ok() const { return ok_; }

private:
    // The children of nodes at the splat depth, in the order the walk meets them.
    void collect(OctNode* node) {
        if (!node->children) return;
        const bool last = tree_.localDepth(node) >= density_.splatDepth;
        for (int c = 0; c < 8; ++c) {
            if (last) subtrees_.push_back(node->children + c);
            else collect(node->children + c);
        }
    }

    void add(OctNode* node, const SampleSum& s) {
        if (!ok_) return;
        const Neighbors3* neighbors = cache_.createNeighbors(node, tree_.nodeCounter);
        if (!neighbors) {
            ok_ = false;
            return;
        }
        if (int(density_.indices.size()) < tree_.nodeCounter.next) density_.indices.resize(tree_.nodeCounter.next, -1);
        double w[3][3];
        nodeWeights(tree_, node, s.data.p * (1.0f / s.weight), w);
        const float scaled = (s.weight / samplesPerCell_) * float(kDensityScale);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                for (int k = 0; k < 3; ++k)
                    if (const OctNode* m = neighbors->neighbors[i][j][k])
                        density_.entry(m) += float(w[0][i] * w[1][j] * double(scaled) * w[2][k]);
    }

    Octree& tree_;
    const std::vector<PointSample>& samples_;
    const std::vector<int>& sampleOfNode_;
    DensityEstimate& density_;
    const float samplesPerCell_;
    NeighborCache cache_;
    std::vector<OctNode*> subtrees_;
    std::vector<SampleSum> sums_;
    size_t next_ = 0;
    bool ok_ = true;
};

// The deepest depth below the node, or `limit` when it is at least that.
int depthUpTo(const OctNode* node, int limit) {
    if (!node->children || limit <= 0) return 0;
    int deepest = 0;
    for (int c = 0; c < 8 && deepest < limit; ++c) deepest = std::max(deepest, 1 + depthUpTo(node->children + c, limit - 1));
    return deepest;
}

}  // namespace

std::unique_ptr<DensityEstimate> Octree::estimateDensity(const std::vector<PointSample>& samples, int splatDepth,
                                                         float samplesPerCell) {
    auto density = std::make_unique<DensityEstimate>();
    const int limit = std::max(0, splatDepth + depthOffset);
    density->splatDepth = std::max(0, std::min(splatDepth, depthUpTo(root, limit) - depthOffset));

    std::vector<int> sampleOfNode(std::max(0, nodeCounter.next), -1);
    parallelFor(threads, 0, int(samples.size()), [&](int i, int) {
        const int index = samples[i].node->nodeData.nodeIndex;
        if (samples[i].sample.weight > 0 && index >= 0 && index < int(sampleOfNode.size())) sampleOfNode[index] = i;
    });

    DensitySplatter splatter(*this, samples, sampleOfNode, *density, samplesPerCell);
    splatter.sumSubtrees();
    splatter.walk(spaceRoot);
    if (!splatter.ok()) return nullptr;
    updateMemoryUse();
    return density;
}

float Octree::densityAt(const DensityEstimate& density, OctNode* node, const Point3D<float>& p,
                        NeighborCache& cache, bool treeUnchanged) const {
    const Neighbors3& neighbors = treeUnchanged ? cache.getNeighbors(node) : cache.refreshNeighbors(node);
    double w[3][3];
    nodeWeights(*this, node, p, w);
    float sum = 0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) {
                const OctNode* m = neighbors.neighbors[i][j][k];
                if (const float* value = m ? density.at(m) : nullptr)
                    sum += float(w[2][k] * (w[0][i] * w[1][j]) * double(*value));
            }
    return sum;
}

void Octree::splatDepthAndWeight(const DensityEstimate& density, OctNode* node, const Point3D<float>& p,
                                 NeighborCache& cache, float& depth, float& weight, bool treeUnchanged) const {
    while (localDepth(node) > density.splatDepth) node = node->parent;
    float c = densityAt(density, node, p, cache, treeUnchanged);
    if (c >= 1) {
        depth = float(logf(c) / log(4.0) + localDepth(node));
    } else {
        // Too sparse here: extrapolate from the rate at which the density grows towards the root.
        float previous = c;
        while (c < 1 && node->parent) {
            node = node->parent;
            previous = c;
            c = densityAt(density, node, p, cache, treeUnchanged);
        }
        depth = logf(c) / logf(c / previous) + float(localDepth(node));
    }
    // No density anywhere above the sample leaves no rate to extrapolate from.
    if (!std::isfinite(depth)) depth = 0;
    weight = float(pow(4.0, -double(depth)));
}

}  // namespace PELK
