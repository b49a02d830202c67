#pragma once
// Line-plane intersection in CGAL's double-precision Cartesian kernel, kept behind a plain
// interface so that only one translation unit compiles CGAL.

namespace PELK {

// The single point where the line through a and b meets the plane
// plane[0]·x + plane[1]·y + plane[2]·z + plane[3] = 0. False when they do not meet in exactly one
// point (parallel line, line in the plane, or a and b equal).
bool intersectLinePlane(const double plane[4], const double a[3], const double b[3], double point[3]);

}  // namespace PELK
