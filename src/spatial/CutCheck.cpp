/*
 * Checks that cutting the inputs into index cubes neither lost nor doubled surface. checkCut sums,
 * per input source, the area its top-level pieces hold within their cubes and compares it with the
 * input's area. checkLevels walks each tree from minLevel down and compares each node's area and
 * first moments within its cube with its children's. Each check passes a difference within a
 * relative share of the area plus a floor tied to the cube's face area. levelsHoldTheCut and
 * cutHoldsTheInputs run the checks, log timings and faults, and return false when any fault was
 * found.
 */
#include "spatial/CutCheck.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iomanip>
#include <map>
#include <sstream>

#include <glog/logging.h>

#include "spatial/SpatialIndex.h"
#include "spatial/SpatialIndexNode.h"
#include "spatial/SpatialMesh.h"
#include "spatial/StoredGeometry.h"
#include "spatial/Surface.h"

namespace PELK {

namespace {

// Differences up to this share of the compared area pass; e.g. an area of 500 allows 0.05 plus the
// floor.
constexpr double kRelativeTolerance = 1e-4;
// Areas below this share of a cube's face area count as none.
constexpr double kAbsoluteTolerance = 1e-10;

// The part of a stored geometry within the cube.
SurfaceSum momentsWithin(const StoredGeometry& geometry, const osg::BoundingBoxd& cube) {
    return surfaceWithin(geometry.view(), boundOf(geometry.vertices()), cube);
}

double areaWithin(const StoredGeometry& geometry, const osg::BoundingBoxd& cube) {
    return momentsWithin(geometry, cube).area;
}

// Only the x and y extents are used; for a cube every face has this area.
double faceArea(const osg::BoundingBoxd& cube) { return (cube.xMax() - cube.xMin()) * (cube.yMax() - cube.yMin()); }

// What a node's pieces hold within its cube.
struct NodeArea {
    // Area and first moments of the node's pieces inside its cube, summed over pieces.
    SurfaceSum surface;
    // Every piece of the node, read or not.
    uint64_t pieces = 0;
};

// Recursive walk whose every visit adds its counts, deviations and faults to one shared
// LevelCheck.
class LevelWalk {
public:
    LevelWalk(int minLevel, int maxLevel, LevelCheck& check) : minLevel_(minLevel), maxLevel_(maxLevel), check_(check) {}

