#pragma once
// State and stages of one iso-surface extraction. Every stage is one parallel loop over the cells of
// a run of consecutive slabs of one depth (a batch: a few thousand cells a thread, so that the loop
// pays for its barrier); it returns false after an "[ERROR] " line, and once one has failed every
// later stage does nothing. Within a stage the cells of different slabs write different slice and
// slab records, and a record's maps only through the locks of their shards.
#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "recon/ColorBSplineTables.h"
#include "recon/CoredMeshData.h"
#include "recon/DensityEstimate.h"
#include "recon/DepthEvaluator.h"
#include "recon/IsoSliceData.h"
#include "recon/NeighborCache.h"
#include "recon/NodeVector.h"
#include "recon/Octree.h"
#include "recon/ParallelFor.h"

namespace PELK {

// The neighbour caches of one thread at one depth: the tree's, the density's and the colours'.
struct IsoThreadCaches {
    NeighborCache neighbors, density, color;
};

struct IsoExtraction {
    using Mesh = CoredMeshData<PlyColorAndValueVertex<float>>;

    Octree& tree;
    const DensityEstimate* density;
    const ColorField* colorField;
    const NodeVector& solution;
    float isoValue;
    Mesh& mesh;
    bool nonLinearFit;

    int threads = 1;
    int finestDepth = 0;  // global depth of the deepest cells: the unit of the keys
    int batch = 0;        // finest slices per step; 0: as many as give every thread enough cells
    int ring = 2;         // slice and slab records held per depth
    int mapShards = 1;    // shards of the records' maps: enough that writers seldom meet
    bool reversed = false;  // one-thread loops take their cells last to first, as threads may
    NodeVector coarse;
    std::unique_ptr<ColorBSplineTables> colorTables;
    std::vector<std::unique_ptr<DepthEvaluator>> evaluators;  // per local depth
    std::vector<SlabIsoData> depths;                          // per local depth
    std::vector<std::vector<IsoThreadCaches>> threadCaches;   // per local depth and thread

    std::atomic<bool> failed{false};

    IsoExtraction(Octree& tree, const DensityEstimate* density, const ColorField* colorField,
                  const NodeVector& solution, float isoValue, Mesh& mesh, bool nonLinearFit)
        : tree(tree), density(density), colorField(colorField), solution(solution), isoValue(isoValue),
          mesh(mesh), nonLinearFit(nonLinearFit) {}

