/*
 * Stores a sparse matrix by rows, each row an unsorted list of (column, value) pairs, so reading
 * or setting a coefficient scans its row. multiply applies the matrix to a dense double vector.
 * transpose and the matrix product write into a caller-sized result. solveConjugateGradient uses
 * only the diagonal and multiply to solve M x = b by preconditioned conjugate gradients, starting
 * from the x passed in.
 */
#include "atlas/SparseMatrix.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "atlas/Hooks.h"

namespace atlas {
namespace internal {

SparseMatrix::SparseMatrix(uint32_t width, uint32_t height) : m_width(width), m_height(height)
{
    // Rows come from reallocate rather than new[], so each row is placement-constructed here and
    // destroyed explicitly in the destructor. At least one element's size is requested even for
    // height 0.
    m_rows = static_cast<Array<Coefficient>*>(reallocate(nullptr, sizeof(Array<Coefficient>) * (height ? height : 1)));
    for (uint32_t y = 0; y < height; y++)
        new (&m_rows[y]) Array<Coefficient>();
}

SparseMatrix::~SparseMatrix()
{
    for (uint32_t y = 0; y < m_height; y++)
        m_rows[y].~Array<Coefficient>();
    release(m_rows);
}

float SparseMatrix::getCoefficient(uint32_t x, uint32_t y) const
{
    for (const Coefficient& c : m_rows[y]) {
        if (c.x == x)
            return c.v;
    }
    return 0.0f;
}

void SparseMatrix::setCoefficient(uint32_t x, uint32_t y, float value)
{
    for (Coefficient& c : m_rows[y]) {
        if (c.x == x) {
            c.v = value;
            return;
        }
    }
    // Writing 0 to an absent entry stores nothing, while writing 0 to a present one keeps an
    // explicit zero. Rows stay in insertion order.
    if (value != 0.0f)
        m_rows[y].push_back(Coefficient{x, value});
}

void SparseMatrix::multiply(const double* x, double* result) const
{
    // result is written row by row while all of x may still be read, so the two must not overlap.
    for (uint32_t y = 0; y < m_height; y++) {
        double sum = 0.0;
        for (const Coefficient& c : m_rows[y])
            sum += static_cast<double>(c.v) * x[c.x];
        result[y] = sum;
    }
}

void transpose(const SparseMatrix& a, SparseMatrix& result)
{
    ATLAS_ASSERT(result.width() == a.height() && result.height() == a.width());
    for (uint32_t y = 0; y < a.height(); y++) {
        for (const SparseMatrix::Coefficient& c : a.row(y)) {
            // Entries whose column exceeds result's height are dropped. setCoefficient scans
            // result's row each time and replaces any value already there.
            if (c.x < result.height())
                result.setCoefficient(y, c.x, c.v);
        }
    }
}

void multiply(const SparseMatrix& a, const SparseMatrix& b, SparseMatrix& result)
{
    ATLAS_ASSERT(a.width() == b.height());
    ATLAS_ASSERT(result.width() == b.width() && result.height() == a.height());
    // Dense accumulator over the columns a row touches.
    Array<double> sums;
    sums.resize(b.width());
    Array<bool> touched;
    touched.resize(b.width());
    Array<uint32_t> columns;
    // Row y of the product is accumulated densely in sums. touched and columns record which
    // entries to write and reset, so clearing costs only the touched columns.
    for (uint32_t y = 0; y < a.height() && y < result.height(); y++) {
        columns.clear();
        for (const SparseMatrix::Coefficient& ca : a.row(y)) {
            if (ca.x >= b.height())
                continue;
            for (const SparseMatrix::Coefficient& cb : b.row(ca.x)) {
                if (cb.x >= b.width())
                    continue;
                if (!touched[cb.x]) {
                    touched[cb.x] = true;
                    columns.push_back(cb.x);
                }
                sums[cb.x] += static_cast<double>(ca.v) * cb.v;
            }
        }
        // Sorting makes each result row come out in ascending column order.
        std::sort(columns.begin(), columns.end());
        for (uint32_t x : columns) {
            if (x < result.width())
                result.setCoefficient(x, y, static_cast<float>(sums[x]));
            // Reset here so the next row starts from zero.
            sums[x] = 0.0;
            touched[x] = false;
        }
    }
}

static double dotProduct(const double* a, const double* b, uint32_t n)
{
    double sum = 0.0;
    for (uint32_t i = 0; i < n; i++)
        sum += a[i] * b[i];
    return sum;
}

bool solveConjugateGradient(const SparseMatrix& M, const double* b, double* x, double epsilon)
{
    if (!ATLAS_ASSERT(M.isSquare()))
        return false;
    const uint32_t n = M.width();
    Array<double> preconditioner, r, d, q, s;
    preconditioner.resize(n);
    r.resize(n);
    d.resize(n);
    q.resize(n);
    s.resize(n);
    for (uint32_t i = 0; i < n; i++) {
        // Each residual component is scaled by 1/sqrt(|M_ii|); a zero diagonal leaves it unscaled.
        const double diagonal = std::fabs(static_cast<double>(M.getCoefficient(i, i)));
        preconditioner[i] = diagonal != 0.0 ? 1.0 / std::sqrt(diagonal) : 1.0;
    }
    // The solve starts from the x passed in, so a close initial guess shortens it.
    M.multiply(x, r.data());
    for (uint32_t i = 0; i < n; i++) {
        r[i] = b[i] - r[i];
        d[i] = preconditioner[i] * r[i];
    }
    double delta = dotProduct(r.data(), d.data(), n);
    // Convergence is relative: delta must fall to epsilon² of its starting value, for example by a
    // factor of 10^6 for epsilon 0.001. A zero starting residual converges without iterating.
    const double limit = epsilon * epsilon * delta;
    // Caps the work at 4n steps, even if delta never reaches the limit.
    const uint64_t maxIterations = 4ull * n;
    for (uint64_t iteration = 1; delta > limit && iteration <= maxIterations; iteration++) {
        M.multiply(d.data(), q.data());
        const double dq = dotProduct(d.data(), q.data(), n);
        // Only a matrix that is not positive definite gets here; stop before NaNs spread.
        if (!(dq > 0.0))
            break;
        const double alpha = delta / dq;
        for (uint32_t i = 0; i < n; i++)
            x[i] += alpha * d[i];
        if (iteration % 32 == 0) {
            // The true residual every 32 steps keeps the recurrence from drifting.
            M.multiply(x, r.data());
            for (uint32_t i = 0; i < n; i++)
                r[i] = b[i] - r[i];
        } else {
            for (uint32_t i = 0; i < n; i++)
                r[i] -= alpha * q[i];
        }
        for (uint32_t i = 0; i < n; i++)
            s[i] = preconditioner[i] * r[i];
        const double deltaNew = dotProduct(r.data(), s.data(), n);
        // beta blends the previous direction into the new one, built from the preconditioned
        // residual s.
        const double beta = deltaNew / delta;
        for (uint32_t i = 0; i < n; i++)
            d[i] = s[i] + beta * d[i];
        delta = deltaNew;
    }
    // True only on convergence; x holds the last iterate either way.
    return delta <= limit;
}

}  // namespace internal
}  // namespace atlas
