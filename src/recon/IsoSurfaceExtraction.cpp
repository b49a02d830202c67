#include "recon/IsoSurfaceExtraction.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>

#include "recon/CoefficientUpSampling.h"
#include "recon/IsoExtraction.h"

namespace PELK {

void IsoExtraction::slabCells(int d, int first, int last, int& begin, int& end) const {
    const std::vector<int>& starts = tree.sortedNodes.sliceStart[d + tree.depthOffset];
    const int inset = tree.localInset(d);
    begin = starts[first + inset];
    end = last < first ? begin : starts[last + inset + 1];
}

bool IsoExtraction::fail(const char* format, ...) {
    bool expected = false;
    if (failed.compare_exchange_strong(expected, true)) {
        va_list args;
        va_start(args, format);
        tree.errors().report(ReconErrors::Severity::Error, format, args);
        va_end(args);
    }
    return false;
}

namespace {

// Finest cells a thread should have in one stage's loop, to be worth its barrier.
constexpr int kBatchCellsPerThread = 2048;
constexpr int kMaxBatch = 8;
// Slices and slabs a depth holds beyond a batch: the slab closed first, the finer slab before it
// that a coarser depth reads, and the slice numbered ahead.
constexpr int kRingMargin = 2;

// Finest slices per step: enough cells for every thread's share of a loop.
int batchSlices(const IsoExtraction& x) {
    if (x.threads == 1) return 1;
    const int g = x.tree.maxDepth + x.tree.depthOffset;
    const int slabs = 1 << x.tree.maxDepth;
    const std::vector<int>& starts = x.tree.sortedNodes.sliceStart[g];
    const int inset = x.tree.localInset(x.tree.maxDepth);
    const int64_t cells = std::max(1, starts[slabs + inset] - starts[inset]);
    const int64_t wanted = int64_t(x.threads) * kBatchCellsPerThread;
    return int(std::min<int64_t>(kMaxBatch, std::max<int64_t>(1, (wanted * slabs + cells - 1) / cells)));
}

// The slices first..last of depth d: the cells of slabs first - 1 .. last.
bool processSlices(IsoExtraction& x, int d, int first, int last) {
    if (d < x.tree.maxDepth) {
        for (int z : {1, 0})
            if (!copyFinerSliceEdges(x, d, first, last, z)) return false;
        if (!copyFinerCrossSliceEdges(x, d, first - 1, last - 1)) return false;
    }
    using Stage = bool (*)(IsoExtraction&, int, int, int, int);
    for (Stage stage : {Stage(evaluateSliceCorners), Stage(findSliceIsoVertices), Stage(linkSliceIsoEdges)})
        for (int z : {1, 0})
            if (!stage(x, d, first, last, z)) return false;
    return findCrossSliceIsoVertices(x, d, first - 1, last - 1) && linkCrossSliceIsoEdges(x, d, first - 1, last - 1) &&
           closeIsoPolygons(x, d, first - 1, last - 1);
}

// Sizes the per-cell records of slab k of depth d for its cells; a slab outside the tree keeps its
// tables and records as they are.
void sizeCellRecords(const Octree& tree, int d, int k, CrossSliceIsoData& slab) {
    const int g = d + tree.depthOffset, o = k + tree.localInset(d);
    if (g >= tree.sortedNodes.levels || o < 0 || o >= (1 << g)) return;
    const std::vector<int>& starts = tree.sortedNodes.sliceStart[size_t(g)];
    const size_t cells = size_t(starts[size_t(o) + 1] - starts[size_t(o)]);
    slab.cellKinds.resize(cells);
    slab.subdividedAcross.resize(cells);
}

// The records of a slab's cell from the neighbourhood its tables were made from.
void setCellRecords(const Octree& tree, CrossSliceIsoData& slab, int position, const Neighbors3& n) {
    const size_t c = size_t(position - slab.tables.nodeOffset);
    const OctNode* cell = n.neighbors[1][1][1];
    slab.cellKinds[c] = isLeafCell(tree, cell) ? CellKind::Leaf : isParentCell(tree, cell) ? CellKind::Parent : CellKind::Other;
    uint8_t across = 0;
    for (int axis = 0; axis < 3; axis++)
        for (int side = 0; side < 2; side++) {
            // Most neighbours have no children: that is read first, before their parents' flags.
            const OctNode* neighbor = acrossFace(n, axis, side);
            if (neighbor && neighbor->children && activeWithVisibleChildren(tree, neighbor))
                across |= uint8_t(1 << (2 * axis + side));
        }
    slab.subdividedAcross[c] = across;
}

}  // namespace

bool prepareIsoRecords(IsoExtraction& x, int last) {
    std::vector<SliceIsoData*> clearedSlices;
    std::vector<CrossSliceIsoData*> clearedSlabs;
    for (int d = x.tree.maxDepth; d >= 0; d--) {
        SlabIsoData& depth = x.depths[size_t(d)];
        const int upTo = last >> (x.tree.maxDepth - d);
        // After the last slice of a depth these describe cells outside the cube, never read.
        const int firstSlice = depth.preparedSlices + 1, lastSlice = upTo + 1;
        const int firstSlab = depth.preparedSlabs + 1, lastSlab = upTo;
        if (firstSlice > lastSlice && firstSlab > lastSlab) continue;
        std::vector<SliceTables*> slices;
        std::vector<CrossSliceTables*> slabs;
        for (int s = firstSlice; s <= lastSlice; s++) {
            slices.push_back(&x.slice(d, s).tables);
            clearedSlices.push_back(&x.slice(d, s));
        }
        for (int k = firstSlab; k <= lastSlab; k++) {
            slabs.push_back(&x.slab(d, k).tables);
            clearedSlabs.push_back(&x.slab(d, k));
            sizeCellRecords(x.tree, d, k, x.slab(d, k));
        }
        const SortedNodes::SlabCellVisitor slabCell = [&x, d](int k, int position, const Neighbors3& n) {
            setCellRecords(x.tree, x.slab(d, k), position, n);
        };
        if (!x.tree.sortedNodes.setSliceRunTables(d, firstSlice, lastSlice, slices.data(), firstSlab, lastSlab,
                                                  slabs.data(), x.threads, x.tree.errors(), slabCell))
            return x.stop();
        depth.preparedSlices = std::max(depth.preparedSlices, lastSlice);
        depth.preparedSlabs = std::max(depth.preparedSlabs, lastSlab);
    }
    // Every record is cleared on its own: freeing the maps' entries is most of the work.
    const int sliceCount = int(clearedSlices.size());
    parallelTasks(x.threads, sliceCount + int(clearedSlabs.size()), [&](int r) {
        if (r < sliceCount) clearedSlices[size_t(r)]->reset(x.nonLinearFit, x.mapShards);
        else clearedSlabs[size_t(r - sliceCount)]->reset(x.mapShards);
    });
    return true;
}

bool setUpIsoExtraction(IsoExtraction& x) {
    Octree& tree = x.tree;
    const int maxDepth = tree.maxDepth;
    x.threads = tree.threads > 1 ? tree.threads : 1;
    // One shard for one thread; else about two per thread.
    while (x.mapShards < 2 * x.threads && x.mapShards < FaceEdgeMap::kMostShards && x.threads > 1) x.mapShards *= 2;
    x.finestDepth = tree.depthOffset + maxDepth;
    if (x.colorField) x.colorTables.reset(new ColorBSplineTables(maxDepth));
    x.coarse = coarseCoefficients(tree, x.solution);
    tree.updateMemoryUse();
    for (int d = 0; d <= maxDepth; d++) {
        x.evaluators.emplace_back(new DepthEvaluator());
        x.evaluators.back()->set(d);
    }
    x.depths.resize(size_t(maxDepth) + 1);
    x.threadCaches.resize(size_t(maxDepth) + 1);
    for (int d = 0; d <= maxDepth; d++) {
        x.threadCaches[d].resize(size_t(x.threads));
        const int g = d + tree.depthOffset;
        for (IsoThreadCaches& caches : x.threadCaches[d]) {
            caches.neighbors.setDepth(g);
            if (x.density) caches.density.setDepth(g);
            if (x.colorField) caches.color.setDepth2(g);
        }
    }

    if (x.batch <= 0) x.batch = batchSlices(x);
    x.ring = x.batch + kRingMargin;
    for (SlabIsoData& depth : x.depths) {
        depth.slices.resize(size_t(x.ring));
        depth.slabs.resize(size_t(x.ring));
    }
    return prepareIsoRecords(x, 0);
}

bool runIsoExtraction(IsoExtraction& x) {
    Octree& tree = x.tree;
    const int maxDepth = tree.maxDepth;
    if (!setUpIsoExtraction(x)) return false;
    // The finest depth advances a batch of slices per step; a coarser depth takes the slices that
    // coincide with the batch's after every finer depth, so it sees their finished results below
    // them. Slice 0 is a step of its own.
    for (int first = 0, last = 0; first <= (1 << maxDepth); first = last + 1, last = std::min(first + x.batch - 1, 1 << maxDepth)) {
        if (!prepareIsoRecords(x, last)) return false;
        for (int d = maxDepth; d >= 0; d--) {
            const int m = maxDepth - d;
            const int from = (first + (1 << m) - 1) >> m, to = last >> m;
            if (from <= to && !processSlices(x, d, from, to)) return false;
        }
    }
    tree.updateMemoryUse();
    return true;
}

bool extractIsoSurface(Octree& tree, const DensityEstimate* density, const ColorField* colorField,
                       const NodeVector& solution, float isoValue,
                       CoredMeshData<PlyColorAndValueVertex<float>>& mesh, bool nonLinearFit, bool, bool) {
    IsoExtraction x(tree, density, colorField, solution, isoValue, mesh, nonLinearFit);
    return runIsoExtraction(x);
}

}  // namespace PELK
