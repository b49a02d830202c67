#pragma once
// The look at the insertion cut before a tile set is published: the pieces the top-level nodes keep
// of an input, each clipped to its own cube, hold the input's area.
#include <cstdint>
#include <string>
#include <vector>

#include <osg/BoundingBox>

#include "spatial/MeshArrays.h"

namespace PELK {

class SpatialIndex;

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
// absolute 1e-10 of a cube's face area. Pieces are read from the object cache, geometry only; a
// piece that cannot be read fails its input.
CutCheck checkCut(const std::vector<InsertedInput>& inserted);

// Runs checkCut over what the trees recorded while their inputs were inserted, names every failing
// input in an ERROR line and logs the check's time; true when no input fails. Trees reloaded from
// the object cache recorded nothing: there is nothing to compare.
bool cutHoldsTheInputs(const std::vector<const SpatialIndex*>& trees);

}  // namespace PELK
