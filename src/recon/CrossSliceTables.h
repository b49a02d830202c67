#pragma once
// Dense numbers of the z edges and side faces crossing one slab between two slice planes, shared by
// the cells of one depth in the slab. Edges are listed by square corner, faces by the square edge
// they stand on (see SliceTables.h).
#include <vector>

#include "recon/OctNode.h"

namespace PELK {

struct CrossSliceTables {
    std::vector<int> edgeIndices;  // 4 per cell
    std::vector<int> faceIndices;  // 4 per cell
    int edgeCount = 0;
    int faceCount = 0;
    int nodeOffset = 0;
    int nodeCount = 0;

    const int* edges(const OctNode* cell) const { return &edgeIndices[4 * (cell->nodeData.nodeIndex - nodeOffset)]; }
    const int* faces(const OctNode* cell) const { return &faceIndices[4 * (cell->nodeData.nodeIndex - nodeOffset)]; }
};

}  // namespace PELK
