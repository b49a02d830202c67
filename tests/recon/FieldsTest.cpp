#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <random>

#include "TreeFixtures.h"
#include "recon/NeighborCache.h"
#include "recon/Octree.h"

namespace {

using namespace PELK;
using vantrel_test::allNodes;
using vantrel_test::SampledTree;
using vantrel_test::sphereCloud;

constexpr double kDensityScale = 32.0 / 19.0;

// Density mass per local depth.
std::map<int, double> massByDepth(const Octree& tree, const DensityEstimate& density) {
    std::map<int, double> mass;
    for (OctNode* n : allNodes(tree.root))
        if (const float* v = density.at(n)) mass[tree.localDepth(n)] += *v;
    return mass;
}

// Every depth from 1 to the splat depth carries the whole sample weight. Before the tree is
// completed nothing exists below the unit cube's lower faces, so the cloud keeps to the upper half
// and only the unit cube's own level loses weight there.
TEST(Fields, DensityConservesTheSplattedWeight) {
    for (int splatDepth : {2, 4}) {
        SampledTree s(sphereCloud(4000, 3, {0.75f, 0.75f, 0.75f}, 0.2f), 6);
        ASSERT_EQ(s.added, 4000);
        const auto density = s.tree.estimateDensity(s.samples, splatDepth, 1.5f);
        ASSERT_TRUE(density);
        EXPECT_EQ(density->splatDepth, splatDepth);
        const auto mass = massByDepth(s.tree, *density);
        const double expected = 4000 * kDensityScale / 1.5;
        for (int d = 1; d <= splatDepth; ++d) EXPECT_NEAR(mass.at(d), expected, expected * 1e-4) << d;
        EXPECT_LE(mass.at(0), expected * (1 + 1e-4));
        EXPECT_EQ(mass.rbegin()->first, splatDepth);
    }
}

TEST(Fields, SplatDepthIsClampedToTheTree) {
    for (auto [requested, expected] : {std::pair{-3, 0}, std::pair{0, 0}, std::pair{9, 5}}) {
        SampledTree s(sphereCloud(300, 4), 5);
        const auto density = s.tree.estimateDensity(s.samples, requested, 1.5f);
        ASSERT_TRUE(density);
        EXPECT_EQ(density->splatDepth, expected);
        const auto mass = massByDepth(s.tree, *density);
        EXPECT_EQ(mass.rbegin()->first, expected);
        if (expected == 0) {
            EXPECT_EQ(mass.size(), 1u);  // every contribution at the unit cube's level
        }
    }
}

// One point per leaf, all with the normal +z: the normal field integrates to the samples' weights.
TEST(Fields, NormalFieldConservesTheWeightedNormals) {
    std::vector<OrientedColorPoint> grid;
    for (int i = 0; i < 12; ++i)
        for (int j = 0; j < 12; ++j)
            for (int k = 0; k < 12; ++k)
                grid.push_back({OrientedPoint3D<float>{{0.33f + i / 32.0f, 0.33f + j / 32.0f, 0.33f + k / 32.0f},
                                                       {0, 0, 1}},
                                {}});
    SampledTree s(grid, 6);
    ASSERT_EQ(s.samples.size(), grid.size());
    const auto density = s.tree.estimateDensity(s.samples, 4, 1.5f);
    float average = 0;
    const auto normals = s.tree.setNormalField(s.samples, *density, average);
    ASSERT_TRUE(normals);
    EXPECT_GT(average, 0.0f);
    double sum[3] = {0, 0, 0};
    for (OctNode* n : allNodes(s.tree.root))
        if (const Point3D<float>* v = normals->at(n)) {
            const double volume = std::pow(std::pow(0.5, s.tree.localDepth(n)), 3);
            for (int a = 0; a < 3; ++a) sum[a] += (*v)[a] * volume;
        }
    const double expected = double(average) * double(grid.size());
    EXPECT_NEAR(sum[2], expected, expected * 1e-4);
    EXPECT_NEAR(sum[0], 0, expected * 1e-6);
    EXPECT_NEAR(sum[1], 0, expected * 1e-6);
}

// A lone point has a density below 1 at every depth and none above the unit cube: there is no
// finite depth to extrapolate, so it is splatted at depth 0 with weight 1.
TEST(Fields, TooSparseACloudSplatsAtDepthZero) {
    std::vector<OrientedColorPoint> lone = {{OrientedPoint3D<float>{{0.4f, 0.45f, 0.5f}, {1, 0, 0}}, {}}};
    SampledTree s(lone, 6);
    const auto density = s.tree.estimateDensity(s.samples, 4, 1.5f);
    ASSERT_TRUE(density);
    NeighborCache cache;
    cache.setDepth(OctNode::maxDepth(s.tree.root));
    float depth = -1, weight = -1;
    s.tree.splatDepthAndWeight(*density, s.samples[0].node, {0.4f, 0.45f, 0.5f}, cache, depth, weight);
    EXPECT_EQ(depth, 0.0f);
    EXPECT_EQ(weight, 1.0f);
    float average = 0;
    const auto normals = s.tree.setNormalField(s.samples, *density, average);
    ASSERT_TRUE(normals);
    EXPECT_EQ(average, 1.0f);
    for (const Point3D<float>& n : normals->data)
        for (int a = 0; a < 3; ++a) EXPECT_TRUE(std::isfinite(n[a]));
}

TEST(Fields, DenseSamplesGetDeeperSplatDepthsThanSparseOnes) {
    SampledTree s(sphereCloud(20000, 5), 7);
    const auto density = s.tree.estimateDensity(s.samples, 5, 1.5f);
    NeighborCache cache;
    cache.setDepth(OctNode::maxDepth(s.tree.root));
    float depth, weight;
    const PointSample& p = s.samples[0];
    s.tree.splatDepthAndWeight(*density, p.node, p.sample.data.p * (1.0f / p.sample.weight), cache, depth, weight);
    EXPECT_GT(depth, 4.0f);
    EXPECT_FLOAT_EQ(weight, float(std::pow(4.0, -double(depth))));
}

// Samples of one colour give colour entries whose value is that colour, at every level.
TEST(Fields, ConstantColourFieldEvaluatesToThatColour) {
    std::vector<OrientedColorPoint> cloud = sphereCloud(3000, 6);
    for (OrientedColorPoint& p : cloud) p.color = Point3D<float>(40, 120, 250);
    SampledTree s(cloud, 6);
    const auto density = s.tree.estimateDensity(s.samples, 4, 1.5f);
    float average;
    const auto normals = s.tree.setNormalField(s.samples, *density, average);
    std::vector<int> map;
    ASSERT_TRUE(s.tree.finalizeTree(3, *normals, map));
    const auto colors = s.tree.setColorField(s.samples, s.colors);
    ASSERT_TRUE(colors);
    std::map<int, int> entriesByDepth;
    for (OctNode* n : allNodes(s.tree.root))
        if (const auto* c = colors->at(n)) {
            ++entriesByDepth[s.tree.localDepth(n)];
            ASSERT_GT(c->weight, 0.0f);
            const Point3D<float> v = c->value();
            EXPECT_NEAR(v[0], 40, 1e-3);
            EXPECT_NEAR(v[1], 120, 1e-3);
            EXPECT_NEAR(v[2], 250, 1e-3);
        }
    EXPECT_EQ(entriesByDepth.begin()->first, 0);
    EXPECT_EQ(entriesByDepth.rbegin()->first, 6);
    // Each sample's weight reaches its leaf's level with the factor 4^6, spread by weights summing to 1.
    double weightAtLeaves = 0;
    for (OctNode* n : allNodes(s.tree.root))
        if (const auto* c = colors->at(n); c && s.tree.localDepth(n) == 6) weightAtLeaves += c->weight;
    EXPECT_NEAR(weightAtLeaves, 3000 * std::pow(4.0, 6), 3000 * std::pow(4.0, 6) * 1e-4);
}

// What the sampling, density and normal stages leave: the nodes in pre-order with their numbers,
// the samples and both fields, with floats as bits.
struct StageOutputs {
    int nodeCount = 0;
    std::vector<uint64_t> codes;
    std::vector<int> numbers;
    std::vector<int> sampleNodes;
    std::vector<uint32_t> sampleBits, densityBits, normalBits;
    std::vector<int> densityIndices, normalIndices;
    float average = 0;
    bool ok = false;
};

template <class T>
void appendBits(std::vector<uint32_t>& bits, const T& value) {
    static_assert(sizeof(T) % 4 == 0, "floats only");
    uint32_t words[sizeof(T) / 4];
    std::memcpy(words, &value, sizeof(T));
    bits.insert(bits.end(), words, words + sizeof(T) / 4);
}

StageOutputs runStages(const std::vector<OrientedColorPoint>& cloud, int threads) {
    StageOutputs out;
    SampledTree s(cloud, 7, threads);
    const auto density = s.tree.estimateDensity(s.samples, 5, 1.5f);
    if (!density) return out;
    const auto normals = s.tree.setNormalField(s.samples, *density, out.average);
    if (!normals) return out;
    out.nodeCount = s.tree.nodeCounter.next;
    for (OctNode* n : allNodes(s.tree.root)) {
        out.codes.push_back(n->code);
        out.numbers.push_back(n->nodeData.nodeIndex);
    }
    for (const PointSample& p : s.samples) {
        out.sampleNodes.push_back(p.node->nodeData.nodeIndex);
        appendBits(out.sampleBits, p.sample);
    }
    for (const float v : density->data) appendBits(out.densityBits, v);
    for (const Point3D<float>& v : normals->data) appendBits(out.normalBits, v);
    out.densityIndices = density->indices;
    out.normalIndices = normals->indices;
    out.ok = true;
    return out;
}

// FNV-1a over the outputs.
uint64_t hashOf(const StageOutputs& o) {
    uint64_t h = 14695981039346656037ull;
    const auto mix = [&h](const void* data, size_t bytes) {
        const auto* b = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < bytes; ++i) h = (h ^ b[i]) * 1099511628211ull;
    };
    const auto mixAll = [&mix](const auto& v) { mix(v.data(), v.size() * sizeof(v[0])); };
    mix(&o.nodeCount, sizeof(o.nodeCount));
    mixAll(o.codes);
    mixAll(o.numbers);
    mixAll(o.sampleNodes);
    mixAll(o.sampleBits);
    mixAll(o.densityIndices);
    mixAll(o.densityBits);
    mixAll(o.normalIndices);
    mixAll(o.normalBits);
    mix(&o.average, sizeof(o.average));
    return h;
}

