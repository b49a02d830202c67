#pragma once
// Conjugate gradients on a symmetric positive definite sparse row matrix: single-precision
// vectors, scalar products summed in double.
#include "recon/SparseRowMatrix.h"

namespace PELK {

// Improves x (zeroed first when reset) towards matrix x = b for at most `iters` iterations,
// until the squared residual falls to eps^2 times its start. Stops early, with x as the last
// finite iterate, when a search direction has non-positive or non-finite curvature (a
// singular or indefinite matrix, or non-finite data). Returns the iterations completed.
int solveConjugateGradients(const SparseRowMatrix& matrix, const float* b, int iters, float* x,
                            float eps, bool reset, int threads);

}  // namespace PELK
