#pragma once
#include <osg/Vec3d>

#include "platform/tiles/Matrix.h"

namespace PELK {

// Orbit camera of the point renderer: looks at `target` from `heading` and `pitch` (degrees) at
// `distance`; z is up. Heading 0 looks along +x; a negative pitch puts the eye above the target.
class RenderCamera {
public:
    RenderCamera();

    // Recomputes eye, view and projection from the fields below.
    void updateView();

    Matrixd view;
    Matrixd projection;
    double fov = 50.0;  // vertical, degrees
    double aspect = 1.0;
    double near = 0.1f;
    double far = 100.0;
    osg::Vec3d target{0.0, 0.0, 0.0};
    double heading = 0.0;
    double pitch = 0.0;
    double distance = 10.0;
    osg::Vec3d eye;
};

}  // namespace PELK
