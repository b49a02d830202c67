#pragma once
// The transform that maps a stream's points into the unit cube.
#include "recon/Matrix4f.h"
#include "recon/OrientedPointStream.h"

namespace PELK {

// The cube of side (largest extent of the stream's box) x scale, centred on the box, mapped
// onto [0,1]^3. False, and the transform untouched, when the stream has no finite point.
// Points that all coincide give side 0 and a non-finite transform, which places no point
// inside the cube.
bool pointTransformFromBounds(OrientedPointStream<float>& stream, float scale, Matrix4f& transform);

}  // namespace PELK
