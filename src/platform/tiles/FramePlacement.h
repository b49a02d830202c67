#pragma once
// How far a tile set written in a frame places what it holds from where the frame's reference
// puts it.
#include <osg/BoundingBox>

#include "platform/tiles/SpatialReference.h"

namespace PELK {

// The farthest a written vertex may lie from where its reference puts it (metres).
constexpr double kPlacementTolerance = 0.01;

// The most a tile set in `frame` moves a point of `box` (frame-local coordinates) off where the
// reference puts it: the tile set places the frame by one transform, `frame.matrix` (exact for an
// affine frame, the tangent at the origin otherwise), whose departure from the reference is
// sampled over the box; and it holds positions in single precision, rounded once in the frame and
// once about a tile's centre, by as much as the box's coordinates and extent allow (in metres
// through the matrix). Infinite when the reference cannot place the box.
double placementError(const SpatialReference& frame, const osg::BoundingBoxd& box);

}  // namespace PELK
