#include "recon/IsoSurfaceExtraction.h"

#include <cstdarg>

#include "recon/CoefficientUpSampling.h"
#include "recon/IsoExtraction.h"

namespace PELK {

void IsoExtraction::slabCells(int d, int s, int& begin, int& end) const {
    const std::vector<int>& starts = tree.sortedNodes.sliceStart[d + tree.depthOffset];
    const int z = s + tree.localInset(d);
    begin = starts[z];
    end = starts[z + 1];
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

// Numbers slice s of depth d afresh and clears its record.
bool prepareSlice(IsoExtraction& x, int d, int s) {
    SliceIsoData& slice = x.slice(d, s);
    if (!x.tree.sortedNodes.setSliceTables(slice.tables, d, s, x.threads, x.tree.errors())) return x.stop();
    slice.reset(x.nonLinearFit);
    return true;
}

void prepareSlab(IsoExtraction& x, int d, int s) {
    CrossSliceIsoData& slab = x.slab(d, s);
    x.tree.sortedNodes.setCrossSliceTables(slab.tables, d, s, x.threads);
    slab.reset();
}

// Slice s of depth d: the cells of slab s - 1 below it and of slab s above it.
bool processSlice(IsoExtraction& x, int d, int s) {
    const int last = 1 << d;
    for (int z : {1, 0}) {
        if ((z == 1 && s == 0) || (z == 0 && s == last)) continue;
        if (d < x.tree.maxDepth && !copyFinerSliceEdges(x, d, s, z)) return false;
    }
    if (s > 0 && d < x.tree.maxDepth && !copyFinerCrossSliceEdges(x, d, s - 1)) return false;
    using Stage = bool (*)(IsoExtraction&, int, int, int);
    for (Stage stage : {Stage(evaluateSliceCorners), Stage(findSliceIsoVertices), Stage(linkSliceIsoEdges)})
        for (int z : {1, 0}) {
            if ((z == 1 && s == 0) || (z == 0 && s == last)) continue;
            if (!stage(x, d, s, z)) return false;
        }
    if (s == 0) return true;
    return findCrossSliceIsoVertices(x, d, s - 1) && linkCrossSliceIsoEdges(x, d, s - 1) &&
           closeIsoPolygons(x, d, s - 1);
}

}  // namespace

bool setUpIsoExtraction(IsoExtraction& x) {
    Octree& tree = x.tree;
    const int maxDepth = tree.maxDepth;
    x.threads = tree.threads > 1 ? tree.threads : 1;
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

    for (int d = maxDepth; d >= 0; d--) {
        if (!prepareSlice(x, d, 0) || !prepareSlice(x, d, 1)) return false;
        prepareSlab(x, d, 0);
    }
    return true;
}

namespace {

bool extract(IsoExtraction& x) {
    Octree& tree = x.tree;
    const int maxDepth = tree.maxDepth;
    if (!setUpIsoExtraction(x)) return false;
    for (int d = maxDepth; d >= 0; d--)
        if (!processSlice(x, d, 0)) return false;

    // The finest depth advances one slice per step; a coarser depth takes its step when its slice
    // coincides, after every finer depth, so it sees their finished results below the plane.
    for (int t = 0; t < (1 << maxDepth); t++) {
        for (int d = maxDepth, s = t + 1;; d--, s /= 2) {
            if (!processSlice(x, d, s)) return false;
            if (s & 1) break;
        }
        for (int d = maxDepth, s = t + 1;; d--, s /= 2) {
            // After the last slice of a depth these describe cells outside the cube, never read.
            if (!prepareSlice(x, d, s + 1)) return false;
            prepareSlab(x, d, s);
            if (s & 1) break;
        }
    }
    tree.updateMemoryUse();
    return true;
}

}  // namespace

bool extractIsoSurface(Octree& tree, const DensityEstimate* density, const ColorField* colorField,
                       const NodeVector& solution, float isoValue,
                       CoredMeshData<PlyColorAndValueVertex<float>>& mesh, bool nonLinearFit, bool, bool) {
    IsoExtraction x(tree, density, colorField, solution, isoValue, mesh, nonLinearFit);
    return extract(x);
}

}  // namespace PELK
