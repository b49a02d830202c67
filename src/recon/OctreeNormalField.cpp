#include <algorithm>
#include <cmath>
#include <cstdio>

#include "recon/NeighborCache.h"
#include "recon/Octree.h"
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

// Splats sample normals, each at a depth chosen from the density around it.
class NormalSplatter {
public:
    NormalSplatter(Octree& tree, const DensityEstimate& density, NormalField& field)
        : tree_(tree), density_(density), field_(field) {
        const int depth = OctNode::maxDepth(tree.root);
        densityCache_.setDepth(depth);
        normalCache_.setDepth(depth);
        maxDepth_ = depth - tree.depthOffset;
    }

    // Splats n at p; returns the sample's weight, or a negative value when memory runs out.
    float splat(const Point3D<float>& p, const Point3D<float>& n) {
        OctNode* node = tree_.spaceRoot;
        while (tree_.localDepth(node) < density_.splatDepth && node->children &&
               !(node->nodeData.flags & TreeNodeData::HiddenChildrenFlag))
            node = childTowards(tree_, node, p);

        float depth, weight;
        tree_.splatDepthAndWeight(density_, node, p, densityCache_, depth, weight);
        depth = std::max(0.0f, std::min(depth, float(maxDepth_)));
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
            if (!node->children && !OctNode::initChildren(node, tree_.nodeCounter)) return -1;
            node = childTowards(tree_, node, p);
        }
        if (!splatAt(node, p, n, weight, t)) return -1;
        if (std::fabs(1 - t) > 1e-6 && !splatAt(node->parent, p, n, weight, 1 - t)) return -1;
        return weight;
    }

private:
    bool splatAt(OctNode* node, const Point3D<float>& p, const Point3D<float>& n, float weight, float fraction) {
        const double volume = std::pow(1.0 / double(1 << tree_.localDepth(node)), 3);
        const float inverseVolume = 1.0f / float(volume);
        Point3D<float> value;
        for (int a = 0; a < 3; ++a) value[a] = weight * n[a] * inverseVolume * fraction;

        const Neighbors3* neighbors = normalCache_.createNeighbors(node, tree_.nodeCounter);
        if (!neighbors) return false;
        Point3D<float> start;
        float width;
        tree_.startAndWidth(node, start, width);
        double w[3][3];
        quadraticWeights(p, start, width, w);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                for (int k = 0; k < 3; ++k) {
                    OctNode* m = neighbors->neighbors[i][j][k];
                    if (Octree::isActive(m)) field_.entry(m) += value * float(w[0][i] * w[1][j] * w[2][k]);
                }
        return true;
    }

    Octree& tree_;
    const DensityEstimate& density_;
    NormalField& field_;
    NeighborCache densityCache_;
    NeighborCache normalCache_;
    int maxDepth_ = 0;
};

}  // namespace

std::unique_ptr<NormalField> Octree::setNormalField(const std::vector<PointSample>& samples,
                                                    const DensityEstimate& density, float& averageSampleWeight) {
    auto field = std::make_unique<NormalField>();
    NormalSplatter splatter(*this, density, *field);
    averageSampleWeight = 0;
    float totalWeight = 0;
    for (const PointSample& s : samples) {
        const float w = s.sample.weight;
        if (!(w > 0)) continue;
        const Point3D<float> p = s.sample.data.p * (1.0f / w);
        totalWeight += w;
        if (!insideUnitCube(p)) {
            errors().warning("Octree:setNormalField: Point sample is out of bounds");
            continue;
        }
        const float weight = splatter.splat(p, s.sample.data.n);
        if (weight < 0) return nullptr;
        averageSampleWeight += weight;
    }
    averageSampleWeight /= totalWeight;
    updateMemoryUse();
    return field;
}

}  // namespace PELK
