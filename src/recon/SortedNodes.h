#pragma once
// The active nodes of a completed tree in solver order: by global depth, then z offset, then
// depth-first order. Every depth, and every z slice of a depth, is a contiguous range of positions,
// and a sorted node's `nodeIndex` is its position.
#include <cstddef>
#include <vector>

#include "recon/OctNode.h"

namespace PELK {

struct CrossSliceTables;
class ReconErrors;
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
};

}  // namespace PELK
