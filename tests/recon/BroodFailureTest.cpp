/*
 * Replaces the nothrow array new so that a chosen allocation of eight OctNodes (a brood) returns
 * null. The tree stages then run in the reconstruction's order until one fails. One test forces
 * failures throughout a run and checks that the failing stage reports an error and that destroy()
 * returns the brood count to zero. The other checks that two full runs produce identical trees.
 * The shared countdown is atomic because the stages may allocate from several threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <tuple>
#include <new>

#include "ReportedLines.h"
#include "TreeFixtures.h"
#include "recon/Octree.h"
#include "recon/SliceTables.h"

// Broods come from the nothrow array new; this replacement lets a test make the n-th one fail.
namespace {
// This is the number of broods still allowed before one fails; -1 turns failure off.
std::atomic<long> broodsBeforeFailure{-1};
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    // Only requests of exactly eight OctNodes count down; other sizes are allocated normally.
    if (size == 8 * sizeof(PELK::OctNode)) {
        long left = broodsBeforeFailure.load();
        // The counter is decremented only while it is non-negative, and left keeps the value seen.
        // With n = 2, the third brood sees 0 and fails, and the counter drops to -1, so later
        // broods succeed.
        while (left >= 0 && !broodsBeforeFailure.compare_exchange_weak(left, left - 1)) {
        }
        if (left == 0) return nullptr;
    }
    // The throwing allocator's exception is turned into null to honour noexcept.
    try {
        return ::operator new[](size);
    } catch (...) {
        return nullptr;
    }
}

namespace {

using namespace PELK;
using vantrel_test::allNodes;
using vantrel_test::sphereCloud;
using vantrel_test::VectorPointStream;

// The tree stages in the reconstruction's order, stopping at the first failure.
struct Pipeline {
    Octree tree;
    std::vector<PointSample> samples;
    std::vector<ProjectiveData<Point3D<float>, float>> colors;
    std::unique_ptr<DensityEstimate> density;
    std::unique_ptr<NormalField> normals;
    std::unique_ptr<ColorField> colorField;
    std::vector<int> map;
    const char* failedStage = nullptr;

    // Each stage returns at its first failure. After finalizeTree, the node map is applied to the
    // normals and the density before the colour field is built.
    void run(const std::vector<PELK::OrientedColorPoint>& cloud) {
        if (!tree.init(2)) return fail("init");
        VectorPointStream stream(cloud);
        if (tree.initFromStream(stream, 6, false, samples, &colors) < 0) return fail("initFromStream");
        tree.renumberNodes();
        if (!(density = tree.estimateDensity(samples, 4, 1.5f))) return fail("estimateDensity");
        float average;
        if (!(normals = tree.setNormalField(samples, *density, average))) return fail("setNormalField");
        if (!tree.finalizeTree(3, *normals, map)) return fail("finalizeTree");
        normals->remapIndices(map);
        density->remapIndices(map);
        if (!(colorField = tree.setColorField(samples, colors))) return fail("setColorField");
    }
    void fail(const char* stage) { failedStage = stage; }
};

TEST(BroodFailure, EndsTheStageWithAnErrorAndFreesEverything) {
    const auto cloud = sphereCloud(2000, 31);
    int64_t total;
    {
        Pipeline p;
        p.run(cloud);
        ASSERT_EQ(p.failedStage, nullptr);
        // A clean run's brood count sets the range over which failure points are chosen.
        total = p.tree.nodeCounter.broods;
    }
    std::set<std::string> stages;
    // The failure points run from the first brood to the last, so that each node-making stage is
    // hit.
    for (int64_t n : {int64_t(0), int64_t(1), int64_t(2), int64_t(40), total / 4, total / 2, total * 3 / 4,
                      total - 200, total - 20, total - 1}) {
        Pipeline p;
        broodsBeforeFailure = long(n);
        p.run(cloud);
        const std::string err = vantrel_test::takeReported(p.tree.errors());
        // The countdown is switched off before destroy() and the next pipeline, so that neither is
        // affected.
        broodsBeforeFailure = -1;
        ASSERT_NE(p.failedStage, nullptr) << n;
        stages.insert(p.failedStage);
        EXPECT_NE(err.find("[ERROR] "), std::string::npos) << n;
        p.tree.destroy();
        EXPECT_EQ(p.tree.nodeCounter.broods, 0) << n << " " << p.failedStage;
    }
    // The failures fell into each stage that makes nodes.
    EXPECT_GE(stages.size(), 4u);
}

// Nothing of one reconstruction leaks into the next: the same cloud gives the same tree.
TEST(BroodFailure, TwoReconstructionsInARowGiveIdenticalTrees) {
    const auto cloud = sphereCloud(2000, 32);
    std::vector<std::tuple<uint64_t, int, int>> first, second;
    for (auto* out : {&first, &second}) {
        Pipeline p;
        p.run(cloud);
        ASSERT_EQ(p.failedStage, nullptr);
        // Every node's code, index and flags are recorded, followed by the counter and field
        // sizes, so that any difference between the two runs shows.
        for (OctNode* n : allNodes(p.tree.root)) out->emplace_back(n->code, n->nodeData.nodeIndex, n->nodeData.flags);
        out->emplace_back(p.tree.nodeCounter.next, int(p.colorField->data.size()), int(p.normals->data.size()));
        p.tree.destroy();
        EXPECT_EQ(p.tree.nodeCounter.broods, 0);
    }
    EXPECT_EQ(first, second);
}

}  // namespace
