#include "recon/IsoSliceData.h"

#include <algorithm>

namespace PELK {

namespace {

template <class T>
void grow(std::vector<T>& array, int count) {
    if (count > int(array.size())) {
        std::vector<T>().swap(array);
        array.resize(size_t(count));
    }
}

void clearFlags(std::vector<uint8_t>& flags, int count) { std::fill(flags.begin(), flags.begin() + count, 0); }

}  // namespace

void SliceIsoData::reset(bool nonLinearFit) {
    faceEdgeMap.clear();
    edgeVertexMap.clear();
    vertexPairMap.clear();
    if (tables.nodeCount > 0) grow(mcIndex, tables.nodeCount);
    if (tables.cornerCount > 0) {
        grow(cornerValues, tables.cornerCount);
        grow(cornerSet, tables.cornerCount);
        if (nonLinearFit) grow(cornerGradients, tables.cornerCount);
    }
    grow(edgeKeys, tables.edgeCount);
    grow(edgeSet, tables.edgeCount);
    grow(faceEdges, tables.faceCount);
    grow(faceSet, tables.faceCount);
    clearFlags(cornerSet, tables.cornerCount);
    clearFlags(edgeSet, tables.edgeCount);
    clearFlags(faceSet, tables.faceCount);
}

void CrossSliceIsoData::reset() {
    faceEdgeMap.clear();
    edgeVertexMap.clear();
    vertexPairMap.clear();
    grow(edgeKeys, tables.edgeCount);
    grow(edgeSet, tables.edgeCount);
    grow(faceEdges, tables.faceCount);
    grow(faceSet, tables.faceCount);
    clearFlags(edgeSet, tables.edgeCount);
    clearFlags(faceSet, tables.faceCount);
}

}  // namespace PELK
