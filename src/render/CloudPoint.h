#pragma once
#include <osg/Vec3f>
#include <osg/Vec4f>

namespace PELK {

// One sample of a rendered surface: ten floats, position, normal (as rendered, not normalised
// again) and colour in 0..1.
struct CloudPoint {
    osg::Vec3f position;
    osg::Vec3f normal;
    osg::Vec4f colour;
};

static_assert(sizeof(CloudPoint) == 10 * sizeof(float), "CloudPoint is ten packed floats");

}  // namespace PELK
