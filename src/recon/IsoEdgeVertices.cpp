#include <algorithm>
#include <vector>

#include "recon/ColorEvaluation.h"
#include "recon/IsoEdgeRoot.h"
#include "recon/IsoExtraction.h"
#include "recon/IsoKeys.h"
#include "recon/IsoSquareTables.h"
#include "recon/SampleDepth.h"

namespace PELK {

namespace {

// Value and colour of a vertex at p found by leaf; false after an "[ERROR] " line.
bool finishVertex(IsoExtraction& x, OctNode* leaf, IsoThreadCaches& caches, PlyColorAndValueVertex<float>& v) {
    v.value = x.density ? sampleDepthAndWeight(x.tree, *x.density, leaf, v.point, caches.density) : 0.0f;
    v.color[0] = v.color[1] = v.color[2] = 0;
    if (!x.colorField) return true;
    ProjectiveData<Point3D<float>, float> color;
    if (!evaluateColor(x.tree, *x.colorTables, *x.colorField, v.point, leaf, caches.color, color)) {
        return x.stop();  // the line is written by the colour evaluation
    }
    const float f = color.weight != 0 ? 1.0f / color.weight : 0.0f;
    for (int a = 0; a < 3; a++) v.color[a] = uint8_t(std::min(255, std::max(0, int(double(f * color.data[a]) + 0.5))));
    return true;
}

// The crossing on the edge from corner value x0 to x1; false after the error line of an edge
// without a crossing.
bool edgeRoot(IsoExtraction& x, const IsoEdgeFit& fit, double& root) {
    if (isoEdgeRoot(fit, x.isoValue, root, x.tree.errors()) == IsoRootStatus::NotACrossing) return x.stop();  // line written
    return true;
}

bool notSystem(const Octree& tree, const Neighbors3& n, int i, int j, int k) {
    return !tree.isSortedSystemNode(n.neighbors[i][j][k]);
}

// Whether one of the other three cells around an in-slice edge of orientation o at position y of
// the cell at the centre of n is coarser (missing at this depth).
bool sliceVertexNeeded(const Octree& tree, const Neighbors3& n, int o, int y, int z) {
    if (o == 0) return notSystem(tree, n, 1, 2 * y, 1) || notSystem(tree, n, 1, 2 * y, 2 * z) || notSystem(tree, n, 1, 1, 2 * z);
    return notSystem(tree, n, 2 * y, 1, 1) || notSystem(tree, n, 2 * y, 1, 2 * z) || notSystem(tree, n, 1, 1, 2 * z);
}

bool crossVertexNeeded(const Octree& tree, const Neighbors3& n, int cx, int cy) {
    return notSystem(tree, n, 2 * cx, 1, 1) || notSystem(tree, n, 2 * cx, 2 * cy, 1) || notSystem(tree, n, 1, 2 * cy, 1);
}

// The vertex on square edge e of the leaf's face in slice s (z = 1: its top face).
bool findEdgeRoot(IsoExtraction& x, OctNode* leaf, int e, int z, const SliceIsoData& slice, IsoThreadCaches& caches,
                  PlyColorAndValueVertex<float>& v) {
    Point3D<float> start;
    float w;
    x.tree.startAndWidth(leaf, start, w);
    const int o = squareEdgeOrientation[e], y = squareEdgePosition[e];
    const int c0 = o == 0 ? (0 | y << 1) : (y | 0 << 1);
    const int c1 = o == 0 ? (1 | y << 1) : (y | 1 << 1);
    const int* corners = slice.tables.corners(leaf);
    IsoEdgeFit fit;
    fit.x0 = atomicLoad(slice.cornerValues[corners[c0]]);
    fit.x1 = atomicLoad(slice.cornerValues[corners[c1]]);
    if (x.nonLinearFit) {
        fit.hasGradients = true;
        fit.dx0 = float(w * atomicLoad(slice.cornerGradients[corners[c0]][o]));
        fit.dx1 = float(w * atomicLoad(slice.cornerGradients[corners[c1]][o]));
    }
    double root;
    if (!edgeRoot(x, fit, root)) return false;
    v.point = start;
    v.point[o] = float(start[o] + w * root);
    v.point[o == 0 ? 1 : 0] = start[o == 0 ? 1 : 0] + y * w;
    v.point[2] = start[2] + z * w;
    return finishVertex(x, leaf, caches, v);
}

// The vertex on the z edge at square corner c of the leaf's cell in the slab between back and front.
bool findCrossEdgeRoot(IsoExtraction& x, OctNode* leaf, int c, const SliceIsoData& back, const SliceIsoData& front,
                       IsoThreadCaches& caches, PlyColorAndValueVertex<float>& v) {
    Point3D<float> start;
    float w;
    x.tree.startAndWidth(leaf, start, w);
    const int kb = back.tables.corners(leaf)[c], kf = front.tables.corners(leaf)[c];
    IsoEdgeFit fit;
    fit.x0 = atomicLoad(back.cornerValues[kb]);
    fit.x1 = atomicLoad(front.cornerValues[kf]);
    if (x.nonLinearFit) {
        fit.hasGradients = true;
        fit.dx0 = float(w * atomicLoad(back.cornerGradients[kb][2]));
        fit.dx1 = float(w * atomicLoad(front.cornerGradients[kf][2]));
    }
    double root;
    if (!edgeRoot(x, fit, root)) return false;
    v.point[0] = start[0] + (c & 1) * w;
    v.point[1] = start[1] + (c >> 1) * w;
    v.point[2] = float(start[2] + w * root);
    return finishVertex(x, leaf, caches, v);
}

void fillVertexCaches(const IsoExtraction& x, IsoThreadCaches& cache, OctNode* leaf) {
    cache.neighbors.getNeighbors(leaf);
    if (x.density) cache.density.getNeighbors(leaf);
    if (x.colorField) cache.color.getNeighbors2(leaf);
}

// Claims edge k for a vertex, unless another cell claimed it first after the caller's test. Within
// this stage the flag only tells other cells to skip the edge; the key is read by later stages.
bool claimEdge(IsoElements& records, int k, int64_t key) {
    uint8_t unset = 0;
    if (!__atomic_compare_exchange_n(&records.edgeSet[k], &unset, uint8_t(1), false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
        return false;
    atomicStore(records.edgeKeys[k], key);
    return true;
}

// A vertex found on a cell corner. The other crossed edges leaving the corner put vertices with
// the same record there, whose order in the point file the mesh's sort keeps: they are written
// after the loop, in the order one thread claims them (by the first leaf's position and edge).
struct CornerVertex {
    int owner, slot;
    OctNode* leaf;  // the claiming cell
    int s, a, b;    // its slice or slab and the edge's place in it
    int64_t key;
    IsoVertex vertex;
};
using CornerVertices = std::vector<std::vector<CornerVertex>>;  // per thread

bool onCellCorner(const IsoExtraction& x, const OctNode* cell, const Point3D<float>& p, int axis) {
    Point3D<float> start;
    float w;
    x.tree.startAndWidth(cell, start, w);
    return p[axis] == start[axis] || p[axis] == start[axis] + w;
}

// Writes the loop's corner vertices in one thread's order with write(vertex).
template <class Write>
void writeCornerVertices(CornerVertices& pending, Write write) {
    std::vector<CornerVertex> all;
    for (std::vector<CornerVertex>& list : pending) all.insert(all.end(), list.begin(), list.end());
    std::sort(all.begin(), all.end(), [](const CornerVertex& l, const CornerVertex& r) {
        return l.owner != r.owner ? l.owner < r.owner : l.slot < r.slot;
    });
    for (CornerVertex& v : all) write(v);
}

// Coarser leaves around an edge close their loops through its vertex: enters it in the maps of
// every ancestor whose face (axis, side) holds the edge, while needed(ancestor) says a coarser cell
// touches the edge there. recordsOf(depth, slice or slab) gives the ancestor's records.
template <class RecordsOf, class Needed>
void passVertexUp(IsoExtraction& x, OctNode* leaf, int d, int s, int axis, int side, RecordsOf recordsOf,
                  Needed needed, int64_t key, const IsoVertex& vertex) {
    OctNode* node = leaf;
    for (int dd = d, ss = s; x.tree.isSortedSystemNode(node->parent) && childBit(node, axis) == side;) {
        node = node->parent;
        dd--;
        ss /= 2;
        recordsOf(dd, ss).edgeVertexMap.set(key, vertex);
        if (!needed(node)) break;
    }
}

}  // namespace

bool findSliceIsoVertices(IsoExtraction& x, int d, int first, int last, int z) {
    const Octree& tree = x.tree;
    // Writes the vertex of the in-slice edge (o, y) of the leaf's face in slice s.
    const auto write = [&](OctNode* leaf, int s, int o, int y, int64_t key, IsoVertex vertex, NeighborCache& neighbors) {
        vertex.index = x.mesh.appendPointLocked(vertex.vertex);
        x.slice(d, s).edgeVertexMap.set(key, vertex);
        const auto needed = [&](OctNode* node) {
            return sliceVertexNeeded(tree, neighbors.getNeighbors(node), o, y, z);
        };
        if (!needed(leaf)) return;
        // An x edge lies in the faces y = y and z = z, a y edge in x = y and z = z.
        const auto slices = [&](int dd, int ss) -> IsoElements& { return x.slice(dd, ss); };
        passVertexUp(x, leaf, d, s, o == 0 ? 1 : 0, y, slices, needed, key, vertex);
        passVertexUp(x, leaf, d, s, 2, z, slices, needed, key, vertex);
    };
    CornerVertices pending(size_t(x.threads));
    const bool ok = forEachSlabCell(x, d, first - z, last - z, CellKind::Leaf, [&](OctNode* leaf, int thread, int slab) {
        const int s = slab + z;
        SliceIsoData& slice = x.slice(d, s);
        const int mc = slice.mcIndex[slice.cell(leaf)];
        if (mc == 0 || mc == 15) return;
        IsoThreadCaches& cache = x.caches(d, thread);
        const OctNode* filled = nullptr;  // the cell whose neighbourhoods the caches hold
        for (int e = 0; e < 4; e++) {
            const int k = slice.tables.edges(leaf)[e];
            if (!squareEdgeCrosses(mc, e) || isSet(slice.edgeSet[k])) continue;
            const int o = squareEdgeOrientation[e], y = squareEdgePosition[e];
            const int64_t key = edgeKey(leaf, x.finestDepth, o, y, z);
            // The vertex is the first leaf's of the slab beside the edge, whichever claims it.
            const int places[2][2] = {{1, 1}, {o == 0 ? 1 : 2 * y, o == 0 ? 2 * y : 1}};
            int which = 0;
            OctNode* owner = firstLeafAround(tree, cache.neighbors.getNeighbors(leaf), places, 2, which);
            const int ownerEdge = which == 0 ? e : squareEdgeIndex(o, 1 - y);
            if (filled != owner) fillVertexCaches(x, cache, owner), filled = owner;
            IsoVertex vertex;
            if (!findEdgeRoot(x, owner, ownerEdge, z, slice, cache, vertex.vertex)) return;
            if (!claimEdge(slice, k, key)) continue;
            if (onCellCorner(x, owner, vertex.vertex.point, o))
                pending[size_t(thread)].push_back({owner->nodeData.nodeIndex, ownerEdge, leaf, s, o, y, key, vertex});
            else
                write(leaf, s, o, y, key, vertex, cache.neighbors);
        }
    });
    if (!ok) return false;
    writeCornerVertices(pending, [&](const CornerVertex& v) {
        write(v.leaf, v.s, v.a, v.b, v.key, v.vertex, x.caches(d, 0).neighbors);
    });
    return true;
}

bool findCrossSliceIsoVertices(IsoExtraction& x, int d, int first, int last) {
    const Octree& tree = x.tree;
    // Writes the vertex of the z edge at square corner (cx, cy) of the leaf's cell in slab s.
    const auto write = [&](OctNode* leaf, int s, int cx, int cy, int64_t key, IsoVertex vertex, NeighborCache& neighbors) {
        vertex.index = x.mesh.appendPointLocked(vertex.vertex);
        x.slab(d, s).edgeVertexMap.set(key, vertex);
        const auto needed = [&](OctNode* node) {
            return crossVertexNeeded(tree, neighbors.getNeighbors(node), cx, cy);
        };
        if (!needed(leaf)) return;
        const auto slabs = [&](int dd, int ss) -> IsoElements& { return x.slab(dd, ss); };
        passVertexUp(x, leaf, d, s, 0, cx, slabs, needed, key, vertex);
        passVertexUp(x, leaf, d, s, 1, cy, slabs, needed, key, vertex);
    };
    CornerVertices pending(size_t(x.threads));
    const bool ok = forEachSlabCell(x, d, first, last, CellKind::Leaf, [&](OctNode* leaf, int thread, int s) {
        const SliceIsoData& back = x.slice(d, s);
        const SliceIsoData& front = x.slice(d, s + 1);
        CrossSliceIsoData& slab = x.slab(d, s);
        const int cube = back.mcIndex[back.cell(leaf)] | front.mcIndex[front.cell(leaf)] << 4;
        if (cube == 0 || cube == 255) return;
        IsoThreadCaches& cache = x.caches(d, thread);
        const OctNode* filled = nullptr;  // the cell whose neighbourhoods the caches hold
        for (int c = 0; c < 4; c++) {
            const int cx = c & 1, cy = c >> 1;
            const bool crosses = ((cube >> cubeCornerBit[c]) & 1) != ((cube >> cubeCornerBit[c | 4]) & 1);
            const int k = slab.tables.edges(leaf)[c];
            if (!crosses || isSet(slab.edgeSet[k])) continue;
            const int64_t key = edgeKey(leaf, x.finestDepth, 2, cx, cy);
            // The vertex is the first leaf's of the slab around the edge, whichever claims it.
            const int places[4][2] = {{cx, cy}, {cx + 1, cy}, {cx, cy + 1}, {cx + 1, cy + 1}};
            int which = 0;
            OctNode* owner = firstLeafAround(tree, cache.neighbors.getNeighbors(leaf), places, 4, which);
            if (filled != owner) fillVertexCaches(x, cache, owner), filled = owner;
            IsoVertex vertex;
            const int ownerCorner = (1 - which % 2) | (1 - which / 2) << 1;
            if (!findCrossEdgeRoot(x, owner, ownerCorner, back, front, cache, vertex.vertex)) return;
            if (!claimEdge(slab, k, key)) continue;
            if (onCellCorner(x, owner, vertex.vertex.point, 2))
                pending[size_t(thread)].push_back({owner->nodeData.nodeIndex, ownerCorner, leaf, s, cx, cy, key, vertex});
            else
                write(leaf, s, cx, cy, key, vertex, cache.neighbors);
        }
    });
    if (!ok) return false;
    writeCornerVertices(pending, [&](const CornerVertex& v) {
        write(v.leaf, v.s, v.a, v.b, v.key, v.vertex, x.caches(d, 0).neighbors);
    });
    return true;
}

}  // namespace PELK