    SliceIsoData& slice(int d, int s) { return depths[d].slices[size_t(s % ring)]; }
    CrossSliceIsoData& slab(int d, int s) { return depths[d].slabs[size_t(s % ring)]; }
    // Sorted positions of the cells of local depth d in slabs first..last (empty when last < first).
    void slabCells(int d, int first, int last, int& begin, int& end) const;
    IsoThreadCaches& caches(int d, int thread) { return threadCaches[d][thread]; }
    // Whether the cell (of slab s of depth d) has a subdivided cell across its face (axis, side):
    // finer cells supply that face's segments.
    bool subdividedAcross(int d, int s, const OctNode* cell, int axis, int side) {
        const CrossSliceIsoData& records = slab(d, s);
        return (records.subdividedAcross[size_t(cell->nodeData.nodeIndex - records.tables.nodeOffset)] >> (2 * axis + side)) & 1;
    }
    // Threads for a loop over `cells` cells: the slabs of coarse depths are too small to be worth
    // waking the team for.
    int loopThreads(int cells) const { return std::max(1, std::min(threads, cells / kMinCellsPerThread)); }
    static constexpr int kMinCellsPerThread = 2048;
    // Cells a thread takes at a time: a thread that another process holds up delays its loop by
    // one chunk only.
    static constexpr int kCellsPerChunk = 64;
    // Reports the error line of the first failure only, to the tree's errors; always false.
    bool fail(const char* format, ...);
    // A failure whose line a called stage has written; false.
    bool stop() {
        failed = true;
        return false;
    }
};

// Leaf cells carry corner values, vertices and polygons: system nodes without visible children.
inline bool hasVisibleChildren(const Octree& tree, const OctNode* node) {
    return node->children && !(node->nodeData.flags & TreeNodeData::HiddenChildrenFlag) &&
           tree.isSortedNode(node->children);
}
inline bool isLeafCell(const Octree& tree, const OctNode* node) {
    return tree.isSortedSystemNode(node) && !hasVisibleChildren(tree, node);
}
inline int childBit(const OctNode* node, int axis) { return (node->childIndex() >> axis) & 1; }
inline bool isParentCell(const Octree& tree, const OctNode* node) {
    return tree.isSortedSystemNode(node) && hasVisibleChildren(tree, node);
}
inline bool activeWithVisibleChildren(const Octree& tree, const OctNode* node) {
    return Octree::isActive(node) && hasVisibleChildren(tree, node);
}
// Of the cells at `count` places (a, b) of the 3x3x3 neighbourhood n of a leaf in its own z layer,
// the leaf cell that comes first in sorted order, with the index of its place: the cell that
// meets an element they share first on one thread, and so the one that computes it.
inline OctNode* firstLeafAround(const Octree& tree, const Neighbors3& n, const int (*places)[2], int count, int& which) {
    OctNode* first = nullptr;
    for (int k = 0; k < count; ++k) {
        OctNode* node = n.neighbors[places[k][0]][places[k][1]][1];
        if (node && (!first || node->nodeData.nodeIndex < first->nodeData.nodeIndex) && isLeafCell(tree, node)) {
            first = node;
            which = k;
        }
    }
    return first;
}
// The neighbour across the cube face (axis, side) in a 3x3x3 neighbourhood.
inline const OctNode* acrossFace(const Neighbors3& n, int axis, int side) {
    int r[3] = {1, 1, 1};
    r[axis] = 2 * side;
    return n.neighbors[r[0]][r[1]][r[2]];
}

// The parallel loop of every stage: body(cell, thread, slab) on the cells of slabs first..last of
// depth d (clipped to the cube) of the given kind. False once the extraction has failed.
template <class Body>
bool forEachSlabCell(IsoExtraction& x, int d, int first, int last, CellKind kind, Body body) {
    if (x.failed) return false;
    first = std::max(first, 0);
    last = std::min(last, (1 << d) - 1);
    int begin, end;
    x.slabCells(d, first, last, begin, end);
    const int inset = x.tree.localInset(d);
    const auto visit = [&](int i, int thread) {
        if (x.failed) return;
        OctNode* cell = x.tree.sortedNodes.treeNodes[i];
        const int slab = cell->offset(2) - inset;
        const CrossSliceIsoData& records = x.slab(d, slab);
        if (records.cellKinds[size_t(i - records.tables.nodeOffset)] == kind) body(cell, thread, slab);
    };
    const int threads = x.loopThreads(end - begin);
#if defined(__SANITIZE_THREAD__)
    parallelFor(threads, begin, end, visit);
#else
    if (threads == 1) {
        if (x.reversed)
            for (int i = end - 1; i >= begin; --i) visit(i, 0);
        else
            for (int i = begin; i < end; ++i) visit(i, 0);
    } else {
#pragma omp parallel num_threads(threads)
        {
            const int thread = omp_get_thread_num();
#pragma omp for schedule(dynamic, IsoExtraction::kCellsPerChunk)
            for (int i = begin; i < end; ++i) visit(i, thread);
        }
    }
#endif
    return !x.failed;
}

// Coarse coefficients, evaluators, caches, the batch, and the ring of records of every depth with
// slices 0 and 1 and slab 0 numbered.
bool setUpIsoExtraction(IsoExtraction& x);
// The whole extraction: set-up, then the batches.
bool runIsoExtraction(IsoExtraction& x);
// Numbers and clears the records of every depth that the finest slices up to `last` reach: the
// slices up to last / 2^m + 1 and slabs up to last / 2^m, m depths above the finest; a slab's
// record also gets the kinds of its cells.
bool prepareIsoRecords(IsoExtraction& x, int last);

// The slice stages of slices first..last of depth d, on the cells below them (z = 1) or above
// them (z = 0); the slab stages of slabs first..last.
bool copyFinerSliceEdges(IsoExtraction& x, int d, int first, int last, int z);
bool evaluateSliceCorners(IsoExtraction& x, int d, int first, int last, int z);
bool findSliceIsoVertices(IsoExtraction& x, int d, int first, int last, int z);
bool linkSliceIsoEdges(IsoExtraction& x, int d, int first, int last, int z);
bool copyFinerCrossSliceEdges(IsoExtraction& x, int d, int first, int last);
bool findCrossSliceIsoVertices(IsoExtraction& x, int d, int first, int last);
bool linkCrossSliceIsoEdges(IsoExtraction& x, int d, int first, int last);
bool closeIsoPolygons(IsoExtraction& x, int d, int first, int last);

}  // namespace PELK
