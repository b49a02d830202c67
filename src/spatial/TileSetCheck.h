#pragma once
// The last look at a tile set before it is published: every node whose cube holds input pieces has
// its tiles, read back as they were written, and the tiles that show a leaf's own surface hold the
// area of its pieces in the same place.
#include <cstdint>
#include <string>
#include <vector>

#include "spatial/SurfaceFit.h"

namespace PELK {

class SpatialIndexNode;
class TilesOutput;

// One node that fails the check.
struct TileSetFault {
    std::string node;        // the node's id, "o_17_1_2_3"
    bool noTile = false;     // it holds pieces but gives no tile
    bool leaf = false;       // no child holds pieces, or it is at maxLevel: its area was measured
    std::string tile;        // its finest tile when that fails, else the first of its tiles that fails
    bool finest = false;     // `tile` is the node's finest tile
    double tileArea = 0;     // that tile's area within the cube
    double pieceArea = 0;    // the pieces' area within the cube (leaves)
    bool areaDiffers = false;  // the tile was compared with the pieces and holds another area
    double shift = 0;        // distance between the tile's and the pieces' area-weighted centres
    bool shifted = false;    // the tile was compared with the pieces and `shift` exceeds what rounding explains
    double outside = 0;      // how far the tile's farthest vertex lies outside the cube and its margin
    SurfaceFit fit;          // of the tile against the pieces, where measured
    bool departs = false;    // the tile does not follow the pieces within its geometric error
    std::string unread;      // why the first of its tiles that could not be read was not
    uint64_t piecesUnread = 0;      // pieces whose record could not be read
    uint64_t tileMeshesUnread = 0;  // tiles of the node whose content could not be read (they hold no area)

    // What failed, for the ERROR line.
    std::string describe() const;
};

struct TileSetCheck {
    std::vector<TileSetFault> faults;
    uint64_t nodes = 0;   // nodes from minLevel to maxLevel whose cubes hold pieces
    uint64_t leaves = 0;  // of them, the leaves
    uint64_t tiles = 0;   // tile contents read
    uint64_t bytes = 0;   // their size
    uint64_t fitted = 0;  // tiles measured against their node's pieces
    double largestAwayShare = 0;  // the largest SurfaceFit::worstShare of those
    double largestLostShare = 0;  // the largest SurfaceFit::lostShare of those
    std::string index;    // why the staged index could not be read, when it could not
    int skip = 0;         // the output's skip count
    std::vector<std::string> skippedMissing;  // contents the skip count left unwritten that the folder lacks
};

// The distance within which every tile made from a node's rebuilt surface follows the node's
// pieces: the node's base geometric error. All atlases of a node carry the one surface the rebuild
// made and measured, with more texels each; which of them are baked is decided only after the
// rebuild. The rebuild accepts a surface by this tolerance and surfaceFits, so the check accepts
// every tile made from it.
double rebuiltSurfaceTolerance(double tileSize, int pixelSize);

// Checks the tile set `output` has staged (TilesOutput::stage) against the trees' nodes from minLevel
// to maxLevel. The index (tileset.json and its external tile sets) is read from the staging folder;
// each content from the staging folder, or, when it is not there (the output's skip count left it to
// an earlier run), from the tile-set folder. A content is read as a client reads it: the glb's
// float32 positions and indices, placed by the glb's node matrices, turned z-up, moved by
// RTC_CENTER and by the transforms of its tile and the tile's ancestors, then brought into the
// index frame by the inverse of `output.matrix`.
//  - a node whose pieces have surface within its cube (surfaceWithin) gives tiles
//    (TilesOutput::tileNames), each in the index and readable, with every vertex in the node's
//    cube enlarged by `margin` times its half extent;
//  - a node with no such child, or at maxLevel, is a leaf: its tiles that show its own surface (every
//    tile of a node whose results are its pieces given atlases; the finest tile, which holds its kept
//    pieces, of a rebuilt node) hold the area of its pieces within the cube, both clipped to the
//    cube (a tile to the cube enlarged by its float32 rounding), within a relative 1e-4 (and an
//    absolute 1e-10 of the cube's face area) plus what the float32 rounding of the positions can
//    change, and lie in the same place as the pieces (samePlace, with the same tolerances and
//    what the rounding moves a point);
//  - above the leaves the finest tile of a node shows surface within its cube. The leaves' cubes
//    partition their ancestors' cubes, so every input piece is checked through them;
//  - every tile above the leaves, and every atlas of a rebuilt leaf, follows the node's pieces
//    within its cube (surfaceFits) within rebuiltSurfaceTolerance plus what the float32 rounding
//    moves a point.
// Pieces are read from the object cache, geometry only; a piece that cannot be read fails its node.
// One content is held at a time.
TileSetCheck checkTileSet(const std::vector<const SpatialIndexNode*>& roots, const TilesOutput& output,
                          int minLevel, int maxLevel, double margin);

// Runs checkTileSet, names every failing node in an ERROR line, and in one more the contents the
// skip count left unwritten that the folder lacks, and logs the check's cost; true when no node
// fails.
bool tileSetHoldsThePieces(const std::vector<const SpatialIndexNode*>& roots, const TilesOutput& output,
                           int minLevel, int maxLevel, double margin);

}  // namespace PELK
