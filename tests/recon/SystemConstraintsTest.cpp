#include <gtest/gtest.h>

#include <cmath>

#include "SolveFixtures.h"
#include "recon/SystemConstraints.h"

namespace {

using namespace PELK;
using namespace vantrel_test;

// Divergence of every system node's normal tested against every system node's function, over
// all pairs of depths up to `depth`: sum over k of n_k x integral of B_M dB_N/dk.
NodeVector bruteDivergence(const Octree& tree, const NormalField& normals, int depth)
{
    Integrals1D I;
    NodeVector b(size_t(tree.sortedNodes.size()), 0.0f);
    std::vector<const OctNode*> fields;
    for (const OctNode* m : sortedNodes(tree))
        if (tree.isSystemNode(m) && tree.localDepth(m) <= depth && normals.at(m)) fields.push_back(m);
    for (const OctNode* n : sortedNodes(tree)) {
        if (!tree.isSystemNode(n) || tree.localDepth(n) > depth) continue;
        int dn, on[3];
        tree.localDepthAndOffset(n, dn, on);
        double sum = 0;
        for (const OctNode* m : fields) {
            if (!supportsOverlap(tree, m, n)) continue;
            int dm, om[3];
            tree.localDepthAndOffset(m, dm, om);
            const Point3D<float>& normal = *normals.at(m);
            double v[3], dv[3];
            for (int a = 0; a < 3; ++a) {
                v[a] = I(0, 0, dm, om[a], dn, on[a]);
                dv[a] = I(0, 1, dm, om[a], dn, on[a]);
            }
            sum += normal[0] * dv[0] * v[1] * v[2] + normal[1] * v[0] * dv[1] * v[2] + normal[2] * v[0] * v[1] * dv[2];
        }
        b[n->nodeData.nodeIndex] = float(sum);
    }
    return b;
}

// valueWeight x weight x value x B_N(position) over the point data of the node's own depth.
NodeVector bruteScreening(const Octree& tree, const InterpolationInfo& info, int depth)
{
    NodeVector b(size_t(tree.sortedNodes.size()), 0.0f);
    for (const OctNode* n : sortedNodes(tree)) {
        if (!tree.isSystemNode(n) || tree.localDepth(n) > depth) continue;
        double sum = 0;
        for (const OctNode* t : sortedNodes(tree)) {
            const PointData* data = info.points.at(t);
            if (!data || tree.localDepth(t) != tree.localDepth(n) || !tree.isInCube(t)) continue;
            const Point3D<double> p(data->position[0], data->position[1], data->position[2]);
            sum += double(info.valueWeight) * data->weight * data->value * basisValue(tree, n, p);
        }
        b[n->nodeData.nodeIndex] = float(sum);
    }
    return b;
}

// On a complete depth-4 tree the restriction and prolongation chains are exact, so the
// constraints equal the brute-force sums over node pairs.
TEST(SystemConstraints, EqualBruteForceSumsOverNodePairs)
{
    PreparedTree prepared(sphereCloud(3000, 17), 4, 3);
    Octree& tree = prepared.tree();
    const auto info = prepared.interpolationInfo();
    // Tolerances relative to the whole tree's constraints; shallower depths see fewer normals.
    double divergenceScale = 0, screeningScale = 0;
    for (int depth : {4, 2, 0}) {
        NodeVector divergence = zeroNodeData(tree);
        addDivergenceConstraints(tree, DivergenceFunctor{1.0, 0.0}, *prepared.normals, divergence, depth);
        const NodeVector expectedDivergence = bruteDivergence(tree, *prepared.normals, depth);
        divergenceScale = std::max(divergenceScale, maxAbs(expectedDivergence));
        ASSERT_GT(divergenceScale, 0);
        for (size_t i = 0; i < divergence.size(); ++i)
            ASSERT_NEAR(divergence[i], expectedDivergence[i], 2e-5 * divergenceScale) << "depth " << depth << " node " << i;

        NodeVector screening = zeroNodeData(tree);
        addScreeningConstraints(tree, *info, screening, depth);
        const NodeVector expectedScreening = bruteScreening(tree, *info, depth);
        screeningScale = std::max(screeningScale, maxAbs(expectedScreening));
        ASSERT_GT(screeningScale, 0);
        for (size_t i = 0; i < screening.size(); ++i)
            ASSERT_NEAR(screening[i], expectedScreening[i], 1e-5 * screeningScale) << "depth " << depth << " node " << i;
    }
}

TEST(SystemConstraints, ScreeningDataAreMeanPositionsWithTheTargetValue)
{
    PreparedTree prepared(sphereCloud(2000, 5), 6, 2, 3);
    Octree& tree = prepared.tree();
    const auto info = makeInterpolationInfo(tree, prepared.sampled.samples, 0.5f, 1, 2.0f, 0);
    EXPECT_EQ(info->valueWeight, 2.0f);
    EXPECT_EQ(info->gradientWeight, 0.0f);
    ASSERT_FALSE(info->points.data.empty());
    double totalWeight = 0;
    for (const OctNode* n : sortedNodes(tree)) {
        const PointData* data = info->points.at(n);
        if (!data) continue;
        EXPECT_EQ(data->value, 0.5f);
        // Inside the node's cell; the weight carries the depth scaling 2^d.
        Point3D<float> start;
        float width;
        tree.startAndWidth(n, start, width);
        for (int a = 0; a < 3; ++a) {
            EXPECT_GE(data->position[a], start[a] - 1e-6f);
            EXPECT_LE(data->position[a], start[a] + width + 1e-6f);
        }
        if (tree.localDepth(n) == 0) totalWeight = data->weight;
    }
    EXPECT_FLOAT_EQ(totalWeight, float(prepared.sampled.added));  // the unit cube holds every sample

    // Samples whose leaves are hidden sit at their nearest active ancestor.
    for (const PointSample& s : prepared.sampled.samples) {
        if (Octree::isActive(s.node)) continue;
        const OctNode* a = s.node;
        while (!Octree::isActive(a)) a = a->parent;
        EXPECT_NE(info->points.at(a), nullptr);
    }

    // Doubling every sample's weight doubles the data's weights, nothing else.
    std::vector<PointSample> doubled = prepared.sampled.samples;
    for (PointSample& s : doubled) s.sample *= 2.0f;
    const auto twice = makeInterpolationInfo(tree, doubled, 0.5f, 1, 2.0f, 0);
    ASSERT_EQ(twice->points.data.size(), info->points.data.size());
    for (size_t i = 0; i < info->points.data.size(); ++i) {
        EXPECT_FLOAT_EQ(twice->points.data[i].weight, 2 * info->points.data[i].weight);
        EXPECT_EQ(twice->points.data[i].value, info->points.data[i].value);
        for (int a = 0; a < 3; ++a) EXPECT_FLOAT_EQ(twice->points.data[i].position[a], info->points.data[i].position[a]);
    }
}

}  // namespace
