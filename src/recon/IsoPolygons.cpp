/*
 * Turns the iso-line segments on the six faces of each leaf cell in a depth's slabs into mesh
 * polygons. For each leaf the segments come from the face records of the two slices and the slab,
 * or, for a face subdivided on its far side, from a face map under the coarse face's key.
 * closeIsoLoop chains them into loops, jumping between the halves of a split coarse edge through
 * the pair maps. Each loop's vertex keys are then looked up in the edge-vertex maps. Each thread
 * collects its polygons apart, and they go to the mesh only after the cell loop finishes.
 */
#include "recon/IsoExtraction.h"
#include "recon/IsoKeys.h"
#include "recon/IsoLoops.h"
#include "recon/IsoSquareTables.h"

namespace PELK {

namespace {

// The directed segments of one face, reversed on the faces whose outward normal points down an
// axis so that every loop runs the same way round its cell.
void gatherFace(const FaceEdges* set, const std::vector<IsoEdge>* listed, bool reversed, std::vector<IsoEdge>& segments) {
    // The callers pass exactly one source: a set record of at most two segments, or the listed
    // segments of a subdivided face.
    const IsoEdge* begin = set ? set->edges : listed->data();
    const int count = set ? set->count : int(listed->size());
    for (int k = 0; k < count; k++)
        segments.push_back(reversed ? IsoEdge{begin[k].to, begin[k].from} : begin[k]);
}

// Searches the maps in the order given and returns the first hit; null when no map holds the key.
const int64_t* findPartner(int64_t key, const VertexPairMap* const maps[3]) {
    for (int m = 0; m < 3; m++)
        if (const auto* found = maps[m]->find(key)) return found;
    return nullptr;
}

const IsoVertex* findVertex(int64_t key, const EdgeVertexMap* const maps[3]) {
    for (int m = 0; m < 3; m++)
        if (const auto* found = maps[m]->find(key)) return found;
    return nullptr;
}

// Keeps a loop as one polygon, (corner count, corners), the corners in reverse loop order.
void keepIsoPolygon(const std::vector<const IsoVertex*>& polygon, std::vector<int>& kept) {
    kept.push_back(int(polygon.size()));
    // Reading the loop backwards flips the polygon's winding relative to the loop's direction.
    for (size_t k = 0; k < polygon.size(); k++) kept.push_back(polygon[polygon.size() - 1 - k]->index);
}

}  // namespace

bool closeIsoPolygons(IsoExtraction& x, int d, int first, int last) {
    const Octree& tree = x.tree;
    struct Scratch {
        std::vector<IsoEdge> segments;
        std::vector<int64_t> loop;
        std::vector<const IsoVertex*> polygon;
        std::vector<int> kept;  // polygons found, written after the loop without contention
    };
    // One scratch per thread, reached by the thread number the loop passes, so buffers are reused
    // from cell to cell without locking.
    std::vector<Scratch> scratch(size_t(x.threads));
    const bool closed = forEachSlabCell(x, d, first, last, CellKind::Leaf, [&](OctNode* cell, int thread, int s) {
        const SliceIsoData& back = x.slice(d, s);
        const SliceIsoData& front = x.slice(d, s + 1);
        const CrossSliceIsoData& slab = x.slab(d, s);
        const VertexPairMap* const pairs[3] = {&back.vertexPairMap, &front.vertexPairMap, &slab.vertexPairMap};
        const EdgeVertexMap* const vertices[3] = {&back.edgeVertexMap, &front.edgeVertexMap, &slab.edgeVertexMap};
        std::vector<IsoEdge>& segments = scratch[thread].segments;
        segments.clear();
        // Faces x = 0, x = 1, y = 0, y = 1 from the slab, z = 0 and z = 1 from the slices.
        for (int face = 0; face < 6; face++) {
            const int dir = face / 2, side = face % 2;
            const bool reversed = face == 0 || face == 3 || face == 4;
            FaceEdges set;
            bool isSetFace;
            const FaceEdgeMap* map;
            if (dir == 2) {
                const SliceIsoData& slice = side ? front : back;
                const int f = slice.tables.face(cell);
                isSetFace = isSet(slice.faceSet[f]);
                if (isSetFace) set = loadFaceEdges(slice.faceEdges[f]);
                map = &slice.faceEdgeMap;
            } else {
                // Slab faces are numbered like the square edges of the cell's cross-section: a
                // face perpendicular to x lies along y (orientation 1), one perpendicular to y
                // along x (orientation 0).
                const int f = slab.tables.faces(cell)[squareEdgeIndex(dir == 0 ? 1 : 0, side)];
                isSetFace = isSet(slab.faceSet[f]);
                if (isSetFace) set = loadFaceEdges(slab.faceEdges[f]);
                map = &slab.faceEdgeMap;
            }
            if (isSetFace) {
                gatherFace(&set, nullptr, reversed, segments);
                continue;
            }
            // An unset face is split on its other side; the finer cells there stored its segments
            // under the key of this coarse face.
            const std::vector<IsoEdge>* listed = map->find(faceKey(cell, x.finestDepth, dir, side));
            if (!listed) {
                x.fail("Invalid faces: %d  %d %d", cell->nodeData.nodeIndex, dir, side);
                // Returning ends only this cell; fail keeps just the first message from all
                // threads.
                return;
            }
            gatherFace(nullptr, listed, reversed, segments);
        }

        std::vector<int64_t>& loop = scratch[thread].loop;
        std::vector<const IsoVertex*>& polygon = scratch[thread].polygon;
        // Partners are searched in the back slice, front slice and slab pair maps, in that order.
        const VertexPartner partner = [&](int64_t key) { return findPartner(key, pairs); };
        while (!segments.empty()) {
            int64_t stuck = 0;
            // Each call removes the segments of one loop, so this loop ends once every segment of
            // the cell is used or a loop fails.
            if (!closeIsoLoop(segments, partner, loop, stuck)) {
                int depth, offset[3];
                tree.localDepthAndOffset(cell, depth, offset);
                x.fail("Failed to close loop [%d: %d %d %d] | (%d): %lld", depth - 1, offset[0], offset[1],
                       offset[2], cell->nodeData.nodeIndex, (long long)stuck);
                return;
            }
            polygon.clear();
            for (int64_t key : loop) {
                // A loop vertex may lie on an edge of either slice or of the slab, so all three
                // vertex maps are searched.
                const IsoVertex* vertex = findVertex(key, vertices);
                if (!vertex) {
                    x.fail("Couldn't find vertex in edge map");
                    return;
                }
                polygon.push_back(vertex);
            }
            keepIsoPolygon(polygon, scratch[thread].kept);
        }
    });
    if (!closed) return false;
    // The canonical order of the read-back mesh does not depend on which thread's polygons come first.
    for (const Scratch& kept : scratch) x.mesh.appendPolygonsLocked(kept.kept);
    return true;
}

}  // namespace PELK
