/*
 * Builds the orbit camera's matrices. The view direction comes from rotating -x by pitch and then
 * heading, the eye sits distance along it from the target, and the projection is refreshed from
 * fov, aspect, near and far.
 */
#include "render/RenderCamera.h"

#include <osg/Math>

namespace PELK {

// The matrices hold the default fields' camera from construction on.
RenderCamera::RenderCamera() { updateView(); }

void RenderCamera::updateView() {
    const osg::Vec3d zAxis(0.0, 0.0, 1.0);
    Matrixd pitchRotation;
    pitchRotation.makeRotate(osg::DegreesToRadians(pitch), osg::Vec3d(0.0, -1.0, 0.0));
    Matrixd headingRotation;
    headingRotation.makeRotate(osg::DegreesToRadians(heading), zAxis);

    // d points from the target to the eye; heading 0 with pitch 0 puts the eye at target + (-10,
    // 0, 0), looking along +x.
    osg::Vec3d d = Matrixd::transform3x3(osg::Vec3d(-1.0, 0.0, 0.0), pitchRotation);
    d = Matrixd::transform3x3(d, headingRotation);
    d.normalize();

    // Looking straight up or down, cross(z, d) vanishes: take the side from the heading alone.
    osg::Vec3d side;
    if (pitch > -89.0 && pitch < 89.0) {
        side = zAxis ^ d;
    } else {
        side = Matrixd::transform3x3(osg::Vec3d(0.0, -1.0, 0.0), headingRotation);
    }
    side.normalize();
    osg::Vec3d up = d ^ side;
    up.normalize();

    eye = target + d * distance;
    view = Matrixd::lookAt(eye, target, up);
    projection.makePerspective(fov, aspect, near, far);
}

}  // namespace PELK
