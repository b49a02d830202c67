#pragma once
// The look at the insertion cut before a tile set is published: the pieces the top-level nodes keep
// of an input, each clipped to its own cube, hold the input's area, and every node's pieces within
// its cube hold what its children's pieces hold within theirs, down to the leaves.
#include <cstdint>
#include <string>
#include <vector>

#include <osg/BoundingBox>

#include "spatial/MeshArrays.h"

namespace PELK {

class CachManager;
class SpatialIndex;
class SpatialIndexNode;

// A piece a top-level node kept of an input, and that node's cube.
struct TopLevelPiece {
    std::string id;  // its "mesh" record
    osg::BoundingBoxd cube;
};

// What one input brought into one tree.
struct InsertedInput {
    std::string source;  // the input's file
    // Its triangles' area in the index frame as handed to the tree: after the transform and the
    // drops that were logged (invalid indices, triangles spread too wide, refused meshes).
    double area = 0;
    std::vector<TopLevelPiece> pieces;  // what the nodes of the top level kept of it
};

// Summed triangle area; a triangle whose area is not finite counts none.
double surfaceArea(const MeshView& mesh);

struct SurfaceSum;

// Whether two surfaces within a box lie in the same place: their area-weighted sums of positions,
// taken about the box's centre, differ by no more than `areaSlack` of area anywhere in the box and
// every point moved by `moved` explain. `shift` gets that difference (m3). The level check and the
// tile set check decide by it.
bool samePlace(const SurfaceSum& a, const SurfaceSum& b, const osg::BoundingBoxd& box, double areaSlack,
               double moved, double& shift);

// One input whose pieces do not hold its area.
struct CutFault {
    std::string source;
    double inputArea = 0;
    double pieceArea = 0;       // of its top-level pieces within their cubes
    uint64_t pieces = 0;
    uint64_t piecesUnread = 0;  // pieces whose record could not be read

    // What failed, for the ERROR line.
    std::string describe() const;
};

struct CutCheck {
    std::vector<CutFault> faults;
    uint64_t inputs = 0;
    uint64_t pieces = 0;
};

// Compares, per input (records of one source in several trees are summed), the area it brought
// with the area of its top-level pieces, each clipped to its own cube at margin 0 (the insertion
// cut reaches past the cube; the clip removes that overlap), within a relative 1e-4 and an
// absolute 1e-10 of a cube's face area. Pieces are read from `cache`, geometry only; a piece that
// cannot be read fails its input.
CutCheck checkCut(CachManager& cache, const std::vector<InsertedInput>& inserted);

// Runs checkCut over what the trees recorded while their inputs were inserted, names every failing
// input in an ERROR line and logs the check's time; true when no input fails. Trees reloaded from
// the object cache recorded nothing: there is nothing to compare.
bool cutHoldsTheInputs(CachManager& cache, const std::vector<const SpatialIndex*>& trees);

// One node whose pieces within its cube do not hold what its children's pieces hold within theirs,
// or whose pieces could not all be read.
struct LevelFault {
    std::string node;           // its id, "o_17_1_2_3"
    double nodeArea = 0;        // its pieces within its cube
    uint64_t pieces = 0;
    bool compared = false;      // it has children and was compared with them
    double childrenArea = 0;    // its children's pieces, each within its child's cube
    uint64_t childPieces = 0;
    double shift = 0;           // samePlace's difference of the children's surface and its own, m3
    bool shifted = false;       // the children's surface lies elsewhere in the cube than its own
    uint64_t piecesUnread = 0;  // of its own pieces, whose record could not be read

    // What failed, for the ERROR line.
    std::string describe() const;
};

struct LevelCheck {
    std::vector<LevelFault> faults;
    uint64_t nodes = 0;     // nodes from minLevel to maxLevel that have pieces or were compared
    uint64_t compared = 0;  // of them, those compared with their children
    uint64_t pieces = 0;    // pieces read
    // Over the compared nodes: the largest |children's area - own| / own area, and the largest
    // |children's area-weighted sum of positions - own| / (own area x half edge).
    double largestAreaDeviation = 0;
    double largestMomentDeviation = 0;
};

// Compares every node from minLevel to below maxLevel that has children with them: the area of its
// pieces, each clipped to its cube at margin 0, with the summed area of its children's pieces, each
// clipped to its child's cube the same way, within a relative 1e-4 and an absolute 1e-10 of the
// node's face area; and where that surface lies (samePlace, with that tolerance as the area's
// slack). The clip is half-open, so the children's cubes share out their parent's exactly
// and a piece lost, doubled or moved by a cut below the top level fails the node above it. Each node's
// pieces are read once, from the object cache, geometry only; a node with a piece that cannot be
// read fails.
LevelCheck checkLevels(const std::vector<const SpatialIndexNode*>& roots, int minLevel, int maxLevel);

// Runs checkLevels, names every failing node in an ERROR line and logs the check's time; true when
// no node fails.
bool levelsHoldTheCut(const std::vector<const SpatialIndexNode*>& roots, int minLevel, int maxLevel);

}  // namespace PELK
