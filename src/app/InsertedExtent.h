#pragma once
// Where the import put the inputs: the extent the index frame must place.
#include <cstdint>
#include <vector>

#include <osg/BoundingBox>

namespace PELK {

class SpatialIndexNode;

// The box, in the index frame, of the pieces the nodes at `level` of the trees hold: every input
// triangle the import kept. Empty when they hold none.
osg::BoundingBoxd insertedBox(const std::vector<const SpatialIndexNode*>& roots, int32_t level);

}  // namespace PELK
