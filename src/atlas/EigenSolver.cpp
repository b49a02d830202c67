// Householder reduction to tridiagonal form, then QL with implicit shifts.
#include "atlas/EigenSolver.h"

#include <cmath>

namespace atlas {
namespace internal {

namespace {

// An absolute threshold, not scaled to the matrix; below it the xz entry counts as zero and no
// reflection is made.
constexpr double kTridiagonalEpsilon = 1e-8;
// The iteration cap applies to each eigenvalue; reaching it makes ql fail.
constexpr int kMaxIterations = 32;

// One reflection in the (y, z) plane zeroes the xz entry. d: diagonal, e[i]: entry
// (i, i + 1); z: the accumulated transform, z[row][column].
void tridiagonalize(const double m[6], double d[3], double e[3], double z[3][3])
{
    // The input is the packed upper triangle of a symmetric matrix: xx, xy, xz, yy, yz, zz.
    const double xx = m[0], xy = m[1], xz = m[2], yy = m[3], yz = m[4], zz = m[5];
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            z[i][j] = i == j ? 1.0 : 0.0;
    // The matrix is already tridiagonal here, and z stays the identity.
    if (std::fabs(xz) < kTridiagonalEpsilon) {
        d[0] = xx;
        d[1] = yy;
        d[2] = zz;
        e[0] = xy;
        e[1] = yz;
        e[2] = 0.0;
        return;
    }
    const double norm = std::sqrt(xy * xy + xz * xz);
    // Alpha takes the sign opposite to xy, so xy - alpha adds magnitudes instead of cancelling.
    // For xy = 3, xz = 4: norm 5, alpha -5, v = (8, 4), scale 0.025, h00 -0.6, h01 -0.8, h11 0.6,
    // and H maps (3, 4) to (-5, 0).
    const double alpha = xy > 0.0 ? -norm : norm;
    // H = I - 2 v v^T / (v . v) with v = (xy - alpha, xz) maps (xy, xz) to (alpha, 0).
    const double v0 = xy - alpha, v1 = xz;
    const double scale = 2.0 / (v0 * v0 + v1 * v1);
    const double h00 = 1.0 - scale * v0 * v0, h01 = -scale * v0 * v1, h11 = 1.0 - scale * v1 * v1;
    // B' = H B H for the lower block B = [yy yz; yz zz].
    const double b00 = h00 * yy + h01 * yz, b01 = h00 * yz + h01 * zz;
    const double b10 = h01 * yy + h11 * yz, b11 = h01 * yz + h11 * zz;
    d[0] = xx;
    d[1] = b00 * h00 + b01 * h01;
    d[2] = b10 * h01 + b11 * h11;
    e[0] = alpha;
    e[1] = b00 * h01 + b01 * h11;
    e[2] = 0.0;
    // H is symmetric and its own inverse, so it is stored once as the lower block of the
    // transform.
    z[1][1] = h00;
    z[1][2] = h01;
    z[2][1] = h01;
    z[2][2] = h11;
}

bool ql(double d[3], double e[3], double z[3][3])
{
    const int n = 3;
    for (int l = 0; l < n; l++) {
        int iterations = 0;
        for (;;) {
            int m = l;
            // The search stops at the first off-diagonal too small to change the sum of its
            // diagonal neighbours in floating point.
            for (; m < n - 1; m++) {
                const double dd = std::fabs(d[m]) + std::fabs(d[m + 1]);
                if (std::fabs(e[m]) + dd == dd)
                    break;
            }
            // No negligible off-diagonal lies beyond l, so d[l] has converged.
            if (m == l)
                break;
            if (++iterations == kMaxIterations)
                return false;
            // The shift comes from the 2x2 block at l and speeds convergence.
            double g = (d[l + 1] - d[l]) / (2.0 * e[l]);
            double r = std::hypot(g, 1.0);
            g = d[m] - d[l] + e[l] / (g + std::copysign(r, g));
            double s = 1.0, c = 1.0, p = 0.0;
            bool deflated = false;
            for (int i = m - 1; i >= l; i--) {
                double f = s * e[i];
                const double b = c * e[i];
                r = std::hypot(f, g);
                e[i + 1] = r;
                // A zero rotation radius splits the matrix; the sweep stops and the search for a
                // small off-diagonal starts again.
                if (r == 0.0) {
                    d[i + 1] -= p;
                    e[m] = 0.0;
                    deflated = true;
                    break;
                }
                s = f / r;
                c = g / r;
                g = d[i + 1] - p;
                r = (d[i] - g) * s + 2.0 * c * b;
                p = s * r;
                d[i + 1] = g + p;
                g = c * r - b;
                // Each rotation mixes columns i and i + 1 of z, so column j ends as the
                // eigenvector of d[j].
                for (int k = 0; k < n; k++) {
                    f = z[k][i + 1];
                    z[k][i + 1] = s * z[k][i] + c * f;
                    z[k][i] = c * z[k][i] - s * f;
                }
            }
            if (deflated)
                continue;
            d[l] -= p;
            e[l] = g;
            e[m] = 0.0;
        }
    }
    return true;
}

}  // namespace

bool eigenSolveSymmetric3(const double matrix[6], double values[3], double vectors[9])
{
    double d[3], e[3], z[3][3];
    tridiagonalize(matrix, d, e, z);
    // On failure both outputs are zeroed rather than left partly written.
    if (!ql(d, e, z)) {
        for (int i = 0; i < 3; i++)
            values[i] = 0.0;
        for (int i = 0; i < 9; i++)
            vectors[i] = 0.0;
        return false;
    }
    int order[3] = {0, 1, 2};
    // Decreasing, stable among equal values.
    for (int i = 1; i < 3; i++) {
        // Insertion sort with strict >, so equal eigenvalues keep their original order.
        for (int j = i; j > 0 && d[order[j]] > d[order[j - 1]]; j--) {
            const int t = order[j];
            order[j] = order[j - 1];
            order[j - 1] = t;
        }
    }
    for (int i = 0; i < 3; i++) {
        values[i] = d[order[i]];
        for (int k = 0; k < 3; k++)
            vectors[3 * i + k] = z[k][order[i]];
    }
    return true;
}

}  // namespace internal
}  // namespace atlas
