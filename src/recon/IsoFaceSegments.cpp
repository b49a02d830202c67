#include "recon/IsoExtraction.h"
#include "recon/IsoKeys.h"
#include "recon/IsoSquareTables.h"

namespace PELK {

namespace {

// The key of the vertex on edge `index` of the records; false after the error line "Edge not set
// <which>" when the edge carries none.
bool segmentEnd(IsoExtraction& x, const IsoElements& records, int index, int which, int d, int s, int64_t& key) {
    if (!isSet(records.edgeSet[index])) return x.fail("Edge not set %d: %d / %d", which, s, 1 << d);
    key = atomicLoad(records.edgeKeys[index]);
    return true;
}

// Stores the segments of the cell's face (axis, side) at face index f, and enters them for every
// ancestor whose face holds this one, up to the depth where the cell across is subdivided: the
// coarser leaf across finds them there by its face's key. recordsOf(depth, slice or slab) gives
// an ancestor's records.
template <class RecordsOf>
void storeSegments(IsoExtraction& x, NeighborCache& cache, OctNode* cell, int d, int s, int axis, int side,
                   IsoElements& records, int f, const FaceEdges& edges, RecordsOf recordsOf) {
    storeFaceEdges(records.faceEdges[f], edges);
    markSet(records.faceSet[f]);
    OctNode* node = cell;
    for (int dd = d, ss = s; x.tree.isSortedSystemNode(node->parent) && childBit(node, axis) == side;) {
        node = node->parent;
        dd--;
        ss /= 2;
        if (activeWithVisibleChildren(x.tree, acrossFace(cache.getNeighbors(node), axis, side))) break;
        // Made even when empty.
        recordsOf(dd, ss).faceEdgeMap.update(faceKey(node, x.finestDepth, axis, side), [&](std::vector<IsoEdge>& list) {
            list.insert(list.end(), edges.edges, edges.edges + edges.count);
        });
    }
}

}  // namespace

bool linkSliceIsoEdges(IsoExtraction& x, int d, int first, int last, int z) {
    return forEachSlabCell(x, d, first - z, last - z, CellKind::Leaf, [&](OctNode* cell, int thread, int slab) {
        const int s = slab + z;
        SliceIsoData& slice = x.slice(d, s);
        const int f = slice.tables.face(cell);
        if (isSet(slice.faceSet[f])) return;
        NeighborCache& cache = x.caches(d, thread).neighbors;
        // Finer cells across the slice supply the segments of a subdivided face.
        if (x.subdividedAcross(d, slab, cell, 2, z)) return;
        const SquareSegments& segments = squareEdgeSegments[slice.mcIndex[slice.cell(cell)]];
        FaceEdges edges;
        const int* edgeIndices = slice.tables.edges(cell);
        for (int k = 0; k < segments.count; k++)
            if (!segmentEnd(x, slice, edgeIndices[segments.edges[k][0]], 1, d, s, edges.edges[k].from) ||
                !segmentEnd(x, slice, edgeIndices[segments.edges[k][1]], 1, d, s, edges.edges[k].to))
                return;
        edges.count = segments.count;
        storeSegments(x, cache, cell, d, s, 2, z, slice, f, edges,
                      [&](int dd, int ss) -> IsoElements& { return x.slice(dd, ss); });
    });
}

bool linkCrossSliceIsoEdges(IsoExtraction& x, int d, int first, int last) {
    return forEachSlabCell(x, d, first, last, CellKind::Leaf, [&](OctNode* cell, int thread, int s) {
        const SliceIsoData& back = x.slice(d, s);
        const SliceIsoData& front = x.slice(d, s + 1);
        CrossSliceIsoData& slab = x.slab(d, s);
        const int cube = back.mcIndex[back.cell(cell)] | front.mcIndex[front.cell(cell)] << 4;
        NeighborCache& cache = x.caches(d, thread).neighbors;
        for (int o = 0; o < 2; o++)
            for (int side = 0; side < 2; side++) {
                // Square edge (o, side) carries the face perpendicular to y (o = 0) or to x (o = 1).
                const int e = squareEdgeIndex(o, side);
                const int axis = o == 0 ? 1 : 0;
                const int f = slab.tables.faces(cell)[e];
                if (isSet(slab.faceSet[f]) || x.subdividedAcross(d, s, cell, axis, side)) continue;
                // The face read as a square (u, w): w along z, u along the face's other axis.
                const SquareSegments& segments = squareEdgeSegments[sideFaceSquareIndex(cube, o == 0, side)];
                FaceEdges edges;
                for (int k = 0; k < segments.count; k++)
                    for (int j = 0; j < 2; j++) {
                        const int q = segments.edges[k][j];
                        const int qp = squareEdgePosition[q];
                        int64_t& end = j ? edges.edges[k].to : edges.edges[k].from;
                        const bool found =
                            squareEdgeOrientation[q] == 1
                                ? segmentEnd(x, slab, slab.tables.edges(cell)[o == 0 ? (qp | side << 1) : (side | qp << 1)],
                                             3, d, s, end)
                                : segmentEnd(x, qp ? front : back, (qp ? front : back).tables.edges(cell)[e], 5, d, s, end);
                        if (!found) return;
                    }
                edges.count = segments.count;
                storeSegments(x, cache, cell, d, s, axis, side, slab, f, edges,
                              [&](int dd, int ss) -> IsoElements& { return x.slab(dd, ss); });
            }
    });
}

}  // namespace PELK
