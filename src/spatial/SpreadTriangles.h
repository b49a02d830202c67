#pragma once
// Insertion cost check: above the minimum level a piece goes to every cube its box overlaps, so a
// single far vertex (a floater, or coordinates of another reference) would make the tree create
// cubes by the million. Such triangles are dropped, and a piece that still spans too many cubes is
// refused, before anything is inserted.
#include <cstdint>
#include <memory>
#include <string>

#include "spatial/SpatialMesh.h"

namespace PELK {

// Largest number of minimum-level cubes the box of one triangle may overlap.
constexpr uint64_t kMaxTriangleCubes = 64;
// Largest number of minimum-level cubes the box of one piece may overlap.
constexpr uint64_t kMaxPieceCubes = 65536;

struct SpreadReport {
    size_t dropped = 0;           // triangles over kMaxTriangleCubes (or with a corner not finite)
    osg::BoundingBoxd droppedBox; // their common box (finite corners only)
    uint64_t largestSpan = 0;     // cubes of the widest dropped triangle
};

// The piece without its triangles that overlap more than kMaxTriangleCubes cubes of `level`,
// compacted to the vertices the others use (also when only unused vertices widen its box); the
// piece itself when nothing changes, null when nothing remains.
std::shared_ptr<SpatialMesh> dropSpreadTriangles(const std::shared_ptr<SpatialMesh>& piece, int32_t level,
                                                 SpreadReport& report);

// dropSpreadTriangles, then the piece's own span: logs a WARNING naming `source`, the dropped
// triangles' box and their count, or an ERROR naming `source`, the piece's box and its cube count
// when the piece is refused. Null when nothing is left to insert.
std::shared_ptr<SpatialMesh> limitPieceSpread(const std::shared_ptr<SpatialMesh>& piece, int32_t level,
                                              const std::string& source);

}  // namespace PELK