    // The node's pieces within its cube; compares them with its children's on the way.
    NodeArea visit(const SpatialIndexNode& node) {
        NodeArea own;
        // Nodes above minLevel keep no pieces: they are only passed through and report an empty
        // area to their parent.
        if (node.level < minLevel_) {
            for (const auto& child : node.children)
                if (child) visit(*child);
            return own;
        }
        LevelFault f;
        f.node = node.id;
        for (const MeshRef& ref : node.cutMeshes) {
            StoredGeometry geometry;
            // An unread piece adds no area; it is counted so that the node is reported as a fault.
            if (readStoredGeometry(node.cache(), ref.id, geometry))
                own.surface += momentsWithin(geometry, node);
            else
                ++f.piecesUnread;
        }
        own.pieces = node.cutMeshes.size();
        // Only pieces actually read count toward the total logged as read.
        check_.pieces += own.pieces - f.piecesUnread;
        f.nodeArea = own.surface.area;
        f.pieces = own.pieces;
        f.compared = hasNextLevel(node, maxLevel_);
        SurfaceSum theirs;
        // Children are visited only when compared, so the walk goes no deeper than hasNextLevel
        // allows.
        if (f.compared) {
            for (const auto& child : node.children) {
                if (!child) continue;
                const NodeArea next = visit(*child);
                // Areas and moments both add, so the children's sums compare directly with the
                // parent's.
                theirs += next.surface;
                f.childPieces += next.pieces;
            }
            f.childrenArea = theirs.area;
            ++check_.compared;
        }
        // Only nodes with pieces or a comparison are counted; this count is the denominator in the
        // failure message.
        if (own.pieces > 0 || f.compared) ++check_.nodes;
        // e.g. a cube of side 100 has face area 10,000 and floor 1e-6; an area of 2,000 then gets
        // a tolerance of 0.2 plus 1e-6.
        const double floor = kAbsoluteTolerance * faceArea(node);
        const double tolerance = kRelativeTolerance * own.surface.area + floor;
        const double half = 0.5 * (node.xMax() - node.xMin());
        if (f.compared) {
            // With moved 0, children may not shift any area, only differ within the area
            // tolerance.
            f.shifted = !samePlace(theirs, own.surface, node, tolerance, 0.0, f.shift);
            // Deviations are tracked only where the area exceeds the floor, so nothing is divided
            // by a near-zero area.
            const double scale = own.surface.area > floor ? own.surface.area : 0.0;
            if (scale > 0) {
                check_.largestAreaDeviation =
                    std::max(check_.largestAreaDeviation, std::abs(theirs.area - own.surface.area) / scale);
                // Shift over area times half a side is a relative displacement; 1 means the whole
                // area moved by half the cube's side.
                check_.largestMomentDeviation = std::max(check_.largestMomentDeviation, f.shift / (scale * half));
            }
        }
        // The negated <= also flags a NaN area difference.
        if (f.piecesUnread > 0 || (f.compared && (!(std::abs(f.childrenArea - own.surface.area) <= tolerance) || f.shifted)))
            check_.faults.push_back(f);
        return own;
    }

private:
    int minLevel_;
    int maxLevel_;
    LevelCheck& check_;
};

}  // namespace

double surfaceArea(const MeshView& mesh) {
    // Out-of-range indices make the whole mesh count as 0 instead of reading past the vertices.
    if (!trianglesInRange(mesh.triangles, mesh.triangleCount, mesh.vertexCount)) return 0;
    double sum = 0;
    for (size_t t = 0; t < mesh.triangleCount; ++t) {
        const MeshTriangle& i = mesh.triangles[t];
        const osg::Vec3d& a = mesh.vertices[i[0]];
        // Half the cross product's length is the triangle's area, e.g. 0.5 for (0,0,0), (1,0,0),
        // (0,1,0); non-finite areas from NaN or infinite vertices are dropped.
        const double area = 0.5 * ((mesh.vertices[i[1]] - a) ^ (mesh.vertices[i[2]] - a)).length();
        if (std::isfinite(area)) sum += area;
    }
    return sum;
}

bool samePlace(const SurfaceSum& a, const SurfaceSum& b, const osg::BoundingBoxd& box, double areaSlack,
               double moved, double& shift) {
    // The first moments about the centre locate a surface: the same area moved within the box
    // changes them by the area times the move, area gained or lost by at most that area times the
    // centre's distance from the box's corners; far from the frame's origin as near it.
    const osg::Vec3d centre = box.center();
    // e.g. area 2 whose moment about the centre is (2, 0, 0), against area 2 whose moment is (0,
    // 0, 0), gives a shift of 2.
    shift = ((a.moment - centre * a.area) - (b.moment - centre * b.area)).length();
    const double reach = 0.5 * (box._max - box._min).length();
    // e.g. a box of side 2 has reach √3 ≈ 1.73, so areaSlack 0.01 with moved 0 allows a shift of
    // about 0.0173.
    return shift <= areaSlack * reach + std::max(a.area, b.area) * moved;
}

std::string CutFault::describe() const {
    std::ostringstream text;
    // Nine significant digits, enough to see small area differences.
    text << std::setprecision(9) << "input " << source << " has area " << inputArea
         << " in the index frame, its top-level pieces hold " << pieceArea << " in their cubes (" << pieces
         << " pieces)";
    if (piecesUnread > 0) text << ", " << piecesUnread << " of its pieces not read";
    return text.str();
}

CutCheck checkCut(CachManager& cache, const std::vector<InsertedInput>& inserted) {
    // Inputs in the order they were first inserted; an input's records of both trees together.
    std::vector<std::string> order;
    std::map<std::string, CutFault> bySource;
    std::map<std::string, double> floors;
    CutCheck check;
    for (const InsertedInput& input : inserted) {
        // Repeated records of one source merge into one entry, listed where the source first
        // appeared.
        auto [entry, added] = bySource.try_emplace(input.source);
        if (added) order.push_back(input.source);
        CutFault& f = entry->second;
        f.source = input.source;
        f.inputArea += input.area;
        for (const TopLevelPiece& piece : input.pieces) {
            ++f.pieces;
            // The floor is the largest over the input's piece cubes, so the coarsest cube sets the
            // slack.
            double& floor = floors[input.source];
            floor = std::max(floor, kAbsoluteTolerance * faceArea(piece.cube));
            StoredGeometry geometry;
            // An unread piece adds no area and counts as a fault below.
            if (readStoredGeometry(cache, piece.id, geometry))
                f.pieceArea += areaWithin(geometry, piece.cube);
            else
                ++f.piecesUnread;
        }
    }
    for (const std::string& source : order) {
        // The entry was made in the first loop, so operator[] only finds it here.
        const CutFault& f = bySource[source];
        ++check.inputs;
        check.pieces += f.pieces;
        const double tolerance = kRelativeTolerance * f.inputArea + floors[source];
        // An input passes only when every piece was read and the areas agree within the tolerance;
        // a NaN difference fails.
        if (f.piecesUnread > 0 || !(std::abs(f.pieceArea - f.inputArea) <= tolerance)) check.faults.push_back(f);
    }
    return check;
}

std::string LevelFault::describe() const {
    std::ostringstream text;
    text << std::setprecision(9) << "node " << node << " holds area " << nodeArea << " of its " << pieces
         << " pieces in its cube";
    if (compared)
        text << ", its children hold " << childrenArea << " of their " << childPieces << " pieces in their cubes";
    if (shifted) text << ", their area lies elsewhere: its area-weighted sum of positions differs by " << shift << " m3";
    if (piecesUnread > 0) text << ", " << piecesUnread << " of its pieces not read";
    return text.str();
}

LevelCheck checkLevels(const std::vector<const SpatialIndexNode*>& roots, int minLevel, int maxLevel) {
    LevelCheck check;
    LevelWalk walk(minLevel, maxLevel, check);
    // Null roots are skipped; each tree adds to the same check.
    for (const SpatialIndexNode* root : roots)
        if (root) walk.visit(*root);
    return check;
}

bool levelsHoldTheCut(const std::vector<const SpatialIndexNode*>& roots, int minLevel, int maxLevel) {
    const auto start = std::chrono::steady_clock::now();
    const LevelCheck check = checkLevels(roots, minLevel, maxLevel);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    LOG(INFO) << "level check: " << check.nodes << " nodes, " << check.compared << " of them compared with their "
              << "children, " << check.pieces << " pieces read, largest deviation of area " << std::setprecision(3)
              << check.largestAreaDeviation << " and of position " << check.largestMomentDeviation << ", "
              << std::fixed << seconds << " s";
    for (const LevelFault& fault : check.faults) LOG(ERROR) << "level check: " << fault.describe();
    if (check.faults.empty()) return true;
    LOG(ERROR) << "level check failed for " << check.faults.size() << " of " << check.nodes
               << " nodes: input triangles would be missing or doubled, the tile set is not published";
    return false;
}

bool cutHoldsTheInputs(CachManager& cache, const std::vector<const SpatialIndex*>& trees) {
    std::vector<InsertedInput> inserted;
    for (const SpatialIndex* tree : trees)
        if (tree) inserted.insert(inserted.end(), tree->insertions.begin(), tree->insertions.end());
    // With nothing inserted, the check passes.
    if (inserted.empty()) {
        LOG(INFO) << "cut check: no input was inserted in this run, nothing to compare";
        return true;
    }
    const auto start = std::chrono::steady_clock::now();
    const CutCheck check = checkCut(cache, inserted);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    LOG(INFO) << "cut check: " << check.inputs << " inputs, " << check.pieces << " top-level pieces, " << std::fixed
              << std::setprecision(3) << seconds << " s";
    for (const CutFault& fault : check.faults) LOG(ERROR) << "cut check: " << fault.describe();
    if (check.faults.empty()) return true;
    LOG(ERROR) << "cut check failed for " << check.faults.size() << " of " << check.inputs
               << " inputs: input triangles would be missing, the tile set is not published";
    return false;
}

}  // namespace PELK
