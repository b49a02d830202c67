#pragma once
#include <memory>
#include <vector>

namespace PELK {

class SpatialIndexNode;

// The stored nodes of the next level in and around a node's cube: (2x + i, 2y + j, 2z + k) with i,
// j, k running -1..2 (i outermost, k innermost), the node's eight children and the ring of cubes
// around them, 64 in all. A node's results reach past its faces into the ring, so a surface or
// texture built from all of them is continuous across the faces. Cubes without a record, or
// outside the root cube, are left out; the deepest level has no next level.
std::vector<std::shared_ptr<SpatialIndexNode>> loadNextLevelRing(const SpatialIndexNode& node);

}  // namespace PELK
