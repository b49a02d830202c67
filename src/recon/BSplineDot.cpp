/*
 * Integrates the product of two B-spline basis functions, or of their derivatives. Each function
 * is built as integer per-cell piece coefficients, upsampled to the finer of the two depths, cut
 * to the cells where both are non-zero, and differentiated. Coefficient products are summed per
 * piece pair in 64-bit integers and weighted by the piece-product integrals from pieceIntegrals().
 * The result is then divided by both denominators and scaled by a power of two for cell width and
 * derivatives.
 */
#include "recon/BSplineDot.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "recon/BSplineElements.h"

namespace PELK {

namespace {

// Power-basis coefficients (t^0, t^1, t^2) of the unit pieces of a degree.
void pieceCoefficients(int degree, int piece, double c[3])
{
    // The rows are 0.5t², 0.5 + t − t² and 0.5(1 − t)². They add up to 1 at every t, and degree 1
    // gives t and 1 − t.
    static const double kDegree2[3][3] = {{0, 0, 0.5}, {0.5, 1, -1}, {0.5, -1, 0.5}};
    static const double kDegree1[2][3] = {{0, 1, 0}, {1, -1, 0}};
    for (int i = 0; i < 3; ++i)
        c[i] = degree == 2 ? kDegree2[piece][i] : degree == 1 ? kDegree1[piece][i] : (i == 0);
}

// First and one past the last cell with a non-zero coefficient; start == end when none.
void nonZeroRange(const BSplineElements& e, int& start, int& end)
{
    // An all-zero function leaves start == end == 0, which bsplineDot() treats as no overlap.
    start = end = 0;
    bool found = false;
    for (int cell = 0; cell < e.resolution(); ++cell) {
        const auto& c = e.coefficients[cell];
        if (c[0] == 0 && c[1] == 0 && c[2] == 0) continue;
        if (!found) start = cell;
        found = true;
        end = cell + 1;
    }
}

}  // namespace

void pieceIntegrals(int degreeA, int degreeB, double table[3][3])
{
    // Rows past a degree's piece count stay 0. For example, degreeA = degreeB = 0 leaves only
    // table[0][0] = 1.
    for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 3; ++k) {
            table[j][k] = 0;
            if (j > degreeA || k > degreeB) continue;
            double a[3], b[3];
            pieceCoefficients(degreeA, j, a);
            pieceCoefficients(degreeB, k, b);
            // Integral over [0, 1] of t^(p + q) is 1 / (p + q + 1).
            for (int p = 0; p < 3; ++p)
                for (int q = 0; q < 3; ++q) table[j][k] += a[p] * b[q] / (p + q + 1);
        }
}

double bsplineDot(int d1, int d2, int depthA, int offsetA, int depthB, int offsetB)
{
    // Both functions are brought to the finer depth so that their cells coincide one to one.
    const int depth = std::max(depthA, depthB);
    BSplineElements a = buildElementCoefficients(1 << depthA, offsetA);
    BSplineElements b = buildElementCoefficients(1 << depthB, offsetB);
    for (int i = depthA; i < depth; ++i) a = a.upSample();
    for (int i = depthB; i < depth; ++i) b = b.upSample();

    int startA, endA, startB, endB;
    nonZeroRange(a, startA, endA);
    nonZeroRange(b, startB, endB);
    // The overlap is found before differentiating. Differentiation keeps zero cells zero, so the
    // range still covers every non-zero product.
    if (startA == endA || startB == endB || startA >= endB || startB >= endA) return 0;

    for (int i = 0; i < d1; ++i) a = a.differentiate();
    for (int i = 0; i < d2; ++i) b = b.differentiate();

    // 64-bit sums keep products of coefficients, which grow by up to 3 per upsampling, from
    // overflowing int.
    int64_t sums[3][3] = {};
    for (int cell = std::max(startA, startB); cell < std::min(endA, endB); ++cell)
        for (int j = 0; j <= a.degree; ++j)
            for (int k = 0; k <= b.degree; ++k)
                sums[j][k] += int64_t(a.coefficients[cell][j]) * b.coefficients[cell][k];

    double integrals[3][3];
    pieceIntegrals(a.degree, b.degree, integrals);
    double dot = 0;
    for (int j = 0; j <= a.degree; ++j)
        for (int k = 0; k <= b.degree; ++k) dot += double(sums[j][k]) * integrals[j][k];
    // Each upsampling multiplies a denominator by 4, and the division here undoes that. For d1 =
    // d2 = 0 at depth 3, the following scale by 2^-3 is the cell width 1/8.
    dot = dot / a.denominator / b.denominator;

    // Local-coordinate derivatives carry a factor 2^depth each; dx carries 2^-depth.
    return std::ldexp(dot, (d1 + d2 - 1) * depth);
}

// Forwards to the run-time version; the explicit instantiations below cover all nine pairs of
// orders 0..2.
template <int D1, int D2>
double bsplineDot(int depthA, int offsetA, int depthB, int offsetB)
{
    return bsplineDot(D1, D2, depthA, offsetA, depthB, offsetB);
}

template double bsplineDot<0, 0>(int, int, int, int);
template double bsplineDot<0, 1>(int, int, int, int);
template double bsplineDot<0, 2>(int, int, int, int);
template double bsplineDot<1, 0>(int, int, int, int);
template double bsplineDot<1, 1>(int, int, int, int);
template double bsplineDot<1, 2>(int, int, int, int);
template double bsplineDot<2, 0>(int, int, int, int);
template double bsplineDot<2, 1>(int, int, int, int);
template double bsplineDot<2, 2>(int, int, int, int);

}  // namespace PELK
