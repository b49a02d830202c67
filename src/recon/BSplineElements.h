#pragma once
// A one-dimensional basis function in per-cell form: on every cell of a resolution, integer
// weights of the unit pieces of its degree (2: P0..P2, 1: Q0, Q1, 0: R0), over a common
// denominator. Integer arithmetic keeps every integral of the basis exact.
#include <array>
#include <vector>

namespace PELK {

struct BSplineElements {
    int degree = 2;
    int denominator = 1;
    std::vector<std::array<int, 3>> coefficients;  // one tuple per cell; degree + 1 used

    int resolution() const { return int(coefficients.size()); }

    // The same function at twice the resolution (degree 2 only).
    BSplineElements upSample() const;
    // The derivative in the cell's local coordinate (degree 2 to 1, or 1 to 0).
    BSplineElements differentiate() const;

    // Adds sign to the pieces of the free B-spline of offset c and of its copies every 2 * res
    // cells further in one direction, until a copy misses the interval.
    void addCopiesLeft(int c, int sign);
    void addCopiesRight(int c, int sign);
};

// Degree-2 function of offset o at resolution res that vanishes on both faces: the free
// B-spline, its periodic copies, minus the copies mirrored at 0 and 1.
BSplineElements buildElementCoefficients(int res, int o);

}  // namespace PELK
