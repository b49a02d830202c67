#include "recon/BSplineTables.h"

#include <algorithm>
#include <cmath>

#include "recon/BSplineElements.h"
#include "recon/BSplineIndex.h"

namespace PELK {

BSplinePieces bsplinePieces(int depth, int offset)
{
    // Unit pieces in the local coordinate t: P0 = t^2/2, P1 = 1/2 + t - t^2, P2 = (1 - t)^2/2.
    static const double kUnit[3][3] = {{0, 0, 0.5}, {0.5, 1, -1}, {0.5, -1, 0.5}};
    const int res = bsplineResolution(depth);
    // Away from the faces the function is the free B-spline (piece r on cell o - 1 + r with
    // weight 1); only the two boundary offsets need the element form of all res cells.
    const bool interior = offset >= 1 && offset <= res - 2;
    BSplineElements e;
    if (!interior) e = buildElementCoefficients(res, offset);
    BSplinePieces pieces;
    for (int r = 0; r < 3; ++r) {
        const int cell = offset - 1 + r;
        if (cell < 0 || cell >= res) continue;
        // t = a x + b on this cell.
        const double a = res, b = -cell;
        BSplinePolynomial& poly = pieces[r];
        for (int j = 0; j < 3; ++j) {
            const double* p = kUnit[j];
            const double w =
                interior ? double(j == r) : double(e.coefficients[cell][j]) / e.denominator;
            poly.c[0] += w * (p[0] + p[1] * b + p[2] * b * b);
            poly.c[1] += w * (p[1] * a + 2 * p[2] * a * b);
            poly.c[2] += w * (p[2] * a * a);
        }
    }
    return pieces;
}

double bsplineValue(int depth, int offset, double x, bool derivative)
{
    const int res = bsplineResolution(depth);
    if (!(x >= 0 && x <= 1) || offset < 0 || offset >= res) return 0;
    const int cell = std::max(std::min(int(std::floor(res * x)), res - 1), 0);
    const int r = cell - offset;
    if (r < -1 || r > 1) return 0;
    const BSplinePolynomial piece = bsplinePieces(depth, offset)[r + 1];
    return derivative ? piece.derivative()(x) : piece(x);
}

BSplineTables::BSplineTables(int maxDepth)
{
    const int count = maxDepth < 0 ? 0 : (2 << maxDepth) - 1;
    pieces_.resize(count);
    derivatives_.resize(count);
    for (int f = 0; f < count; ++f) {
        int d, o;
        bsplineDepthAndOffset(f, d, o);
        pieces_[f] = bsplinePieces(d, o);
        for (int r = 0; r < 3; ++r) derivatives_[f][r] = pieces_[f][r].derivative();
    }
}

}  // namespace PELK
