/*
 * Brings the iso vertices that finer cells found up to the edges of parent cells, one slice or
 * slab of depth d at a time, reading the records of depth d + 1. An edge whose two finer halves
 * have exactly one vertex between them takes that vertex under the same key. An edge with a vertex
 * on each half gets no vertex of its own; instead the two keys are recorded as a pair. Both stages
 * need the finer depth's records to be complete for the matching slices and slabs.
 */
#include "recon/IsoExtraction.h"
#include "recon/IsoSquareTables.h"

namespace PELK {

namespace {

// Makes coarse edge k carry the vertex of the one finer half edge that has one (finer edge index
// kf); false after an error line when the finer map lacks it.
bool takeFinerVertex(IsoExtraction& x, const IsoElements& finer, int kf, IsoElements& coarse, int k) {
    // The coarse edge keeps the finer key, so both depths share one mesh vertex and its index.
    const int64_t key = atomicLoad(finer.edgeKeys[kf]);
    const IsoVertex* found = finer.edgeVertexMap.find(key);
    if (!found) return x.fail("Couldn't find vertex in edge map");
    coarse.edgeVertexMap.set(key, *found);
    atomicStore(coarse.edgeKeys[k], key);
    markSet(coarse.edgeSet[k]);
    return true;
}

// Entered both ways, so a lookup from either vertex finds the other.
void recordPair(IsoElements& records, int64_t key0, int64_t key1) {
    records.vertexPairMap.set(key0, key1);
    records.vertexPairMap.set(key1, key0);
}

}  // namespace

bool copyFinerSliceEdges(IsoExtraction& x, int d, int first, int last, int z) {
    const Octree& tree = x.tree;
    return forEachSlabCell(x, d, first - z, last - z, CellKind::Parent, [&](OctNode* cell, int, int slab) {
        const int s = slab + z;
        SliceIsoData& slice = x.slice(d, s);
        // Slice s of depth d lies on slice 2s of depth d + 1; for example, slice 3 lies on slice
        // 6.
        SliceIsoData& finer = x.slice(d + 1, 2 * s);
        for (int e = 0; e < 4; e++) {
            const int k = slice.tables.edges(cell)[e];
            // Edges that already carry a vertex keep it.
            if (isSet(slice.edgeSet[k])) continue;
            const int o = squareEdgeOrientation[e], y = squareEdgePosition[e];
            // Child indices pack x | y << 1 | z << 2. For an x edge with y = 1 and z = 0, the two
            // halves are children 2 and 3.
            const OctNode* child0 = cell->children + (o == 0 ? (0 | y << 1 | z << 2) : (y | 0 << 1 | z << 2));
            const OctNode* child1 = cell->children + (o == 0 ? (1 | y << 1 | z << 2) : (y | 1 << 1 | z << 2));
            // If either half is missing from the sorted system, the edge is left unset.
            if (!tree.isSortedSystemNode(child0) || !tree.isSortedSystemNode(child1)) continue;
            const int k0 = finer.tables.edges(child0)[e], k1 = finer.tables.edges(child1)[e];
            const bool set0 = isSet(finer.edgeSet[k0]), set1 = isSet(finer.edgeSet[k1]);
            // When both halves are unset, there is no crossing and nothing is recorded.
            if (set0 != set1) {
                if (!takeFinerVertex(x, finer, set0 ? k0 : k1, slice, k)) return;
            } else if (set0) {
                // A vertex on each half: loops of coarser leaves along this edge jump between them.
                const int64_t key0 = atomicLoad(finer.edgeKeys[k0]), key1 = atomicLoad(finer.edgeKeys[k1]);
                recordPair(slice, key0, key1);
                const int fixedAxis = o == 0 ? 1 : 0;
                const OctNode* node = cell;
                // Climbs while the node lies on its parent's face that holds the edge, so every
                // ancestor's slice along it gets the pair.
                for (int dd = d, ss = s; tree.isSortedSystemNode(node->parent) && childBit(node, fixedAxis) == y &&
                                         childBit(node, 2) == z;) {
                    node = node->parent;
                    dd--;
                    ss /= 2;
                    recordPair(x.slice(dd, ss), key0, key1);
                }
            }
        }
    });
}

bool copyFinerCrossSliceEdges(IsoExtraction& x, int d, int first, int last) {
    const Octree& tree = x.tree;
    return forEachSlabCell(x, d, first, last, CellKind::Parent, [&](OctNode* cell, int, int s) {
        CrossSliceIsoData& slab = x.slab(d, s);
        CrossSliceIsoData& finer0 = x.slab(d + 1, 2 * s);
        CrossSliceIsoData& finer1 = x.slab(d + 1, 2 * s + 1);
        for (int c = 0; c < 4; c++) {
            const int k = slab.tables.edges(cell)[c];
            if (isSet(slab.edgeSet[k])) continue;
            // Children c and c | 4 hold the lower and upper halves of the z edge at corner c, in
            // finer slabs 2s and 2s + 1.
            const OctNode* child0 = cell->children + c;
            const OctNode* child1 = cell->children + (c | 4);
            if (!tree.isSortedSystemNode(child0) || !tree.isSortedSystemNode(child1)) continue;
            const int k0 = finer0.tables.edges(child0)[c], k1 = finer1.tables.edges(child1)[c];
            const bool set0 = isSet(finer0.edgeSet[k0]), set1 = isSet(finer1.edgeSet[k1]);
            if (set0 != set1) {
                if (!takeFinerVertex(x, set0 ? finer0 : finer1, set0 ? k0 : k1, slab, k)) return;
            } else if (set0) {
                const int64_t key0 = atomicLoad(finer0.edgeKeys[k0]), key1 = atomicLoad(finer1.edgeKeys[k1]);
                // Unlike slice edges, this pair is recorded only at this depth.
                recordPair(slab, key0, key1);
            }
        }
    });
}

}  // namespace PELK
