#pragma once
// Independent evaluation of the Dirichlet quadratic B-splines, for checking the exact tables:
// the uniform quadratic B-spline on [0, 3] minus its mirror images at both faces.
#include <cmath>

namespace recon_test {

// k-th derivative (k = 0..2) of the uniform quadratic B-spline N on [0, 3].
inline double uniformBSpline(double t, int k)
{
    if (t < 0 || t >= 3) return 0;
    if (t < 1) return k == 0 ? t * t / 2 : k == 1 ? t : 1;
    if (t < 2) return k == 0 ? (-2 * t * t + 6 * t - 3) / 2 : k == 1 ? 3 - 2 * t : -2;
    return k == 0 ? (3 - t) * (3 - t) / 2 : k == 1 ? -(3 - t) : 1;
}

// k-th derivative of function (depth, offset) at x in (0, 1).
inline double dirichletBSpline(int depth, int offset, double x, int k)
{
    const double res = std::ldexp(1.0, depth);
    const double scale = std::pow(res, k);
    const double direct = uniformBSpline(res * x - offset + 1, k);
    const double mirrorLow = uniformBSpline(-res * x - offset + 1, k) * (k % 2 ? -1 : 1);
    const double mirrorHigh = uniformBSpline(res * (2 - x) - offset + 1, k) * (k % 2 ? -1 : 1);
    return scale * (direct - mirrorLow - mirrorHigh);
}

}  // namespace recon_test
