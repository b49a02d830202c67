/*
 * Checks the numbering tables that the sorted octree builds for each z slice and for each slab
 * between two slices. A tree sampled from a sphere is completed. Then every sorted cell of a depth
 * that touches the slice, or lies in the slab, feeds its corner, edge and face keys to IndexCheck.
 * IndexCheck demands one index per shared element and indices 0 .. count - 1 with no gaps. Further
 * tests compare one thread with four, runs of slices numbered in one pass with single slices, and
 * empty and out-of-range slices. The last one checks a tree that gained unsorted nodes after
 * sorting.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <utility>
#include <vector>
#include <tuple>

#include "TreeFixtures.h"
#include "recon/CrossSliceTables.h"
#include "recon/NeighborCache.h"
#include "recon/Octree.h"
#include "recon/SliceTables.h"

namespace {

using namespace PELK;
using vantrel_test::SampledTree;
using vantrel_test::sphereCloud;

using Key = std::tuple<int, int, int>;

// Every cell's element keys must map to its table indices one to one: the same element reads the
// same index from every cell and distinct elements get distinct indices 0 .. count - 1.
class IndexCheck {
public:
    explicit IndexCheck(const char* what) : what_(what) {}
    // The first reading of a key fixes its index, and each later reading must agree; the reverse
    // map catches one index handed to two keys.
    void add(const Key& key, int index) {
        auto [it, fresh] = byKey_.emplace(key, index);
        ASSERT_EQ(it->second, index) << what_ << " shared element read differently";
        auto [jt, freshIndex] = byIndex_.emplace(index, key);
        ASSERT_EQ(jt->second, key) << what_ << " index given to two elements";
    }
    // With keys and indices in one-to-one correspondence, count keys whose lowest index is 0 and
    // highest is count - 1 can only be exactly 0 .. count - 1.
    void expectCount(int count) const {
        EXPECT_EQ(int(byKey_.size()), count) << what_;
        if (!byIndex_.empty()) {
            EXPECT_EQ(byIndex_.begin()->first, 0) << what_;
            EXPECT_EQ(byIndex_.rbegin()->first, count - 1) << what_;
        }
    }

private:
    const char* what_;
    std::map<Key, int> byKey_;
    std::map<int, Key> byIndex_;
};

struct CompletedTree : SampledTree {
    explicit CompletedTree(uint32_t seed, int depth = 6, int threads = 1)
        : SampledTree(sphereCloud(3000, seed, {0.45f, 0.55f, 0.5f}, 0.42f), depth, threads) {
        // The density is estimated two depths above the tree's depth, and the normal field and
        // finalizeTree follow from it; a failed finalize is reported without stopping the fixture.
        const auto density = tree.estimateDensity(samples, depth - 2, 1.5f);
        float average;
        const auto normals = tree.setNormalField(samples, *density, average);
        std::vector<int> map;
        EXPECT_TRUE(tree.finalizeTree(3, *normals, map));
    }
};

// Calls f(cell, offsets) for every sorted cell of global depth g with z offset zLow or zHigh;
// returns their number.
template <class F>
int forEachCell(const Octree& tree, int g, int zLow, int zHigh, F&& f) {
    const SortedNodes& sorted = tree.sortedNodes;
    int cells = 0;
    // The loop stops once an assertion inside f has failed fatally, so one fault does not repeat
    // for every cell.
    for (int i = sorted.begin(g); i < sorted.end(g) && !testing::Test::HasFatalFailure(); ++i) {
        const OctNode* c = sorted.treeNodes[i];
        int depth, off[3];
        c->depthAndOffset(depth, off);
        if (off[2] != zLow && off[2] != zHigh) continue;
        ++cells;
        f(c, off);
    }
    return cells;
}

void checkSlice(const Octree& tree, int d, int s, int threads) {
    const SortedNodes& sorted = tree.sortedNodes;
    // Tables are asked for in local depth and slice numbers, while cells carry global depth and
    // tree offsets; g and o translate between them.
    const int g = d + tree.depthOffset;
    const int o = s + tree.localInset(d);
    SliceTables t;
    ASSERT_TRUE(sorted.setSliceTables(t, d, s, threads, tree.errors()));
    IndexCheck corners("corner"), edges("edge"), faces("face");
    // A slice at offset o is touched by the cells just below it (z offset o - 1) and just above it
    // (z offset o). All keys lie in that plane, so their third entry is 0 or an orientation.
    const int cells = forEachCell(tree, g, o - 1, o, [&](const OctNode* c, const int* off) {
        ASSERT_GE(c->nodeData.nodeIndex, t.nodeOffset);
        ASSERT_LT(c->nodeData.nodeIndex, t.nodeOffset + t.nodeCount);
        for (int x = 0; x < 2; ++x)
            for (int y = 0; y < 2; ++y) corners.add({off[0] + x, off[1] + y, 0}, t.corners(c)[x | y << 1]);
        for (int orient = 0; orient < 2; ++orient)
            for (int p = 0; p < 2; ++p) {
                const Key key = orient == 0 ? Key{off[0], off[1] + p, 0} : Key{off[0] + p, off[1], 1};
                edges.add(key, t.edges(c)[squareEdgeIndex(orient, p)]);
            }
        faces.add({off[0], off[1], 0}, t.face(c));
    });
    // Each touching cell is counted once, and their number must equal the table's node count.
    EXPECT_EQ(cells, t.nodeCount);
    corners.expectCount(t.cornerCount);
    edges.expectCount(t.edgeCount);
    faces.expectCount(t.faceCount);
}

void checkSlab(const Octree& tree, int d, int s, int threads) {
    const SortedNodes& sorted = tree.sortedNodes;
    const int g = d + tree.depthOffset;
    const int o = s + tree.localInset(d);
    CrossSliceTables t;
    ASSERT_TRUE(sorted.setCrossSliceTables(t, d, s, threads));
    IndexCheck edges("cross edge"), faces("side face");
    // Only cells with z offset o fill the slab between slices o and o + 1; their cross edges run
    // along z through the four corners, keyed by (x, y).
    const int cells = forEachCell(tree, g, o, o, [&](const OctNode* c, const int* off) {
        for (int x = 0; x < 2; ++x)
            for (int y = 0; y < 2; ++y) edges.add({off[0] + x, off[1] + y, 0}, t.edges(c)[x | y << 1]);
        for (int orient = 0; orient < 2; ++orient)
            for (int p = 0; p < 2; ++p) {
                // orient 0 stands on an x edge: the face is perpendicular to y.
                const Key key = orient == 0 ? Key{off[0], off[1] + p, 1} : Key{off[0] + p, off[1], 0};
                faces.add(key, t.faces(c)[squareEdgeIndex(orient, p)]);
            }
    });
    EXPECT_EQ(cells, t.nodeCount);
    edges.expectCount(t.edgeCount);
    faces.expectCount(t.faceCount);
}

TEST(SliceTables, CountsAndSharedIndicesMatchTheCellsOfEverySlice) {
    CompletedTree c(21);
    const Octree& tree = c.tree;
    const int threads = vantrel_test::testThreads();
    // Slices run from one beyond the lower face to one beyond the upper face. Slab s lies between
    // slices s and s + 1, so the last slice has no slab above it.
    for (int d = 0; d <= tree.maxDepth; ++d)
        for (int s = -1; s <= (1 << d) + 1; ++s) {
            SCOPED_TRACE(testing::Message() << "depth " << d << " slice " << s);
            checkSlice(tree, d, s, threads);
            if (s < (1 << d) + 1) checkSlab(tree, d, s, threads);
            // A fatal failure ends the sweep at the first bad slice.
            if (HasFatalFailure()) return;
        }
}

TEST(SliceTables, OneThreadAndManyGiveTheSameTables) {
    CompletedTree c(22);
    const Octree& tree = c.tree;
    const int d = tree.maxDepth;
    // Every seventh slice at the finest depth, to keep the test short.
    for (int s = 0; s <= (1 << d); s += 7) {
        SliceTables one, many;
        ASSERT_TRUE(tree.sortedNodes.setSliceTables(one, d, s, 1, tree.errors()));
        ASSERT_TRUE(tree.sortedNodes.setSliceTables(many, d, s, 4, tree.errors()));
        EXPECT_EQ(one.cornerIndices, many.cornerIndices);
        EXPECT_EQ(one.edgeIndices, many.edgeIndices);
        EXPECT_EQ(one.faceIndex, many.faceIndex);
        EXPECT_EQ(one.cornerCount, many.cornerCount);
        CrossSliceTables crossOne, crossMany;
        ASSERT_TRUE(tree.sortedNodes.setCrossSliceTables(crossOne, d, s, 1));
        ASSERT_TRUE(tree.sortedNodes.setCrossSliceTables(crossMany, d, s, 4));
        EXPECT_EQ(crossOne.edgeIndices, crossMany.edgeIndices);
        EXPECT_EQ(crossOne.faceIndices, crossMany.faceIndices);
    }
}

// Runs of slices and slabs numbered in one pass, over the whole cube and beyond it, on one thread
// and on four: the tables of one slice or slab at a time, entry for entry; every cell of the run's
// slabs is shown to the visitor once, with its own neighbourhood.
TEST(SliceTables, RunsGiveTheTablesOfOneSliceAtATime) {
    CompletedTree c(23);
    const Octree& tree = c.tree;
    for (int d = 0; d <= tree.maxDepth; ++d)
        for (const auto& [first, last] : {std::pair<int, int>{0, 1}, {0, 3}, {2, 6}, {(1 << d) - 2, (1 << d) + 1}})
            for (int threads : {1, 4}) {
                SCOPED_TRACE(testing::Message() << "depth " << d << ", run " << first << ".." << last << ", " << threads
                                                << " threads");
                const int count = last - first + 1;
                std::vector<SliceTables> slices(static_cast<size_t>(count + 1));
                std::vector<CrossSliceTables> slabs(static_cast<size_t>(count));
                std::vector<SliceTables*> slicePointers;
                std::vector<CrossSliceTables*> slabPointers;
                for (SliceTables& t : slices) slicePointers.push_back(&t);
                for (CrossSliceTables& t : slabs) slabPointers.push_back(&t);
                const SortedNodes& sorted = tree.sortedNodes;
                // Atomic counters, since the visitor may be called from several threads at once.
                std::vector<std::atomic<int>> visits(static_cast<size_t>(sorted.size()));
                std::atomic<int> wrong{0};
                const SortedNodes::SlabCellVisitor visit = [&](int k, int position, const Neighbors3& n) {
                    const OctNode* cell = sorted.treeNodes[static_cast<size_t>(position)];
                    // The neighbourhood's centre must be the cell itself, and k must be the cell's
                    // own slab, inside the run.
                    if (n.neighbors[1][1][1] != cell || cell->offset(2) - tree.localInset(d) != k || k < first || k > last)
                        ++wrong;
                    ++visits[static_cast<size_t>(position)];
                };
                // Slices first + 1 .. last + 1 and slabs first .. last, as the extraction asks.
                ASSERT_TRUE(sorted.setSliceRunTables(d, first + 1, last + 1, slicePointers.data(), first, last,
                                                     slabPointers.data(), threads, tree.errors(), visit));
                EXPECT_EQ(wrong, 0);
                const int g = d + tree.depthOffset;
                for (int i = sorted.begin(g); i < sorted.end(g); ++i) {
                    const int k = sorted.treeNodes[static_cast<size_t>(i)]->offset(2) - tree.localInset(d);
                    // Each cell of the run's slabs is visited once, and cells outside the run not
                    // at all.
                    EXPECT_EQ(visits[static_cast<size_t>(i)], k >= first && k <= last ? 1 : 0) << "cell " << i;
                }
                for (int k = 0; k < count; ++k) {
                    SliceTables one;
                    // slices[k] holds slice first + 1 + k and slabs[k] holds slab first + k,
                    // matching the ranges given to setSliceRunTables.
                    ASSERT_TRUE(tree.sortedNodes.setSliceTables(one, d, first + 1 + k, 1, tree.errors()));
                    EXPECT_EQ(slices[size_t(k)].nodeOffset, one.nodeOffset);
                    EXPECT_EQ(slices[size_t(k)].cornerIndices, one.cornerIndices);
                    EXPECT_EQ(slices[size_t(k)].edgeIndices, one.edgeIndices);
                    EXPECT_EQ(slices[size_t(k)].faceIndex, one.faceIndex);
                    EXPECT_EQ(slices[size_t(k)].cornerCount, one.cornerCount);
                    EXPECT_EQ(slices[size_t(k)].edgeCount, one.edgeCount);
                    EXPECT_EQ(slices[size_t(k)].faceCount, one.faceCount);
                    CrossSliceTables cross;
                    ASSERT_TRUE(tree.sortedNodes.setCrossSliceTables(cross, d, first + k, 1));
                    EXPECT_EQ(slabs[size_t(k)].nodeOffset, cross.nodeOffset);
                    EXPECT_EQ(slabs[size_t(k)].edgeIndices, cross.edgeIndices);
                    EXPECT_EQ(slabs[size_t(k)].faceIndices, cross.faceIndices);
                    EXPECT_EQ(slabs[size_t(k)].edgeCount, cross.edgeCount);
                    EXPECT_EQ(slabs[size_t(k)].faceCount, cross.faceCount);
                }
            }
}

TEST(SliceTables, EmptyAndOutsideSlices) {
    CompletedTree c(23);
    const Octree& tree = c.tree;
    // Two cells above the cube at the finest depth nothing was refined: an empty span.
    SliceTables t;
    const int d = tree.maxDepth;
    // Slice 2^d + 2 lies past every cell at this depth, so it yields empty tables rather than
    // failing.
    ASSERT_TRUE(tree.sortedNodes.setSliceTables(t, d, (1 << d) + 2, 2, tree.errors()));
    EXPECT_EQ(t.nodeCount, 0);
    EXPECT_EQ(t.cornerCount + t.edgeCount + t.faceCount, 0);
    EXPECT_TRUE(t.cornerIndices.empty());
    // Beyond the tree the old tables stay.
    t.cornerCount = 99;
    ASSERT_TRUE(tree.sortedNodes.setSliceTables(t, 0, -3, 2, tree.errors()));
    ASSERT_TRUE(tree.sortedNodes.setSliceTables(t, 0, 4, 2, tree.errors()));
    EXPECT_EQ(t.cornerCount, 99);
    CrossSliceTables x;
    x.edgeCount = 7;
    // Slab 2 at depth 0 lies beyond the tree, so the marker edge count must stay.
    ASSERT_TRUE(tree.sortedNodes.setCrossSliceTables(x, 0, 2, 2));
    EXPECT_EQ(x.edgeCount, 7);
}

// Splatting colours after sorting gives some cells new, unsorted children next to sorted cells;
// they must not be taken for cells of the tables.
TEST(SliceTables, NodesMadeAfterSortingTakeNoPart) {
    CompletedTree c(24);
    Octree& tree = c.tree;
    const int sortedCount = tree.sortedNodes.size();
    const int before = tree.nodeCounter.next;
    // setColorField must create nodes, shown by nodeCounter growing, while the sorted list keeps
    // its size.
    ASSERT_TRUE(tree.setColorField(c.samples, c.colors));
    ASSERT_GT(tree.nodeCounter.next, before);
    ASSERT_EQ(tree.sortedNodes.size(), sortedCount);
    for (int s = 0; s <= (1 << tree.maxDepth); ++s) {
        checkSlice(tree, tree.maxDepth, s, 2);
        // The slab index is clamped to 2^d - 1, the last slab, because slice s can reach 2^d.
        checkSlab(tree, tree.maxDepth, std::min(s, (1 << tree.maxDepth) - 1), 2);
        if (HasFatalFailure()) return;
    }
}

}  // namespace
