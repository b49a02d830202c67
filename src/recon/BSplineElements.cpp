/*
 * Builds a B-spline's pieces as integer coefficients per cell at a given resolution and offset,
 * and derives the finer and differentiated forms. Each cell holds one coefficient per unit piece
 * (index 0..2) over a shared denominator. Parts lying outside [0, res) fold back in as copies:
 * periodic copies every 2·res, and mirrored copies of opposite sign.
 */
#include "recon/BSplineElements.h"

#include <cstddef>

namespace PELK {

namespace {

// Adds sign to the three pieces of the free B-spline of offset c; false when none lies inside.
bool addFreeBSpline(BSplineElements& e, int c, int sign)
{
    bool touched = false;
    for (int i = 0; i < 3; ++i) {
        // The spline at offset c covers cells c−1, c and c+1, with piece i in cell c−1+i.
        const int cell = c - 1 + i;
        if (cell >= 0 && cell < e.resolution()) {
            e.coefficients[cell][i] += sign;
            touched = true;
        }
    }
    return touched;
}

}  // namespace

void BSplineElements::addCopiesLeft(int c, int sign)
{
    while (addFreeBSpline(*this, c, sign)) c -= 2 * resolution();
}

void BSplineElements::addCopiesRight(int c, int sign)
{
    while (addFreeBSpline(*this, c, sign)) c += 2 * resolution();
}

BSplineElements buildElementCoefficients(int res, int o)
{
    BSplineElements e;
    e.coefficients.assign(res, {0, 0, 0});
    for (int i = 0; i < 3; ++i) {
        const int cell = o - 1 + i;
        if (cell >= 0 && cell < res) e.coefficients[cell][i] = 1;
    }
    e.addCopiesLeft(o - 2 * res, 1);
    e.addCopiesRight(o + 2 * res, 1);
    // For example, with res = 4 and o = 0, the mirrored copy at −1 puts −1 on piece 2 of cell 0,
    // cancelling the function's own +1 there.
    e.addCopiesLeft(-1 - o, -1);
    e.addCopiesRight(2 * res - 1 - o, -1);
    return e;
}

BSplineElements BSplineElements::upSample() const
{
    // Piece j of cell e goes to piece 2j−m of cell 2e and piece 2j+1−m of cell 2e+1, keeping only
    // indices 0..2. For j = 1 the left child gets pieces 2, 1, 0 with weights 1, 3, 3, and the
    // right child gets pieces 2, 1, 0 with weights 3, 3, 1.
    static const int kWeights[4] = {1, 3, 3, 1};
    BSplineElements u;
    u.degree = degree;
    u.denominator = denominator * 4;
    u.coefficients.assign(coefficients.size() * 2, {0, 0, 0});
    for (size_t e = 0; e < coefficients.size(); ++e)
        for (int j = 0; j <= 2; ++j) {
            const int v = coefficients[e][j];
            if (v == 0) continue;
            for (int m = 0; m < 4; ++m) {
                const int left = 2 * j - m, right = 2 * j + 1 - m;
                if (left >= 0 && left <= 2) u.coefficients[2 * e][left] += v * kWeights[m];
                if (right >= 0 && right <= 2) u.coefficients[2 * e + 1][right] += v * kWeights[m];
            }
        }
    return u;
}

BSplineElements BSplineElements::differentiate() const
{
    BSplineElements d;
    d.degree = degree - 1;
    d.denominator = denominator;
    d.coefficients.assign(coefficients.size(), {0, 0, 0});
    for (size_t e = 0; e < coefficients.size(); ++e) {
        const std::array<int, 3>& c = coefficients[e];
        // The derivatives of the quadratic pieces are t, (1−t) − t and −(1−t). The new
        // coefficients are therefore c0−c1 and c1−c2 on the linear pieces, and c0−c1 on the
        // constant piece. A degree-0 function becomes all zero.
        if (degree == 2)
            d.coefficients[e] = {c[0] - c[1], c[1] - c[2], 0};
        else if (degree == 1)
            d.coefficients[e] = {c[0] - c[1], 0, 0};
    }
    return d;
}

}  // namespace PELK
