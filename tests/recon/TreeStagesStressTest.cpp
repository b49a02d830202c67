#include <gtest/gtest.h>


#include "TreeFixtures.h"
#include "recon/CrossSliceTables.h"
#include "recon/Octree.h"
#include "recon/SliceTables.h"

namespace {

using namespace PELK;

// The tree stages on a 100k-point cloud with every thread: the parallel parts (the density's
// sample table, the slice tables) give what one thread gives. Run under ThreadSanitizer too.
TEST(TreeStages, ManyThreadsOnALargeCloudMatchOneThread) {
    const int threads = vantrel_test::testThreads();
    vantrel_test::SampledTree s(vantrel_test::sphereCloud(100000, 41), 8, threads);
    ASSERT_EQ(s.added, 100000);
    const auto density = s.tree.estimateDensity(s.samples, 6, 1.5f);
    ASSERT_TRUE(density);
    float average;
    const auto normals = s.tree.setNormalField(s.samples, *density, average);
    ASSERT_TRUE(normals);
    std::vector<int> map;
    ASSERT_TRUE(s.tree.finalizeTree(5, *normals, map));
    ASSERT_TRUE(s.tree.setColorField(s.samples, s.colors));

    const SortedNodes& sorted = s.tree.sortedNodes;
    const int d = s.tree.maxDepth;
    for (int slice = 0; slice <= (1 << d); ++slice) {
        SliceTables many, one;
        ASSERT_TRUE(sorted.setSliceTables(many, d, slice, threads, s.tree.errors()));
        CrossSliceTables crossMany, crossOne;
        ASSERT_TRUE(sorted.setCrossSliceTables(crossMany, d, slice, threads));
        if (slice % 16 != 3) continue;
        ASSERT_TRUE(sorted.setSliceTables(one, d, slice, 1, s.tree.errors()));
        ASSERT_TRUE(sorted.setCrossSliceTables(crossOne, d, slice, 1));
        ASSERT_EQ(many.cornerIndices, one.cornerIndices);
        ASSERT_EQ(many.edgeIndices, one.edgeIndices);
        ASSERT_EQ(many.faceIndex, one.faceIndex);
        ASSERT_EQ(crossMany.edgeIndices, crossOne.edgeIndices);
        ASSERT_EQ(crossMany.faceIndices, crossOne.faceIndices);
    }

    // The density's sample table is filled in parallel; one thread gives the same field.
    vantrel_test::SampledTree single(vantrel_test::sphereCloud(100000, 41), 8, 1);
    const auto densityOne = single.tree.estimateDensity(single.samples, 6, 1.5f);
    EXPECT_EQ(densityOne->indices, density->indices);
    EXPECT_EQ(densityOne->data, density->data);
}

}  // namespace
