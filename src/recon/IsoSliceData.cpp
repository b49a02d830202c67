/*
 * Resizes and clears the reusable slice and slab records before a number reuses them: maps are
 * emptied, arrays grown to the tables' counts, set flags zeroed.
 */
#include "recon/IsoSliceData.h"

#include <algorithm>

namespace PELK {

namespace {

template <class T>
void grow(std::vector<T>& array, int count) {
    // A smaller count keeps the larger array with stale values; only the set flags, cleared below,
    // tell which are current.
    if (count > int(array.size())) {
        // Swapping with an empty vector frees the old storage before the resize allocates, so both
        // are never held at once.
        std::vector<T>().swap(array);
        array.resize(size_t(count));
    }
}

void clearFlags(std::vector<uint8_t>& flags, int count) { std::fill(flags.begin(), flags.begin() + count, 0); }

}  // namespace

void IsoElements::resetElements(int edgeCount, int faceCount, int shards) {
    faceEdgeMap.reset(shards);
    edgeVertexMap.reset(shards);
    vertexPairMap.reset(shards);
    grow(edgeKeys, edgeCount);
    grow(edgeSet, edgeCount);
    grow(faceEdges, faceCount);
    grow(faceSet, faceCount);
    clearFlags(edgeSet, edgeCount);
    clearFlags(faceSet, faceCount);
}

void SliceIsoData::reset(bool nonLinearFit, int shards) {
    resetElements(tables.edgeCount, tables.faceCount, shards);
    if (tables.nodeCount > 0) grow(mcIndex, tables.nodeCount);
    if (tables.cornerCount > 0) {
        grow(cornerValues, tables.cornerCount);
        grow(cornerSet, tables.cornerCount);
        if (nonLinearFit) grow(cornerGradients, tables.cornerCount);
    }
    clearFlags(cornerSet, tables.cornerCount);
}

}  // namespace PELK
