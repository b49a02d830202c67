#pragma once
// Dense numbers of the corners, edges and faces lying in one slice plane, shared by the cells of
// one depth on both sides of it. Square corner (x, y) is x | y << 1; square edge (o, p) of
// orientation o (0 along x, 1 along y) at position p is 0 for (0, 0), 1 for (1, 1), 2 for (0, 1)
// and 3 for (1, 0).
#include <vector>

#include "recon/OctNode.h"

namespace PELK {

struct SliceTables {
    std::vector<int> cornerIndices;  // 4 per cell
    std::vector<int> edgeIndices;    // 4 per cell
    std::vector<int> faceIndex;      // 1 per cell
    int cornerCount = 0;
    int edgeCount = 0;
    int faceCount = 0;
    // The cells of the span: sorted positions nodeOffset .. nodeOffset + nodeCount - 1.
    int nodeOffset = 0;
    int nodeCount = 0;

    const int* corners(const OctNode* cell) const { return &cornerIndices[4 * (cell->nodeData.nodeIndex - nodeOffset)]; }
    const int* edges(const OctNode* cell) const { return &edgeIndices[4 * (cell->nodeData.nodeIndex - nodeOffset)]; }
    int face(const OctNode* cell) const { return faceIndex[cell->nodeData.nodeIndex - nodeOffset]; }
};

// Index of the square edge of orientation o at position p.
inline int squareEdgeIndex(int o, int p) {
    static constexpr int kIndex[2][2] = {{0, 2}, {3, 1}};
    return kIndex[o][p];
}

}  // namespace PELK
