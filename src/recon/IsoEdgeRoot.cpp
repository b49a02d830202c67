/*
 * Finds where along an edge, as t in [0, 1], the fitted function reaches the iso-value. With
 * gradients it fits a t^2 + b t + x0, matching x0 at t = 0 and x1 at t = 1, and averages the roots
 * inside [0, 1]. Otherwise, or with no root inside, it falls back to linear interpolation. Equal
 * ends are reported as an error, and a result outside [0, 1] is clamped with a warning.
 */
#include "recon/IsoEdgeRoot.h"

#include <cmath>
#include <cstdio>

#include "recon/ReconErrors.h"

namespace PELK {

namespace {

// Real roots of a t^2 + b t + c; a complex pair gives none.
int solveQuadratic(double a, double b, double c, double roots[2]) {
    // A zero a leaves the linear case b t + c.
    if (std::fabs(a) <= 0) {
        if (std::fabs(b) <= 0) return 0;
        roots[0] = -c / b;
        return 1;
    }
    const double discriminant = b * b - 4 * a * c;
    if (discriminant < 0) return 0;
    const double r = std::sqrt(discriminant);
    roots[0] = (-b - r) / (2 * a);
    roots[1] = (r - b) / (2 * a);
    return 2;
}

}  // namespace

IsoRootStatus isoEdgeRoot(const IsoEdgeFit& fit, float isoValue, double& root, ReconErrors& errors) {
    const float x0 = fit.x0, x1 = fit.x1;
    if (fit.hasGradients) {
        const double dx0 = fit.dx0, dx1 = fit.dx1;
        // The gradients are scaled so that scale (dx0 + dx1) = 2 (x1 - x0); then a + b + x0 = x1.
        // With x0 = 0, x1 = 1 and dx0 = dx1 = 2, scale is 0.5, a is 0 and b is 1, so the root for
        // iso 0.5 is 0.5.
        const double scale = double(x1 - x0) / ((dx1 + dx0) * 0.5);
        const float threeDelta = 3 * (x1 - x0);
        const double a = threeDelta - scale * dx1 - 2 * scale * dx0;
        const double b = scale * dx0;
        double roots[2];
        const int count = solveQuadratic(a, b, double(x0) - isoValue, roots);
        double sum = 0;
        int inside = 0;
        for (int k = 0; k < count; k++)
            if (roots[k] >= 0 && roots[k] <= 1) {
                sum += roots[k];
                inside++;
            }
        // Two roots inside the edge are averaged.
        if (inside) {
            root = sum / inside;
            return IsoRootStatus::Ok;
        }
    }
    if (x0 == x1) {
        errors.error("Not a zero-crossing root: %g %g", x0, x1);
        return IsoRootStatus::NotACrossing;
    }
    // With x0 = -1, x1 = 1 and iso-value 0 the root is 0.5.
    root = double(isoValue - x0) / double(x1 - x0);
    if (root < 0 || root > 1) {
        errors.warning("Bad average root: %f\n\t(%f %f) (%f)", root, x0, x1, isoValue);
        // The root is moved to the nearer end of the edge.
        root = root < 0 ? 0 : 1;
        return IsoRootStatus::Clamped;
    }
    return IsoRootStatus::Ok;
}

}  // namespace PELK
