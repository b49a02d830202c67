#pragma once
// Per-slice and per-slab state of the iso-surface extraction. The arrays are indexed by the slice
// tables' dense numbers and grow, never shrink, as the records are reused slice after slice.
//
// Corner values, edge keys and face segments can be reached by several cells of one loop at once;
// every such cell computes the same value, so they are written without locks but through atomic
// stores, and the set flag is stored last (release) and read first (acquire).
#include <cstdint>
#include <vector>

#include "recon/CrossSliceTables.h"
#include "recon/IsoRecords.h"
#include "recon/IsoShardedMap.h"
#include "recon/Point3D.h"
#include "recon/SliceTables.h"

namespace PELK {

template <class T>
inline T atomicLoad(const T& value) {
    T out;
    __atomic_load(&value, &out, __ATOMIC_RELAXED);
    return out;
}
template <class T>
inline void atomicStore(T& target, T value) {
    __atomic_store(&target, &value, __ATOMIC_RELAXED);
}
inline bool isSet(const uint8_t& flag) { return __atomic_load_n(&flag, __ATOMIC_ACQUIRE) != 0; }
inline void markSet(uint8_t& flag) { __atomic_store_n(&flag, uint8_t(1), __ATOMIC_RELEASE); }

inline void storeFaceEdges(FaceEdges& target, const FaceEdges& value) {
    for (int k = 0; k < 2; k++) {
        atomicStore(target.edges[k].from, value.edges[k].from);
        atomicStore(target.edges[k].to, value.edges[k].to);
    }
    atomicStore(target.count, value.count);
}
inline FaceEdges loadFaceEdges(const FaceEdges& source) {
    FaceEdges out;
    out.count = atomicLoad(source.count);
    for (int k = 0; k < out.count; k++) out.edges[k] = {atomicLoad(source.edges[k].from), atomicLoad(source.edges[k].to)};
    return out;
}

using FaceEdgeMap = IsoShardedMap<std::vector<IsoEdge>>;
using EdgeVertexMap = IsoShardedMap<IsoVertex>;
using VertexPairMap = IsoShardedMap<int64_t>;

// What slice and slab records share: the vertices on their edges and the segments on their faces.
struct IsoElements {
    std::vector<int64_t> edgeKeys;
    std::vector<uint8_t> edgeSet;  // the edge carries a vertex
    std::vector<FaceEdges> faceEdges;
    std::vector<uint8_t> faceSet;
    FaceEdgeMap faceEdgeMap;       // segments of subdivided faces, by the coarse face's key
    EdgeVertexMap edgeVertexMap;
    VertexPairMap vertexPairMap;   // the two vertices on the halves of one coarse edge

    // Clears the maps (spread over `shards` shards), grows the arrays to the counts and clears the
    // set flags.
    void resetElements(int edgeCount, int faceCount, int shards);
};

// One slice plane of one depth.
struct SliceIsoData : IsoElements {
    SliceTables tables;
    std::vector<float> cornerValues;
    std::vector<Point3D<float>> cornerGradients;  // only with the non-linear fit
    std::vector<uint8_t> cornerSet;
    std::vector<uint8_t> mcIndex;  // per cell of the span: square index of its face in the slice

    int cell(const OctNode* node) const { return node->nodeData.nodeIndex - tables.nodeOffset; }
    void reset(bool nonLinearFit, int shards);
};

// What a cell is to the extraction's stages: a leaf carries corner values, vertices and polygons,
// a parent takes its edges' vertices from its children.
enum class CellKind : uint8_t { Other, Leaf, Parent };

// One slab between two slice planes of one depth.
struct CrossSliceIsoData : IsoElements {
    CrossSliceTables tables;
    // Per cell of the slab, set with the tables: its kind, and bit 2 * axis + side when the cell
    // across its face (axis, side) has visible children.
    std::vector<CellKind> cellKinds;
    std::vector<uint8_t> subdividedAcross;

    void reset(int shards) { resetElements(tables.edgeCount, tables.faceCount, shards); }
};

// The records of one depth, a ring: slice s in slices[s % size], slab s in slabs[s % size].
struct SlabIsoData {
    std::vector<SliceIsoData> slices;
    std::vector<CrossSliceIsoData> slabs;
    int preparedSlices = -1;  // the last slice and slab numbered
    int preparedSlabs = -1;
};

}  // namespace PELK
