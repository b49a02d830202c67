#include "platform/tiles/FramePlacement.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace PELK {

namespace {

// Points per box edge where the frame's transform is compared with its one matrix: the departure
// grows smoothly with the distance from the origin, so its largest value is at or near the grid.
constexpr int kSamplesPerEdge = 5;

// The most rounding to single precision moves a value of magnitude `m`: half the spacing of
// floats there.
double floatRounding(double m) {
    if (!(m > 0.0)) return 0.0;
    int exponent = 0;
    std::frexp(m, &exponent);  // m in [2^(exponent-1), 2^exponent): floats there are 2^(exponent-24) apart
    return std::ldexp(1.0, exponent - 25);
}

double matrixDeparture(const SpatialReference& frame, const osg::BoundingBoxd& box) {
    std::vector<osg::Vec3d> points;
    const osg::Vec3d size = box._max - box._min;
    for (int i = 0; i < kSamplesPerEdge; ++i)
        for (int j = 0; j < kSamplesPerEdge; ++j)
            for (int k = 0; k < kSamplesPerEdge; ++k)
                points.push_back(box._min + osg::Vec3d(size.x() * i, size.y() * j, size.z() * k) /
                                                double(kSamplesPerEdge - 1));
    std::vector<osg::Vec3d> placed = points;
    frame.localToEarth(placed);
    double worst = 0.0;
    for (size_t n = 0; n < points.size(); ++n) {
        const double d = (placed[n] - frame.matrix.preMult(points[n])).length();
        if (!std::isfinite(d)) return std::numeric_limits<double>::infinity();
        worst = std::max(worst, d);
    }
    return worst;
}

// In metres: a frame unit along an axis is the length of the matrix's row for it (a degree of a
// geographic frame is some 111 km); the frames' axes are orthogonal.
double roundingBound(const SpatialReference& frame, const osg::BoundingBoxd& box) {
    double squared = 0.0;
    for (int axis = 0; axis < 3; ++axis) {
        const double coordinate = std::max(std::fabs(box._min[axis]), std::fabs(box._max[axis]));
        const double aboutCentre = (box._max[axis] - box._min[axis]) / 2.0;
        const osg::Vec3d unit(frame.matrix(axis, 0), frame.matrix(axis, 1), frame.matrix(axis, 2));
        const double axisBound = (floatRounding(coordinate) + floatRounding(aboutCentre)) * unit.length();
        squared += axisBound * axisBound;
    }
    return std::sqrt(squared);
}

}  // namespace

double placementError(const SpatialReference& frame, const osg::BoundingBoxd& box) {
    for (int axis = 0; axis < 3; ++axis)
        if (!std::isfinite(box._min[axis]) || !std::isfinite(box._max[axis]) || box._min[axis] > box._max[axis])
            return std::numeric_limits<double>::infinity();
    return matrixDeparture(frame, box) + roundingBound(frame, box);
}

}  // namespace PELK
