#include "recon/IsoExtraction.h"
#include "recon/IsoKeys.h"
#include "recon/IsoSquareTables.h"
#include "recon/ParallelFor.h"

namespace PELK {

namespace {

bool activeWithVisibleChildren(const OctNode* node) { return Octree::isActive(node) && hasVisibleChildren(node); }

void appendSegments(FaceEdgeMap& map, int64_t key, const FaceEdges& edges) {
    std::vector<IsoEdge>& list = map[key];  // made even when empty: the face is covered
    list.insert(list.end(), edges.edges, edges.edges + edges.count);
}

}  // namespace

bool linkSliceIsoEdges(IsoExtraction& x, int d, int s, int z) {
    if (x.failed) return false;
    const Octree& tree = x.tree;
    int begin, end;
    x.slabCells(d, s - z, begin, end);
    parallelFor(x.loopThreads(end - begin), begin, end, [&](int i, int thread) {
        if (x.failed) return;
        OctNode* cell = tree.sortedNodes.treeNodes[i];
        if (!isLeafCell(tree, cell)) return;
        SliceIsoData& slice = x.slice(d, s);
        const int f = slice.tables.face(cell);
        if (isSet(slice.faceSet[f])) return;
        NeighborCache& cache = x.caches(d, thread).neighbors;
        // Finer cells across the slice supply the segments of a subdivided face.
        if (activeWithVisibleChildren(cache.getNeighbors(cell).neighbors[1][1][2 * z])) return;
        const SquareSegments& segments = squareEdgeSegments[slice.mcIndex[slice.cell(cell)]];
        FaceEdges edges;
        const int* edgeIndices = slice.tables.edges(cell);
        for (int k = 0; k < segments.count; k++) {
            int64_t ends[2];
            for (int j = 0; j < 2; j++) {
                const int index = edgeIndices[segments.edges[k][j]];
                if (!isSet(slice.edgeSet[index])) {
                    x.fail("[ERROR] Edge not set 1: %d / %d\n", s, 1 << d);
                    return;
                }
                ends[j] = atomicLoad(slice.edgeKeys[index]);
            }
            edges.edges[k] = {ends[0], ends[1]};
        }
        edges.count = segments.count;
        storeFaceEdges(slice.faceEdges[f], edges);
        markSet(slice.faceSet[f]);
        // Coarser leaves across the plane whose face this one subdivides find the segments by key.
        OctNode* node = cell;
        for (int dd = d, ss = s; tree.isSystemNode(node->parent) && childBit(node, 2) == z;) {
            node = node->parent;
            dd--;
            ss /= 2;
            if (activeWithVisibleChildren(cache.getNeighbors(node).neighbors[1][1][2 * z])) break;
            std::lock_guard<std::mutex> lock(x.faceEdgeLists);
            appendSegments(x.slice(dd, ss).faceEdgeMap, faceKey(node, x.finestDepth, 2, z), edges);
        }
    });
    return !x.failed;
}

bool linkCrossSliceIsoEdges(IsoExtraction& x, int d, int s) {
    if (x.failed) return false;
    const Octree& tree = x.tree;
    int begin, end;
    x.slabCells(d, s, begin, end);
    parallelFor(x.loopThreads(end - begin), begin, end, [&](int i, int thread) {
        if (x.failed) return;
        OctNode* cell = tree.sortedNodes.treeNodes[i];
        if (!isLeafCell(tree, cell)) return;
        SliceIsoData& back = x.slice(d, s);
        SliceIsoData& front = x.slice(d, s + 1);
        CrossSliceIsoData& slab = x.slab(d, s);
        const int cube = back.mcIndex[back.cell(cell)] | front.mcIndex[front.cell(cell)] << 4;
        NeighborCache& cache = x.caches(d, thread).neighbors;
        cache.getNeighbors(cell);
        for (int o = 0; o < 2; o++)
            for (int side = 0; side < 2; side++) {
                const int e = squareEdgeIndex(o, side);
                // o = 0: the face perpendicular to y at y = side; o = 1: perpendicular to x.
                const int axis = o == 0 ? 1 : 0;
                const int f = slab.tables.faces(cell)[e];
                const Neighbors3& n = cache.getNeighbors(cell);
                const OctNode* across = o == 0 ? n.neighbors[1][2 * side][1] : n.neighbors[2 * side][1][1];
                if (isSet(slab.faceSet[f]) || activeWithVisibleChildren(across)) continue;
                const SquareSegments& segments = squareEdgeSegments[sideFaceSquareIndex(cube, o == 0, side)];
                FaceEdges edges;
                for (int k = 0; k < segments.count; k++) {
                    int64_t ends[2];
                    for (int j = 0; j < 2; j++) {
                        const int q = segments.edges[k][j];
                        const int qp = squareEdgePosition[q];
                        if (squareEdgeOrientation[q] == 1) {  // along z: a cross edge
                            const int corner = o == 0 ? (qp | side << 1) : (side | qp << 1);
                            const int index = slab.tables.edges(cell)[corner];
                            if (!isSet(slab.edgeSet[index])) {
                                x.fail("[ERROR] Edge not set 3: %d / %d\n", s, 1 << d);
                                return;
                            }
                            ends[j] = atomicLoad(slab.edgeKeys[index]);
                        } else {  // in the back (w = 0) or front (w = 1) slice
                            const SliceIsoData& slice = qp ? front : back;
                            const int index = slice.tables.edges(cell)[e];
                            if (!isSet(slice.edgeSet[index])) {
                                x.fail("[ERROR] Edge not set 5: %d / %d\n", s, 1 << d);
                                return;
                            }
                            ends[j] = atomicLoad(slice.edgeKeys[index]);
                        }
                    }
                    edges.edges[k] = {ends[0], ends[1]};
                }
                edges.count = segments.count;
                storeFaceEdges(slab.faceEdges[f], edges);
                markSet(slab.faceSet[f]);
                OctNode* node = cell;
                for (int dd = d, ss = s; tree.isSystemNode(node->parent) && childBit(node, axis) == side;) {
                    node = node->parent;
                    dd--;
                    ss /= 2;
                    const Neighbors3& up = cache.getNeighbors(node);
                    const OctNode* upAcross = o == 0 ? up.neighbors[1][2 * side][1] : up.neighbors[2 * side][1][1];
                    if (activeWithVisibleChildren(upAcross)) break;
                    std::lock_guard<std::mutex> lock(x.crossFaceEdgeLists);
                    appendSegments(x.slab(dd, ss).faceEdgeMap, faceKey(node, x.finestDepth, axis, side), edges);
                }
            }
    });
    return !x.failed;
}

}  // namespace PELK
