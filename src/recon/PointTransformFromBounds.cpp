/*
 * Builds the scale-and-translate matrix that fits a stream's bounding cube into the unit cube.
 */
#include "recon/PointTransformFromBounds.h"

#include <algorithm>

namespace PELK {

bool pointTransformFromBounds(OrientedPointStream<float>& stream, float scale, Matrix4f& transform)
{
    Point3D<float> min, max;
    if (!OrientedPointStream<float>::boundingBox(stream, min, max)) return false;
    const Point3D<float> extent = max - min;
    const float side = std::max({extent[0], extent[1], extent[2]}) * scale;
    const float s = float(1.0 / side);
    Matrix4f translate, uniformScale;
    for (int i = 0; i < 3; ++i) {
        // Moves the cube's lower corner to the origin. For example, x in [0,2] with scale 1.1
        // gives side 2.2, translation 0.1 and factor 1/2.2.
        translate(i, 3) = -((max[i] + min[i]) * 0.5f - side * 0.5f);
        uniformScale(i, i) = s;
    }
    transform = uniformScale * translate;
    return true;
}

}  // namespace PELK
