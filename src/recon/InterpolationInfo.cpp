/*
 * Builds the screening data in passes. Each weighted sample is added at its nearest active node,
 * its own or an ancestor's. pushUp then adds each active node's children sums into it, so a node
 * also carries the data below it. Every entry is divided by its weight, and a last parallel pass
 * scales each weight by a power of two of the node's local depth. Each parallel iteration touches
 * only one entry.
 */
#include "recon/InterpolationInfo.h"

#include "recon/ParallelFor.h"

namespace PELK {

namespace {

// Adds the children's sums to every active node with data below it; true when the node's
// subtree holds data.
bool pushUp(SparseNodeData<PointData>& points, const OctNode* node)
{
    // Leaves and nodes with hidden children end the recursion and report data only if they hold an
    // entry themselves.
    if (!node->children || (node->nodeData.flags & TreeNodeData::HiddenChildrenFlag))
        return points.at(node) != nullptr;
    bool hasData = false;
    for (int c = 0; c < 8; ++c)
        if (pushUp(points, node->children + c)) hasData = true;
    if (hasData && Octree::isActive(node)) {
        PointData sum;
        for (int c = 0; c < 8; ++c)
            if (const PointData* child = points.at(node->children + c)) {
                sum.position += child->position;
                sum.weight += child->weight;
                sum.value += child->value;
            }
        // Samples gathered here directly stay and the children's sums are added on top.
        PointData& own = points.entry(node);
        own.position += sum.position;
        own.weight += sum.weight;
        own.value += sum.value;
    }
    return hasData;
}

}  // namespace

std::shared_ptr<InterpolationInfo> makeInterpolationInfo(const Octree& tree,
                                                         const std::vector<PointSample>& samples,
                                                         float targetValue, int adaptiveExponent,
                                                         float valueWeight, float gradientWeight)
{
    auto info = std::make_shared<InterpolationInfo>();
    SparseNodeData<PointData>& points = info->points;
    for (const PointSample& sample : samples) {
        const float w = sample.sample.weight;
        if (w == 0) continue;
        const OctNode* node = sample.node;
        while (node && !Octree::isActive(node)) node = node->parent;
        if (!node) continue;
        PointData& data = points.entry(node);
        data.position += sample.sample.data.p;
        data.weight += w;
        // Value gathers w times the target, so after the division every entry's value is the
        // target value.
        data.value += w * targetValue;
    }
    pushUp(points, tree.spaceRoot);

    parallelFor(tree.threads, 0, int(points.data.size()), [&](int i, int) {
        PointData& data = points.data[i];
        // Position becomes the summed sample p over the summed weight.
        data.position *= float(1.0 / double(data.weight));
        data.value /= data.weight;
    });

    const int L = OctNode::maxDepth(tree.root) - tree.depthOffset;
    const int a = adaptiveExponent;
    // Each node scales its own entry.
    parallelFor(tree.threads, 0, int(tree.sortedNodes.treeNodes.size()), [&](int i, int) {
        const OctNode* node = tree.sortedNodes.treeNodes[i];
        PointData* data = points.at(node);
        if (!data) return;
        // With a = 2 and L = 8: depth 8 gives m = 8 (×256), depth 4 gives m = 0, depth 3 gives m =
        // -2 (÷4). With a = 1 the weight is multiplied by 2^d.
        const int m = a * tree.localDepth(node) - L * (a - 1);
        if (m >= 0) data->weight *= float(1 << m);
        else data->weight /= float(1 << -m);
    });
    info->valueWeight = valueWeight;
    info->gradientWeight = gradientWeight;
    return info;
}

}  // namespace PELK
