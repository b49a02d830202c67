#pragma once
// The last look at a tile set before it is published: every node whose cube holds input pieces has
// a tile, and the finest tiles hold the area of those pieces.
#include <cstdint>
#include <string>
#include <vector>

namespace PELK {

class SpatialIndexNode;
namespace Cesium {
class CesiumTile;
}

// One node that fails the check.
struct TileSetFault {
    std::string node;        // the node's id, "o_17_1_2_3"
    bool noTile = false;     // it holds pieces but no tile of it has content
    bool leaf = false;       // no child holds pieces, or it is at maxLevel: its area was measured
    std::string tile;        // the finest tile checked, when the node has one
    double tileArea = 0;     // that tile's area within the cube
    double pieceArea = 0;    // the pieces' area within the cube (leaves)
    uint64_t piecesUnread = 0;      // pieces whose record could not be read
    uint64_t tileMeshesUnread = 0;  // meshes of the finest tile whose record could not be read

    // What failed, for the ERROR line.
    std::string describe() const;
};

struct TileSetCheck {
    std::vector<TileSetFault> faults;
    uint64_t nodes = 0;   // nodes from minLevel to maxLevel whose cubes hold pieces
    uint64_t leaves = 0;  // of them, the leaves
};

// Checks the tiles made from the trees (`tiles`, the tile tree of TilesOutput, with the contents
// still named) against the trees' nodes from minLevel to maxLevel:
//  - a node whose pieces have area within its cube has a tile with content (tiles are matched to
//    nodes by name: "o/17/1/2/3", "o/17/1/2/3_2x", "o/17/1/2/3_src", ...): the deepest of its
//    tiles, its finest, shows some area within the cube;
//  - a node with no such child, or at maxLevel, is a leaf: its finest tile holds the area of its
//    pieces within the cube, both clipped to the cube, within a relative 1e-4 (and an absolute
//    1e-10 of the cube's face area). The leaves' cubes partition their ancestors' cubes, so the
//    finest tiles of every node are checked through them.
// Pieces and tile meshes are read from the object cache, geometry only; a piece that cannot be
// read fails its node. Tiles that the output's skip count leaves to an earlier run are checked by
// the pieces they name, like the others.
TileSetCheck checkTileSet(const std::vector<const SpatialIndexNode*>& roots, const Cesium::CesiumTile& tiles,
                          int minLevel, int maxLevel);

// Runs checkTileSet, names every failing node in an ERROR line and logs the check's time; true
// when no node fails.
bool tileSetHoldsThePieces(const std::vector<const SpatialIndexNode*>& roots, const Cesium::CesiumTile& tiles,
                           int minLevel, int maxLevel);

}  // namespace PELK
