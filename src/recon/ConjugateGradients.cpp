#include "recon/ConjugateGradients.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace PELK {

namespace {

// Scalar products are summed in fixed blocks and the block sums added in order, so the result
// does not depend on the thread count.
constexpr int kBlock = 4096;

template <class Term>
double blockedSum(int n, int threads, Term term)
{
    const int blocks = (n + kBlock - 1) / kBlock;
    std::vector<double> partial(blocks, 0.0);
#pragma omp parallel for schedule(static) \
    num_threads(std::max(1, threads)) if (n >= SparseRowMatrix::kParallelRows)
    for (int b = 0; b < blocks; ++b) {
        double s = 0;
        const int end = std::min(n, (b + 1) * kBlock);
        for (int i = b * kBlock; i < end; ++i) s += term(i);
        partial[b] = s;
    }
    double sum = 0;
    for (double s : partial) sum += s;
    return sum;
}

}  // namespace

int solveConjugateGradients(const SparseRowMatrix& matrix, const float* b, int iters, float* x,
                            float eps, bool reset, int threads)
{
    const int n = matrix.rows();
    std::vector<float> r(n), d(n), q(n);
    const float eps2 = eps * eps;
    if (reset) std::fill(x, x + n, 0.0f);

    matrix.multiply(x, r.data(), threads);
    double delta = blockedSum(n, threads, [&](int i) {
        r[i] = b[i] - r[i];
        d[i] = r[i];
        return double(r[i] * r[i]);
    });
    const double delta0 = delta;
    if (delta0 < eps2) return 0;

    const double threshold = double(eps2) * delta0;
    int k = 0;
    for (; k < iters && delta > threshold; ++k) {
        matrix.multiply(d.data(), q.data(), threads);
        const double dq = blockedSum(n, threads, [&](int i) { return double(d[i] * q[i]); });
        // A direction without positive curvature has no minimiser along it: dividing by dq
        // would make x infinite or move it uphill.
        if (!(dq > 0) || !std::isfinite(dq)) break;
        const float alpha = float(delta / dq);
        const double deltaNew = blockedSum(n, threads, [&](int i) {
            r[i] -= alpha * q[i];
            x[i] += alpha * d[i];
            return double(r[i] * r[i]);
        });
        const float beta = float(deltaNew / delta);
        delta = deltaNew;
#pragma omp parallel for schedule(static) \
    num_threads(std::max(1, threads)) if (n >= SparseRowMatrix::kParallelRows)
        for (int i = 0; i < n; ++i) d[i] = beta * d[i] + r[i];
    }
    return k;
}

}  // namespace PELK
