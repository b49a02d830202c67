#pragma once
// The active nodes of a completed tree in solver order: by global depth, then z offset, then
// depth-first order. Every depth, and every z slice of a depth, is a contiguous range of positions,
// and a sorted node's `nodeIndex` is its position.
#include <cstddef>
#include <functional>
#include <vector>

#include "recon/OctNode.h"

namespace PELK {

struct CrossSliceTables;
class ReconErrors;
template <int W>
struct Neighbors;
struct SliceTables;

class SortedNodes {
public:
    // sliceStart[d][z]: position of the first node of global depth d with z offset z; entry 2^d
    // ends depth d (and starts depth d + 1).
    std::vector<std::vector<int>> sliceStart;
    // Number of global depths (deepest + 1).
    int levels = 0;
    std::vector<OctNode*> treeNodes;
    // Global depth of the unit cube when the nodes were sorted.
    int depthOffset = 0;

    // Sorts the active nodes below `root` and numbers them by position; when `map` is given,
    // map[position] is the node's number before.
    void set(OctNode* root, int depthOffset, std::vector<int>* map);
    void destroy();

    int size() const { return int(treeNodes.size()); }
    // Position range of global depth g.
    int begin(int g) const { return sliceStart[g][0]; }
    int end(int g) const { return sliceStart[g][std::size_t(1) << g]; }

    // Numbers the corners, edges and faces in slice s (local depth d): true, leaving the tables as
    // they are when the slice lies outside the tree; false after an error line to `errors` when a
    // cell of the span is not next to the slice.
    bool setSliceTables(SliceTables& tables, int depth, int slice, int threads, ReconErrors& errors) const;
    // Numbers the z edges and side faces of slab s (local depth d); true, leaving the tables as
    // they are when the slab lies outside the tree.
    bool setCrossSliceTables(CrossSliceTables& tables, int depth, int slab, int threads) const;
    // Both at once for slices firstSlice..lastSlice (slices[s - firstSlice]) and slabs
    // firstSlab..lastSlab (slabs[k - firstSlab]) of local depth d: the same tables, from one
    // neighbourhood per cell and one parallel loop; false after an error line to `errors` when a
    // cell is not where the sorting put it. slabCell(k, position, neighbourhood), when given, is
    // called (on the loop's threads) for every cell of the run's slabs with the neighbourhood the
    // tables were made from.
    using SlabCellVisitor = std::function<void(int slab, int position, const Neighbors<3>& neighbors)>;
    bool setSliceRunTables(int depth, int firstSlice, int lastSlice, SliceTables* const* slices, int firstSlab,
                           int lastSlab, CrossSliceTables* const* slabs, int threads, ReconErrors& errors,
                           const SlabCellVisitor& slabCell = nullptr) const;
};

}  // namespace PELK
