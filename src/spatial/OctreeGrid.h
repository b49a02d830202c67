#pragma once
// The fixed global grid of octree cubes in the index frame.
#include <array>
#include <cstdint>
#include <string>

#include <osg/BoundingBox>

namespace PELK {

// The root cube spans +-kRootHalfExtent metres on every axis.
constexpr double kRootEdge = 40075016.68557849;
constexpr double kRootHalfExtent = 20037508.342789244;
// Deepest level: 2^level must fit a 32-bit signed integer, and so must the grid coordinates.
constexpr int32_t kMaxTreeLevel = 30;

int32_t clampLevel(int64_t level);

// Edge of a cube of `level` (clamped to 0..kMaxTreeLevel).
double tileSizeOfLevel(int32_t level);

// Cube of (level, x, y, z). Level 0 is the root cube whatever x, y, z; a cube of level L >= 1 spans
// x * tileSize .. (x + 1) * tileSize on the first axis, and so on, each bound rounded once, so that
// cubes sharing a face, at any levels, have the same value for it.
osg::BoundingBoxd cubeOf(int32_t level, int32_t x, int32_t y, int32_t z);

// "<prefix>_<level>_<x>_<y>_<z>", the node's cache key.
std::string nodeIdOf(const std::string& prefix, int32_t level, int32_t x, int32_t y, int32_t z);

using GridCoord = std::array<int32_t, 3>;

// Grid coordinates of the eight children of a node, x outermost and z innermost: (2x + i, 2y + j,
// 2z + k) with i, j, k running 0, 1, or -1, 0 for the root.
std::array<GridCoord, 8> childCoordinates(int32_t level, int32_t x, int32_t y, int32_t z);

// Number of cubes of `level` inside the root cube that the box overlaps, touching faces included
// (as insertion counts overlap); 0 for a box that misses the root cube or is not valid. A box with
// a corner that is not finite gives UINT64_MAX, and so does a count beyond it.
uint64_t cubesSpanned(const osg::BoundingBoxd& box, int32_t level);

// Whether (x, y, z) is a valid grid coordinate of `level`: inside the root cube.
bool gridCoordValid(int32_t level, int64_t x, int64_t y, int64_t z);

}  // namespace PELK