// A sphere, a dense clump and scattered points (sparse enough to be splatted above the splat
// depth, some outside the cube): the nodes, their numbers and both fields come out bit for bit the
// same on 1, 3 and 8 threads.
TEST(Fields, StagesGiveTheSameTreeAndFieldsOnAnyThreadCount) {
    std::vector<OrientedColorPoint> cloud = sphereCloud(12000, 11);
    const std::vector<OrientedColorPoint> clump = sphereCloud(3000, 12, {0.2f, 0.7f, 0.3f}, 0.01f);
    cloud.insert(cloud.end(), clump.begin(), clump.end());
    std::mt19937 rng(13);
    std::uniform_real_distribution<float> anywhere(-0.05f, 1.05f);
    for (int i = 0; i < 400; ++i) {
        OrientedColorPoint p;
        p.point.p = Point3D<float>(anywhere(rng), anywhere(rng), anywhere(rng));
        p.point.n = Point3D<float>(anywhere(rng) - 0.5f, 1, anywhere(rng) - 0.5f);
        cloud.insert(cloud.begin() + ptrdiff_t(rng() % cloud.size()), p);
    }
    const StageOutputs one = runStages(cloud, 1);
    ASSERT_TRUE(one.ok);
    ASSERT_GT(one.normalBits.size(), 1000u);
    // The bits these stages gave when they ran on one thread only.
    EXPECT_EQ(hashOf(one), 0xd5ab3b085e695744ull) << std::hex << hashOf(one);
    for (int threads : {3, 8}) {
        const StageOutputs many = runStages(cloud, threads);
        ASSERT_TRUE(many.ok) << threads;
        EXPECT_EQ(many.nodeCount, one.nodeCount) << threads;
        EXPECT_EQ(many.codes, one.codes) << threads;
        EXPECT_EQ(many.numbers, one.numbers) << threads;
        EXPECT_EQ(many.sampleNodes, one.sampleNodes) << threads;
        EXPECT_EQ(many.sampleBits, one.sampleBits) << threads;
        EXPECT_EQ(many.densityIndices, one.densityIndices) << threads;
        EXPECT_EQ(many.densityBits, one.densityBits) << threads;
        EXPECT_EQ(many.normalIndices, one.normalIndices) << threads;
        EXPECT_EQ(many.normalBits, one.normalBits) << threads;
        EXPECT_EQ(std::memcmp(&many.average, &one.average, sizeof(float)), 0) << threads;
    }
}

}  // namespace
