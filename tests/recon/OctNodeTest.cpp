/*
 * Exercises the packed node code of OctNode, brood allocation and numbering, pre-order walks
 * through allNodes, child choice for a point, and Octree's local depth, offset and inset
 * arithmetic before and after finalizeTree adds a level above the unit cube. The offset fields are
 * 19 bits wide and start at bits 5, 24 and 43, which leaves the five bits below for depths up to
 * 31. Every brood is released through deleteBrood, and counter.broods must return to zero.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "TreeFixtures.h"
#include "recon/Octree.h"

namespace {

using namespace PELK;
using vantrel_test::allNodes;

// Each offset is pushed to its 19-bit limit next to a zero neighbour, so a field spilling into the
// next one changes a decoded value. Depth 31 checks that the depth bits hold values past
// kMaxDepth.
TEST(OctNode, CodeRoundTripsDepthAndOffsetsAtTheLimits) {
    const int maxOff = int(OctNode::kOffsetMask);
    const int cases[][4] = {{0, 0, 0, 0},           {1, 1, 0, 1},           {19, maxOff, 0, maxOff},
                            {19, 0, maxOff, 0},     {31, maxOff, maxOff, maxOff}, {7, 100, 27, 64}};
    for (const auto& c : cases) {
        OctNode node;
        node.code = OctNode::encode(c[0], c[1], c[2], c[3]);
        int d, off[3];
        node.depthAndOffset(d, off);
        EXPECT_EQ(d, c[0]);
        EXPECT_EQ(off[0], c[1]);
        EXPECT_EQ(off[1], c[2]);
        EXPECT_EQ(off[2], c[3]);
    }
    // The shifts are 19 apart (5 + 19 = 24, 24 + 19 = 43), so the z field ends at bit 61.
    EXPECT_EQ(OctNode::kOffsetShift[0], 5);
    EXPECT_EQ(OctNode::kOffsetShift[1], 24);
    EXPECT_EQ(OctNode::kOffsetShift[2], 43);
    // The deepest global depth keeps every offset inside 19 bits.
    EXPECT_EQ((1 << OctNode::kMaxDepth) - 1, maxOff);
}

TEST(OctNode, BroodsAreNumberedXOutermostAndChildrenGetTheirCodes) {
    NodeCounter counter;
    counter.next = 10;
    OctNode* brood = OctNode::allocateBrood(counter);
    ASSERT_NE(brood, nullptr);
    // Numbers rise with z innermost and x outermost: brood[0] gets 10, brood[4] (z = 1) gets 11,
    // brood[2] (y = 1) gets 12, and brood[1] (x = 1) gets 14.
    const int order[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(brood[order[i]].nodeData.nodeIndex, 10 + i);
    for (int c = 0; c < 8; ++c) {
        EXPECT_EQ(brood[c].depth(), 0);
        EXPECT_EQ(brood[c].childIndex(), c);
        EXPECT_EQ(brood[c].parent, nullptr);
    }
    // Child index bits are x in bit 0, y in bit 1 and z in bit 2, so 5 = 0b101 gives (1, 0, 1).
    OctNode* node = brood + 5;  // offsets (1, 0, 1)
    ASSERT_TRUE(OctNode::initChildren(node, counter));
    ASSERT_TRUE(OctNode::initChildren(node->children + 6, counter));
    const OctNode* grandchild = node->children[6].children + 3;  // bits (1, 1, 0) below (0, 1, 1)
    int d, off[3];
    grandchild->depthAndOffset(d, off);
    EXPECT_EQ(d, 2);
    // Each level doubles the parent offset and adds the child bit: x = 2 * (2 * 1 + 0) + 1 = 5.
    EXPECT_EQ(off[0], 2 * (2 * 1 + 0) + 1);
    EXPECT_EQ(off[1], 2 * (2 * 0 + 1) + 1);
    EXPECT_EQ(off[2], 2 * (2 * 1 + 1) + 0);
    EXPECT_EQ(grandchild->childIndex(), 3);
    EXPECT_EQ(grandchild->parent, node->children + 6);
    // Three broods of eight numbered from 10: 10 + 24 = 34.
    EXPECT_EQ(counter.next, 34);
    // maxDepth measures only the given node's subtree, so brood[0], which is unsplit, gives 0 even
    // though its sibling has two levels below.
    EXPECT_EQ(OctNode::maxDepth(brood), 0);
    EXPECT_EQ(OctNode::maxDepth(node), 2);
    EXPECT_EQ(counter.broods, 3);
    // Deleting the root brood also releases the two broods below it.
    OctNode::deleteBrood(brood, counter);
    EXPECT_EQ(counter.broods, 0);
}

TEST(OctNode, NextNodeVisitsEveryNodeOnceInPreOrder) {
    NodeCounter counter;
    OctNode* brood = OctNode::allocateBrood(counter);
    std::mt19937 rng(7);
    std::function<void(OctNode*, int)> grow = [&](OctNode* n, int depth) {
        // Only brood[0] is grown, and it is always split. Deeper nodes stop with probability one
        // in three, and the fixed seed keeps the tree the same on every run.
        if (depth == 0 || (n != brood && rng() % 3 == 0)) return;
        ASSERT_TRUE(OctNode::initChildren(n, counter));
        for (int c = 0; c < 8; ++c) grow(n->children + c, depth - 1);
    };
    grow(brood, 5);
    std::vector<OctNode*> expected;
    std::function<void(OctNode*)> preOrder = [&](OctNode* n) {
        expected.push_back(n);
        if (n->children)
            for (int c = 0; c < 8; ++c) preOrder(n->children + c);
    };
    preOrder(brood);
    EXPECT_GT(expected.size(), 100u);
    EXPECT_EQ(allNodes(brood), expected);

    // A walk below an inner node stays inside its subtree.
    OctNode* inner = brood->children + 7;
    while (!inner->children) --inner;
    expected.clear();
    preOrder(inner);
    EXPECT_EQ(allNodes(inner), expected);
    // A leaf's walk is the leaf alone; the root brood's siblings are never reached.
    OctNode* leaf = brood + 3;
    // brood[3] is never split. Its walk must end there rather than go on to brood[4]..brood[7].
    EXPECT_EQ(allNodes(leaf), std::vector<OctNode*>{leaf});
    OctNode::deleteBrood(brood, counter);
    EXPECT_EQ(counter.broods, 0);
}

TEST(OctNode, ChildIndexForPointSendsCentrePlanesUp) {
    NodeCounter counter;
    OctNode* brood = OctNode::allocateBrood(counter);
    // Node 0 covers [0, 1)^3 of the root cube, centre 0.5.
    EXPECT_EQ(OctNode::childIndexForPoint(brood, {0.5f, 0.5f, 0.5f}), 7);
    // x and z are below 0.5 and y is on the plane: bit 1 only, giving 2.
    EXPECT_EQ(OctNode::childIndexForPoint(brood, {0.49f, 0.5f, 0.2f}), 2);
    // x and z are above the centre and y is below: 1 + 4 = 5.
    EXPECT_EQ(OctNode::childIndexForPoint(brood, {0.7f, 0.1f, 0.9f}), 5);
    OctNode::deleteBrood(brood, counter);
}

// The unit cube moves from global depth 1 to 2 when the tree is completed; local arithmetic follows.
TEST(Octree, LocalDepthAndInsetBeforeAndAfterTheInsertedLevel) {
    Octree tree;
    ASSERT_TRUE(tree.init(1));
    const OctNode* cube = tree.spaceRoot;
    int d, off[3];
    EXPECT_EQ(cube->depth(), 1);
    tree.localDepthAndOffset(cube, d, off);
    EXPECT_EQ(d, 0);
    EXPECT_EQ(off[0], 0);
    // Before completion the unit cube is at local depth 0 with offset 0, so no inset is needed.
    for (int depth = 0; depth < 4; ++depth) EXPECT_EQ(tree.localInset(depth), 0);

    NormalField noNormals;
    std::vector<int> map;
    ASSERT_TRUE(tree.finalizeTree(2, noNormals, map));
    EXPECT_EQ(tree.depthOffset, 2);
    EXPECT_EQ(tree.spaceRoot, cube);
    cube->depthAndOffset(d, off);
    EXPECT_EQ(d, 2);
    for (int a = 0; a < 3; ++a) EXPECT_EQ(off[a], 2);
    // The inset is 1 << (depth + 1). At local depth 0 this is 2, which turns global offset 2 into
    // local offset 0.
    for (int depth = 0; depth < 4; ++depth) EXPECT_EQ(tree.localInset(depth), 1 << (depth + 1));
    tree.localDepthAndOffset(cube, d, off);
    EXPECT_EQ(d, 0);
    for (int a = 0; a < 3; ++a) EXPECT_EQ(off[a], 0);

    // The inserted level: eight cells of edge 2, the unit cube in the lower corner of the last.
    const OctNode* level = tree.root->children;
    EXPECT_EQ(cube->parent, level + 7);
    Point3D<float> start;
    float width;
    tree.startAndWidth(level + 7, start, width);
    EXPECT_FLOAT_EQ(width, 2.0f);
    for (int a = 0; a < 3; ++a) EXPECT_FLOAT_EQ(start[a], 0.0f);
    tree.startAndWidth(level, start, width);
    // The eight cells of edge 2 tile [-2, 2)^3, so cell 0 starts at -2 and cell 7 at 0.
    for (int a = 0; a < 3; ++a) EXPECT_FLOAT_EQ(start[a], -2.0f);
    // A child of the cube: local depth 1, offsets from its bits.
    ASSERT_TRUE(OctNode::initChildren(tree.spaceRoot, tree.nodeCounter));
    // Child 6 has bits (0, 1, 1), so it starts at (0, 0.5, 0.5) with half the cube's width.
    tree.startAndWidth(cube->children + 6, start, width);
    EXPECT_FLOAT_EQ(width, 0.5f);
    EXPECT_FLOAT_EQ(start[0], 0.0f);
    EXPECT_FLOAT_EQ(start[1], 0.5f);
    EXPECT_FLOAT_EQ(start[2], 0.5f);
}

TEST(Octree, NodeTestsByLocalOffset) {
    Octree tree;
    ASSERT_TRUE(tree.init(1));
    NormalField noNormals;
    std::vector<int> map;
    ASSERT_TRUE(tree.finalizeTree(4, noNormals, map));
    // Nothing was sampled: grow every node down to local depth 3 (global 5) by hand.
    std::function<void(OctNode*, int)> grow = [&](OctNode* n, int depth) {
        if (depth == 0) return;
        if (!n->children) {
            ASSERT_TRUE(OctNode::initChildren(n, tree.nodeCounter));
        }
        for (int c = 0; c < 8; ++c) grow(n->children + c, depth - 1);
    };
    grow(tree.root, 5);
    const auto byCode = vantrel_test::nodesByCode(tree.root);
    struct Case {
        int localDepth, x, y, z;
        bool inCube, interior, outside;
    };
    // At local depth 3, offsets 0..7 are in the cube, -1 and 8 are outside the cube but inside the
    // support, and -2 or 9 are outside the support. Local depth -1 is outside the support
    // entirely.
    const Case cases[] = {
        {3, 0, 0, 0, true, false, false},  {3, 7, 7, 7, true, false, false},  {3, 3, 4, 3, true, true, false},   {3, 2, 4, 3, true, false, false},
        {3, -1, 0, 0, false, false, false}, {3, 8, 8, 8, false, false, false}, {3, -2, 0, 0, false, false, true},
        {3, 0, 9, 0, false, false, true},  {0, 0, 0, 0, true, false, false},  {0, -1, 1, 0, false, false, false},
        {-1, 0, 0, 0, false, false, true},
    };
    for (const Case& c : cases) {
        const int g = c.localDepth + tree.depthOffset;
        const int inset = tree.localInset(c.localDepth);
        // Local offsets are shifted by the inset and looked up by their global code.
        auto it = byCode.find(OctNode::encode(g, c.x + inset, c.y + inset, c.z + inset));
        ASSERT_NE(it, byCode.end()) << c.localDepth << " " << c.x;
        EXPECT_EQ(tree.isInCube(it->second), c.inCube) << c.localDepth << " " << c.x << " " << c.y;
        EXPECT_EQ(tree.isInteriorNode(it->second), c.interior) << c.localDepth << " " << c.x;
        EXPECT_EQ(tree.isOutsideSupport(it->second), c.outside) << c.localDepth << " " << c.x << " " << c.y;
    }
    // A null node counts as outside the support but never as in the cube.
    EXPECT_TRUE(tree.isOutsideSupport(nullptr));
    EXPECT_TRUE(tree.isOutsideSupport(tree.root));  // local depth -2
    EXPECT_FALSE(tree.isInCube(tree.root));
    EXPECT_FALSE(tree.isInCube(nullptr));
    EXPECT_FALSE(Octree::isActive(tree.root));
}

}  // namespace
