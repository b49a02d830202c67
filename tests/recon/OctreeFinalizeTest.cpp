#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>

#include "TreeFixtures.h"
#include "recon/Octree.h"

namespace {

using namespace PELK;
using vantrel_test::allNodes;
using vantrel_test::lookUp;
using vantrel_test::nodesByCode;
using vantrel_test::SampledTree;
using vantrel_test::sphereCloud;

// A sampled tree with its normal field, completed; keeps each node's number from before.
struct FinalizedTree : SampledTree {
    std::unique_ptr<DensityEstimate> density;
    std::unique_ptr<NormalField> normals;
    std::map<const OctNode*, int> oldNumbers;
    std::vector<int> map;

    FinalizedTree(uint32_t seed, int depth, int fullDepth, Point3D<float> center = {0.5f, 0.5f, 0.5f}, float radius = 0.3f)
        : SampledTree(sphereCloud(3000, seed, center, radius), depth) {
        density = tree.estimateDensity(samples, depth - 2, 1.5f);
        float averageWeight;
        normals = tree.setNormalField(samples, *density, averageWeight);
        for (OctNode* n : allNodes(tree.root)) oldNumbers[n] = n->nodeData.nodeIndex;
        EXPECT_TRUE(tree.finalizeTree(fullDepth, *normals, map));
    }
};

TEST(OctreeFinalize, InvariantsOnRandomClouds) {
    struct Case {
        uint32_t seed;
        int depth, fullDepth;
        Point3D<float> center;
        float radius;
    };
    const Case cases[] = {{1, 6, 3, {0.5f, 0.5f, 0.5f}, 0.3f}, {2, 7, 5, {0.3f, 0.6f, 0.5f}, 0.25f},
                          {3, 5, 7, {0.5f, 0.5f, 0.5f}, 0.45f}};
    for (const Case& c : cases) {
        FinalizedTree f(c.seed, c.depth, c.fullDepth, c.center, c.radius);
        Octree& tree = f.tree;
        SCOPED_TRACE(c.seed);
        ASSERT_EQ(tree.depthOffset, 2);
        EXPECT_EQ(tree.maxDepth, c.depth);
        EXPECT_EQ(tree.fullDepth, std::min(c.fullDepth, c.depth));
        const auto byCode = nodesByCode(tree.root);
        const SortedNodes& sorted = tree.sortedNodes;

        // Refinement: every node inside the support above the full depth has children and every
        // node down to the full depth is active.
        for (OctNode* n : allNodes(tree.root)) {
            if (!n->parent) continue;
            const int d = tree.localDepth(n);
            if (d < tree.fullDepth && (d < 0 || !tree.isOutsideSupport(n))) {
                ASSERT_NE(n->children, nullptr);
            }
            if (d <= tree.fullDepth) {
                ASSERT_TRUE(Octree::isActive(n));
            }
        }

        // Closure: the 5x5x5 neighbours of a node with visible children exist and are active.
        for (OctNode* n : allNodes(tree.root)) {
            if (!Octree::isActive(n) || !n->children || (n->nodeData.flags & TreeNodeData::HiddenChildrenFlag)) continue;
            if (tree.localDepth(n) < 0) continue;
            for (int i = -2; i <= 2; ++i)
                for (int j = -2; j <= 2; ++j)
                    for (int k = -2; k <= 2; ++k) {
                        int d, off[3];
                        n->depthAndOffset(d, off);
                        const int o[3] = {off[0] + i, off[1] + j, off[2] + k};
                        if (std::any_of(o, o + 3, [&](int v) { return v < 0 || v >= (1 << d); })) continue;
                        const OctNode* m = lookUp(byCode, n, i, j, k);
                        ASSERT_NE(m, nullptr);
                        ASSERT_TRUE(Octree::isActive(m));
                    }
        }

        // Sorted: exactly the active nodes, by depth, then z, then pre-order; numbers are positions.
        std::map<const OctNode*, int> preOrder;
        int rank = 0, active = 0;
        for (OctNode* n : allNodes(tree.root)) {
            preOrder[n] = rank++;
            if (Octree::isActive(n)) {
                ++active;
            } else {
                ASSERT_EQ(n->nodeData.nodeIndex, -1);
            }
        }
        ASSERT_EQ(sorted.size(), active);
        for (int i = 0; i < sorted.size(); ++i) {
            const OctNode* n = sorted.treeNodes[i];
            ASSERT_EQ(n->nodeData.nodeIndex, i);
            ASSERT_EQ(bool(n->nodeData.flags & TreeNodeData::InCubeFlag), tree.isInCube(n));
            ASSERT_EQ(bool(n->nodeData.flags & TreeNodeData::InSystemFlag), tree.isSystemNode(n));
            if (i == 0) continue;
            const OctNode* p = sorted.treeNodes[i - 1];
            const auto key = [&](const OctNode* x) { return std::make_tuple(x->depth(), x->offset(2), preOrder[x]); };
            ASSERT_LT(key(p), key(n));
        }

        // Slice ranges.
        ASSERT_EQ(sorted.levels, tree.maxDepth + tree.depthOffset + 1);
        EXPECT_EQ(sorted.begin(0), 0);
        EXPECT_EQ(sorted.end(sorted.levels - 1), sorted.size());
        for (int g = 0; g < sorted.levels; ++g) {
            if (g + 1 < sorted.levels) {
                EXPECT_EQ(sorted.end(g), sorted.begin(g + 1));
            }
            for (int z = 0; z < (1 << g); ++z)
                for (int i = sorted.sliceStart[g][z]; i < sorted.sliceStart[g][z + 1]; ++i) {
                    ASSERT_EQ(sorted.treeNodes[i]->depth(), g);
                    ASSERT_EQ(sorted.treeNodes[i]->offset(2), z);
                }
        }

        // The map gives every sorted node's number from before; new nodes had numbers past the old ones.
        ASSERT_EQ(int(f.map.size()), sorted.size());
        for (int i = 0; i < sorted.size(); ++i) {
            auto it = f.oldNumbers.find(sorted.treeNodes[i]);
            if (it != f.oldNumbers.end()) {
                ASSERT_EQ(f.map[i], it->second);
            } else {
                ASSERT_GE(f.map[i], int(f.oldNumbers.size()));
            }
        }
        // The normal field follows its nodes through the renumbering.
        NormalField before = *f.normals;
        std::map<const OctNode*, Point3D<float>> normalOf;
        for (auto& [node, number] : f.oldNumbers)
            if (number >= 0 && number < int(before.indices.size()) && before.indices[number] >= 0)
                normalOf[node] = before.data[before.indices[number]];
        f.normals->remapIndices(f.map);
        for (int i = 0; i < sorted.size(); ++i) {
            auto it = normalOf.find(sorted.treeNodes[i]);
            const Point3D<float>* n = f.normals->at(sorted.treeNodes[i]);
            ASSERT_EQ(n != nullptr, it != normalOf.end());
            if (n) {
                ASSERT_EQ((*n)[0], it->second[0]);
            }
        }
    }
}

TEST(OctreeFinalize, WithoutNormalsNothingBelowTheFullDepthIsActive) {
    vantrel_test::SampledTree s(sphereCloud(500, 9), 6);
    std::vector<int> map;
    ASSERT_TRUE(s.tree.finalizeTree(3, NormalField(), map));
    int deepest = -10;
    for (const OctNode* n : s.tree.sortedNodes.treeNodes) deepest = std::max(deepest, s.tree.localDepth(n));
    EXPECT_EQ(deepest, 3);
    EXPECT_EQ(s.tree.maxDepth, 6);
}

// A node deeper than the full depth is active only where its brood holds a normal (or the
// closure reaches it): normals in one corner leave the far corner coarse.
TEST(OctreeFinalize, DeepNodesFollowTheNormals) {
    vantrel_test::SampledTree s(sphereCloud(2000, 11), 6);
    NormalField normals;
    for (const PointSample& p : s.samples)
        if (p.sample.data.p[0] < 0.4f * p.sample.weight) normals.entry(p.node) = p.sample.data.n;
    std::vector<int> map;
    ASSERT_TRUE(s.tree.finalizeTree(2, normals, map));
    int deepLow = 0, deepHigh = 0;
    for (const OctNode* n : s.tree.sortedNodes.treeNodes) {
        if (s.tree.localDepth(n) != 6) continue;
        Point3D<float> start;
        float width;
        s.tree.startAndWidth(n, start, width);
        (start[0] < 0.5f ? deepLow : deepHigh)++;
    }
    EXPECT_GT(deepLow, 100);
    EXPECT_EQ(deepHigh, 0);
}

// The completed tree, its sorting and the renumbering map are the same on any thread count: every
// node's code, number and flags in pre-order, the slice starts, the map and the node count. Two
// clouds: one around the centre, one against a face of the unit cube.
TEST(OctreeFinalize, SameTreeOnAnyThreadCount) {
    struct Finished {
        std::vector<std::array<int64_t, 3>> nodes;  // code, number, flags
        std::vector<std::vector<int>> sliceStart;
        std::vector<int> map;
        int counted = 0;
    };
    const auto finish = [](const std::vector<OrientedColorPoint>& cloud, int threads) {
        SampledTree s(cloud, 8, threads);
        const auto density = s.tree.estimateDensity(s.samples, 6, 1.5f);
        float average;
        const auto normals = s.tree.setNormalField(s.samples, *density, average);
        Finished f;
        EXPECT_TRUE(s.tree.finalizeTree(4, *normals, f.map));
        for (const OctNode* n : allNodes(s.tree.root))
            f.nodes.push_back({int64_t(n->code), n->nodeData.nodeIndex, n->nodeData.flags});
        f.sliceStart = s.tree.sortedNodes.sliceStart;
        for (size_t i = 0; i < s.tree.sortedNodes.treeNodes.size(); ++i)
            EXPECT_EQ(s.tree.sortedNodes.treeNodes[i]->nodeData.nodeIndex, int(i));
        f.counted = s.tree.nodeCounter.next;
        return f;
    };
    const std::vector<OrientedColorPoint> clouds[] = {sphereCloud(30000, 21),
                                                      sphereCloud(30000, 22, {0.2f, 0.5f, 0.5f}, 0.25f)};
    for (const auto& cloud : clouds) {
        const Finished one = finish(cloud, 1);
        ASSERT_GT(one.map.size(), 10000u);
        for (int threads : {3, 8}) {
            SCOPED_TRACE(threads);
            const Finished many = finish(cloud, threads);
            EXPECT_EQ(many.counted, one.counted);
            EXPECT_EQ(many.map, one.map);
            EXPECT_EQ(many.sliceStart, one.sliceStart);
            EXPECT_TRUE(many.nodes == one.nodes);
        }
    }
}

}  // namespace
