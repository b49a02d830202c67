/*
 * Wraps CGAL's line-plane intersection and copies the single meeting point out into plain arrays.
 */
#include "spatial/cgal/LineIntersectPlane.h"

#include <CGAL/Simple_cartesian.h>
#include <CGAL/intersections.h>

namespace PELK {

namespace {
using Kernel = CGAL::Simple_cartesian<double>;
}

bool intersectLinePlane(const double plane[4], const double a[3], const double b[3], double point[3]) {
    const Kernel::Point_3 pa(a[0], a[1], a[2]);
    const Kernel::Point_3 pb(b[0], b[1], b[2]);
    // Equal points define no line, so none is built.
    if (pa == pb) return false;
    const Kernel::Plane_3 p(plane[0], plane[1], plane[2], plane[3]);
    const auto result = CGAL::intersection(Kernel::Line_3(pa, pb), p);
    if (!result) return false;
    // A line lying in the plane yields a line, not a point, so the get gives null.
    const Kernel::Point_3* hit = boost::get<Kernel::Point_3>(&*result);
    if (!hit) return false;
    point[0] = hit->x();
    point[1] = hit->y();
    point[2] = hit->z();
    return true;
}

}  // namespace PELK
