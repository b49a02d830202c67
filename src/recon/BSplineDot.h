#pragma once
// Exact integrals over [0, 1] of products of basis functions and their derivatives.
namespace PELK {

// table[j][k] = integral over [0, 1] of piece j of degree degreeA times piece k of degreeB
// (degree 2: P0..P2, 1: Q0, Q1, 0: R0).
void pieceIntegrals(int degreeA, int degreeB, double table[3][3]);

// Integral of the d1-th derivative of function (depthA, offsetA) times the d2-th derivative of
// function (depthB, offsetB); d1, d2 in 0..2.
template <int D1, int D2>
double bsplineDot(int depthA, int offsetA, int depthB, int offsetB);

// The same with the derivative orders chosen at run time.
double bsplineDot(int d1, int d2, int depthA, int offsetA, int depthB, int offsetB);

}  // namespace PELK
