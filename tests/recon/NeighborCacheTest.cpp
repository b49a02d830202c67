/*
 * Checks NeighborCache windows against a brute-force lookup by code on random trees built below a
 * fresh root brood. RandomTree grows the tree and gives a node order that mixes tree order with
 * jumps; expectWindow compares every entry of a W-wide window with the fixture lookup at the
 * matching offset. The first test covers the read-only lookups and child windows, the second the
 * creating variants and the numbering of new nodes, and the last shows that a stale null entry is
 * rebuilt only by refreshing or creating.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "TreeFixtures.h"
#include "recon/NeighborCache.h"
#include "recon/Octree.h"

namespace {

using namespace PELK;
using vantrel_test::allNodes;
using vantrel_test::lookUp;
using vantrel_test::nodesByCode;

// A random tree below a fresh root brood: each node splits with probability 1/2 down to `depth`.
struct RandomTree {
    NodeCounter counter;
    OctNode* root = nullptr;

    RandomTree(uint32_t seed, int depth) {
        root = OctNode::allocateBrood(counter);
        std::mt19937 rng(seed);
        std::function<void(OctNode*, int)> grow = [&](OctNode* n, int left) {
            // The root always splits while depth remains, so every tree has at least the eight
            // depth-1 nodes; below that, a node stops when rng() is odd.
            if (left == 0 || (n != root && rng() % 2)) return;
            OctNode::initChildren(n, counter);
            for (int c = 0; c < 8; ++c) grow(n->children + c, left - 1);
        };
        grow(root, depth);
    }
    ~RandomTree() { OctNode::deleteBrood(root, counter); }
    // The nodes in an order that jumps around, so caches are both reused and rebuilt.
    std::vector<OctNode*> shuffledNodes(uint32_t seed) {
        std::vector<OctNode*> nodes = allNodes(root);
        std::mt19937 rng(seed);
        // Tree order in the first half reuses cached windows of shared ancestors; the shuffled
        // second half forces rebuilds.
        std::shuffle(nodes.begin() + nodes.size() / 2, nodes.end(), rng);  // first half in tree order
        return nodes;
    }
};

// Entry [i][j][k] is compared with the node's relative offset (i + first, j + first, k + first);
// for W = 3 and first = -1, entry [1][1][1] is offset (0, 0, 0).
template <int W>
void expectWindow(const Neighbors<W>& got, const std::unordered_map<uint64_t, OctNode*>& byCode, const OctNode* node,
                  int first) {
    for (int i = 0; i < W; ++i)
        for (int j = 0; j < W; ++j)
            for (int k = 0; k < W; ++k)
                ASSERT_EQ(got.neighbors[i][j][k], lookUp(byCode, node, i + first, j + first, k + first))
                    << "depth " << node->depth() << " entry " << i << j << k;
}

TEST(NeighborCache, LookupVariantsEqualBruteForceOnRandomTrees) {
    for (uint32_t seed : {1u, 2u, 3u}) {
        RandomTree t(seed, 6);
        const auto byCode = nodesByCode(t.root);
        // One cache per variant, so each variant's cached state comes only from its own calls.
        NeighborCache cache3, cache2, cacheRefresh, cache5, cacheFixed;
        cache3.setDepth(6);
        cacheRefresh.setDepth(6);
        cache5.setDepth(6);
        cacheFixed.setDepth(6);
        cache2.setDepth2(6);
        for (OctNode* node : t.shuffledNodes(seed)) {
            expectWindow(cache3.getNeighbors(node), byCode, node, -1);
            expectWindow(cacheRefresh.refreshNeighbors(node), byCode, node, -1);
            expectWindow(cache2.getNeighbors2(node), byCode, node, 0);
            expectWindow(cache5.getNeighbors5(node), byCode, node, -2);
            expectWindow(cacheFixed.getFixedNeighbors5(node), byCode, node, -2);
            expectWindow(cacheFixed.getFixedNeighbors5(node), byCode, node, -2);  // reused
            // Children's neighbourhoods from the node's cached one.
            const int d = node->depth();
            // Makes cache3's cached window at depth d the node's own before getChildNeighbors
            // derives the children's windows from it.
            cache3.getNeighbors(node);
            for (int c = 0; c < 8 && node->children; ++c) {
                Neighbors3 childNeighbors;
                ASSERT_TRUE(cache3.getChildNeighbors(c, d, childNeighbors));
                expectWindow(childNeighbors, byCode, node->children + c, -1);
            }
            // An ASSERT inside expectWindow only leaves the helper, so the test stops here on the
            // first fatal failure.
            if (HasFatalFailure()) return;
        }
        NeighborCache empty;
        empty.setDepth(3);
        Neighbors3 unused;
        // A cache that has cached nothing gives no child window.
        EXPECT_FALSE(empty.getChildNeighbors(0, 2, unused));
    }
}

// The creating variants fill every window position inside the root's cube and leave the tree
// consistent: the result equals a brute-force lookup in the grown tree.
TEST(NeighborCache, CreatingVariantsEqualBruteForceOnRandomTrees) {
    for (uint32_t seed : {4u, 5u}) {
        for (int width : {2, 3, 5}) {
            RandomTree t(seed, 5);
            NeighborCache cache;
            if (width == 2) cache.setDepth2(6);
            else cache.setDepth(6);
            std::vector<OctNode*> nodes = t.shuffledNodes(seed + width);
            // Capped because check rebuilds the code map for every node.
            nodes.resize(std::min<size_t>(nodes.size(), 300));
            for (OctNode* node : nodes) {
                const int before = t.counter.next;
                const auto check = [&](const auto& window, int first) {
                    const auto byCode = nodesByCode(t.root);
                    expectWindow(window, byCode, node, first);
                    const int res = 1 << node->depth();
                    int d, off[3];
                    node->depthAndOffset(d, off);
                    // W comes from the window's array extent, so one lambda serves the 2-, 3- and
                    // 5-wide results.
                    constexpr int W = sizeof(window.neighbors) / sizeof(window.neighbors[0]);
                    for (int i = 0; i < W; ++i)
                        for (int j = 0; j < W; ++j)
                            for (int k = 0; k < W; ++k) {
                                const int o[3] = {off[0] + i + first, off[1] + j + first, off[2] + k + first};
                                // Example: at depth 2 res is 4, so a node at offset 0 with first
                                // -1 has x offset -1 outside the root and expects null there.
                                const bool inRoot = std::all_of(o, o + 3, [&](int v) { return v >= 0 && v < res; });
                                EXPECT_EQ(window.neighbors[i][j][k] != nullptr, inRoot);
                            }
                };
                if (width == 2) check(*cache.createNeighbors2(node, t.counter), 0);
                if (width == 3) check(*cache.createNeighbors(node, t.counter), -1);
                if (width == 5) check(*cache.createNeighbors5(node, t.counter), -2);
                if (HasFailure()) return;
                // New nodes are numbered from the tree's counter, with no gaps.
                std::vector<int> numbers;
                for (OctNode* n : allNodes(t.root)) numbers.push_back(n->nodeData.nodeIndex);
                std::sort(numbers.begin(), numbers.end());
                // The numbers span the node count plus seven: the root brood's other seven nodes
                // hold numbers that allNodes does not list.
                ASSERT_EQ(numbers.back() - numbers.front() + 1, int(numbers.size()) + 7);  // root siblings aside
                ASSERT_GE(t.counter.next, before);
            }
        }
    }
}

TEST(NeighborCache, OnlyRefreshingAndCreatingVariantsRebuildANullEntry) {
    NodeCounter counter;
    OctNode* root = OctNode::allocateBrood(counter);
    ASSERT_TRUE(OctNode::initChildren(root, counter));
    ASSERT_TRUE(OctNode::initChildren(root->children, counter));
    OctNode* node = root->children[0].children + 3;  // depth 2, offsets (1, 1, 0)
    NeighborCache cache;
    cache.setDepth(3);
    // Index [2][1][1] with first -1 is offset (+1, 0, 0), i.e. (2, 1, 0), whose depth-1 parent has
    // no children yet.
    EXPECT_EQ(cache.getNeighbors(node).neighbors[2][1][1], nullptr);  // (2, 1, 0) is not there yet
    ASSERT_TRUE(OctNode::initChildren(root->children + 1, counter));
    EXPECT_EQ(cache.getNeighbors(node).neighbors[2][1][1], nullptr);  // reused while the centre matches
    // Refreshing rebuilds the window and finds the new child of root->children[1].
    EXPECT_EQ(cache.refreshNeighbors(node).neighbors[2][1][1], root->children[1].children + 2);
    // Creating gives (0, 1, 0) at depth 1 the children that hold (1, 2, 0).
    const Neighbors3* created = cache.createNeighbors(node, counter);
    ASSERT_NE(created, nullptr);
    EXPECT_NE(created->neighbors[1][2][1], nullptr);
    // Index [1][2][1] is offset (0, +1, 0), i.e. (1, 2, 0), whose depth-1 parent (0, 1, 0) is
    // root->children[2].
    EXPECT_EQ(created->neighbors[1][2][1]->parent, root->children + 2);
    OctNode::deleteBrood(root, counter);
    // A zero brood count shows deleteBrood also released the broods created by createNeighbors.
    EXPECT_EQ(counter.broods, 0);
}

}  // namespace
