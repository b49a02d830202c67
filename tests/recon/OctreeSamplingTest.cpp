/*
 * Tests Octree::initFromStream, which reads the stream once and turns accepted points into samples
 * at the requested local depth. Each sample holds the summed positions, normals and colours of the
 * points in its leaf. The tests check the skipped-point counts and warning text, confidence
 * weighting, where points on cell boundaries land, and the refusal of depths past kMaxLocalDepth.
 * sample() gathers the sample list, colours and reported text for one tree.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ReportedLines.h"
#include "TreeFixtures.h"
#include "recon/Octree.h"

namespace {

using namespace PELK;
using vantrel_test::VectorPointStream;

OrientedColorPoint pointAt(float x, float y, float z, float nx = 0, float ny = 0, float nz = 1, float r = 0) {
    // Colour channels are r, 2r and 3r, so each summed channel can be checked on its own.
    return {OrientedPoint3D<float>{{x, y, z}, {nx, ny, nz}}, {r, 2 * r, 3 * r}};
}

struct Sampled {
    int added;
    std::string err;
    std::vector<PointSample> samples;
    std::vector<ProjectiveData<Point3D<float>, float>> colors;
};

Sampled sample(Octree& tree, const std::vector<OrientedColorPoint>& points, int depth, bool confidence = false) {
    Sampled s;
    VectorPointStream stream(points);
    s.added = tree.initFromStream(stream, depth, confidence, s.samples, &s.colors);
    s.err = vantrel_test::takeReported(tree.errors());
    // initFromStream must reset the stream exactly once.
    EXPECT_EQ(stream.resets, 1);
    return s;
}

TEST(OctreeSampling, SkippedPointsAreCountedAndReported) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<OrientedColorPoint> points;
        int added;
        std::vector<std::string> warnings;
    };
    // Bounds are closed: 0 and 1 are accepted, and a NaN coordinate counts as out of bounds.
    // Zero-length and NaN normals are counted separately. A repeated position is accepted, and an
    // empty stream adds nothing and reports nothing.
    const std::vector<Case> cases = {
        {"all good", {pointAt(0.1f, 0.2f, 0.3f), pointAt(1, 1, 1), pointAt(0, 0, 0)}, 3, {}},
        {"outside",
         {pointAt(-0.01f, 0.5f, 0.5f), pointAt(0.5f, 1.01f, 0.5f), pointAt(nan, 0.5f, 0.5f), pointAt(0.5f, 0.5f, 0.5f)},
         1,
         {"[WARNING] Found out-of-bound points: 3\n"}},
        {"zero and undefined normals",
         {pointAt(0.2f, 0.2f, 0.2f, 0, 0, 0), pointAt(0.3f, 0.3f, 0.3f, nan, 0, 1), pointAt(0.4f, 0.4f, 0.4f, 0, 0, 0),
          pointAt(0.4f, 0.4f, 0.4f, 3, 4, 0)},
         1,
         {"[WARNING] Found zero-length normals: 2\n", "[WARNING] Found undefined normals: 1\n"}},
        {"nothing usable", {pointAt(2, 2, 2), pointAt(0.5f, 0.5f, 0.5f, 0, 0, 0)}, 0,
         {"[WARNING] Found out-of-bound points: 1\n", "[WARNING] Found zero-length normals: 1\n"}},
        {"empty", {}, 0, {}},
    };
    for (const Case& c : cases) {
        Octree tree;
        ASSERT_TRUE(tree.init(1));
        const Sampled s = sample(tree, c.points, 4);
        EXPECT_EQ(s.added, c.added) << c.name;
        std::string expected;
        for (const auto& w : c.warnings) expected += w;
        EXPECT_EQ(s.err, expected) << c.name;
        float weight = 0;
        for (const PointSample& ps : s.samples) weight += ps.sample.weight;
        // Without confidence each accepted point weighs 1, so the total weight equals the added
        // count.
        EXPECT_EQ(weight, float(c.added)) << c.name;
    }
}

TEST(OctreeSampling, SamplesSitInLeavesOfMaximumDepthAndSumTheirPoints) {
    Octree tree;
    ASSERT_TRUE(tree.init(1));
    // Two points in one leaf of depth 3 (cells of 1/8), one on a centre plane, one at the far corner.
    const std::vector<OrientedColorPoint> points = {pointAt(0.30f, 0.30f, 0.30f, 0, 0, 2, 10),
                                              pointAt(0.32f, 0.33f, 0.34f, 3, 0, 0, 20),
                                              pointAt(0.5f, 0.5f, 0.5f, 0, 1, 0, 1), pointAt(1, 1, 1, 1, 0, 0, 1)};
    Sampled s = sample(tree, points, 3);
    ASSERT_EQ(s.added, 4);
    // The first two points share the depth-3 cell [0.25, 0.375)^3, so four points make three
    // samples.
    ASSERT_EQ(s.samples.size(), 3u);
    ASSERT_EQ(s.colors.size(), 3u);
    for (const PointSample& ps : s.samples) {
        EXPECT_EQ(tree.localDepth(ps.node), 3);
        Point3D<float> start;
        float width;
        tree.startAndWidth(ps.node, start, width);
        const Point3D<float> mean = ps.sample.data.p * (1.0f / ps.sample.weight);
        for (int a = 0; a < 3; ++a) {
            EXPECT_GE(mean[a], start[a]);
            EXPECT_LE(mean[a], start[a] + width);
        }
    }
    const auto& first = s.samples[0].sample;
    EXPECT_EQ(first.weight, 2.0f);
    // Positions are summed, not averaged: 0.30 + 0.32 = 0.62 and 0.30 + 0.34 = 0.64.
    EXPECT_FLOAT_EQ(first.data.p[0], 0.62f);
    EXPECT_FLOAT_EQ(first.data.p[2], 0.64f);
    // Unit normals are summed.
    EXPECT_FLOAT_EQ(first.data.n[0], 1.0f);
    EXPECT_FLOAT_EQ(first.data.n[2], 1.0f);
    // Colours (10, 20, 30) + (20, 40, 60) = (30, 60, 90), with weight 2.
    EXPECT_FLOAT_EQ(s.colors[0].data[0], 30.0f);
    EXPECT_FLOAT_EQ(s.colors[0].data[2], 90.0f);
    EXPECT_EQ(s.colors[0].weight, 2.0f);
    // On the centre planes the point goes to the lower child; at 1.0 to the upper child at every level.
    int d, off[3];
    tree.localDepthAndOffset(s.samples[1].node, d, off);
    // 0.5 falls in [0.375, 0.5], offset 3. In the lower tree, an exact centre point goes to the
    // lower child.
    for (int a = 0; a < 3; ++a) EXPECT_EQ(off[a], 3);
    tree.localDepthAndOffset(s.samples[2].node, d, off);
    for (int a = 0; a < 3; ++a) EXPECT_EQ(off[a], 7);
}

TEST(OctreeSampling, ConfidenceWeighsPointsByTheirNormalLength) {
    Octree tree;
    ASSERT_TRUE(tree.init(1));
    Sampled s = sample(tree, {pointAt(0.2f, 0.2f, 0.2f, 0, 3, 4)}, 2, true);
    ASSERT_EQ(s.samples.size(), 1u);
    // With confidence the weight is the normal's length, |(0, 3, 4)| = 5. The normal is kept
    // unnormalised and the position is scaled by the weight: 0.2 * 5 = 1.
    EXPECT_FLOAT_EQ(s.samples[0].sample.weight, 5.0f);
    EXPECT_FLOAT_EQ(s.samples[0].sample.data.n[1], 3.0f);
    EXPECT_FLOAT_EQ(s.samples[0].sample.data.p[0], 1.0f);
}

TEST(OctreeSampling, DepthBeyondTheCodeIsRefused) {
    {
        Octree tree;
        ASSERT_TRUE(tree.init(1));
        const Sampled s = sample(tree, {pointAt(0.3f, 0.3f, 0.3f)}, Octree::kMaxLocalDepth + 1);
        // A depth past kMaxLocalDepth returns -1, reports an error and adds no samples.
        EXPECT_EQ(s.added, -1);
        EXPECT_NE(s.err.find("[ERROR] "), std::string::npos);
        EXPECT_TRUE(s.samples.empty());
    }
    // The deepest accepted depth still packs every offset once the tree is completed.
    Octree tree;
    ASSERT_TRUE(tree.init(1));
    const Sampled s = sample(tree, {pointAt(1, 1, 1), pointAt(0, 0, 0)}, Octree::kMaxLocalDepth);
    ASSERT_EQ(s.added, 2);
    tree.renumberNodes();
    std::vector<int> map;
    ASSERT_TRUE(tree.finalizeTree(0, NormalField(), map));
    int d, off[3];
    tree.localDepthAndOffset(s.samples[0].node, d, off);
    EXPECT_EQ(d, Octree::kMaxLocalDepth);
    // The far corner at 1.0 sits at the last offset, 2^d - 1, of the deepest level, and the code
    // still decodes it after completion.
    for (int a = 0; a < 3; ++a) EXPECT_EQ(off[a], (1 << d) - 1);
    s.samples[0].node->depthAndOffset(d, off);
    EXPECT_EQ(d, OctNode::kMaxDepth);
    tree.localDepthAndOffset(s.samples[1].node, d, off);
    for (int a = 0; a < 3; ++a) EXPECT_EQ(off[a], 0);
}

}  // namespace
