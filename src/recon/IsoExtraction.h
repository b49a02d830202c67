#pragma once
// State and stages of one iso-surface extraction. Every stage is a parallel loop over the cells of
// one slab of one depth; it returns false after an "[ERROR] " line, and once one has failed every
// later stage does nothing.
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
    NodeVector coarse;
    std::unique_ptr<ColorBSplineTables> colorTables;
    std::vector<std::unique_ptr<DepthEvaluator>> evaluators;  // per local depth
    std::vector<SlabIsoData> depths;                          // per local depth
    std::vector<std::vector<IsoThreadCaches>> threadCaches;   // per local depth and thread

    std::atomic<bool> failed{false};

    // One lock per kind of shared update.
    std::mutex slicePoints, coarserSlicePoints, crossPoints, coarserCrossPoints;
    std::mutex finerEdgeKeys, edgePairs, finerCrossEdgeKeys, crossEdgePairs;
    std::mutex faceEdgeLists, crossFaceEdgeLists;

    IsoExtraction(Octree& tree, const DensityEstimate* density, const ColorField* colorField,
                  const NodeVector& solution, float isoValue, Mesh& mesh, bool nonLinearFit)
        : tree(tree), density(density), colorField(colorField), solution(solution), isoValue(isoValue),
          mesh(mesh), nonLinearFit(nonLinearFit) {}

    SliceIsoData& slice(int d, int s) { return depths[d].slices[s & 1]; }
    CrossSliceIsoData& slab(int d, int s) { return depths[d].slabs[s & 1]; }
    // Sorted positions of the cells of local depth d in slab s.
    void slabCells(int d, int s, int& begin, int& end) const;
    IsoThreadCaches& caches(int d, int thread) { return threadCaches[d][thread]; }
    // Threads for a loop over `cells` cells: slabs of coarse depths are too small to be worth
    // waking the team for.
    int loopThreads(int cells) const { return std::max(1, std::min(threads, cells / 64)); }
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

// The parallel loop of every stage: body(cell, thread) on the cells of slab s of depth d that
// `take` accepts. False once the extraction has failed.
template <class Take, class Body>
bool forEachSlabCell(IsoExtraction& x, int d, int s, Take take, Body body) {
    if (x.failed) return false;
    int begin, end;
    x.slabCells(d, s, begin, end);
    parallelFor(x.loopThreads(end - begin), begin, end, [&](int i, int thread) {
        if (x.failed) return;
        OctNode* cell = x.tree.sortedNodes.treeNodes[i];
        if (take(x.tree, cell)) body(cell, thread);
    });
    return !x.failed;
}

// Coarse coefficients, evaluators, caches, and the records of slices 0 and 1 and slab 0 of every
// depth.
bool setUpIsoExtraction(IsoExtraction& x);

bool copyFinerSliceEdges(IsoExtraction& x, int d, int s, int z);
bool evaluateSliceCorners(IsoExtraction& x, int d, int s, int z);
bool findSliceIsoVertices(IsoExtraction& x, int d, int s, int z);
bool linkSliceIsoEdges(IsoExtraction& x, int d, int s, int z);
bool copyFinerCrossSliceEdges(IsoExtraction& x, int d, int s);
bool findCrossSliceIsoVertices(IsoExtraction& x, int d, int s);
bool linkCrossSliceIsoEdges(IsoExtraction& x, int d, int s);
bool closeIsoPolygons(IsoExtraction& x, int d, int s);

}  // namespace PELK
