#pragma once
// Sparse matrix of rows of (column, value) entries, and the preconditioned conjugate
// gradient that solves the least-squares systems of the conformal maps.
#include <cstdint>

#include "atlas/Array.h"

namespace atlas {
namespace internal {

class SparseMatrix {
public:
    struct Coefficient {
        uint32_t x;  // column
        float v;
    };

    SparseMatrix(uint32_t width, uint32_t height);
    ~SparseMatrix();
    SparseMatrix(const SparseMatrix&) = delete;
    SparseMatrix& operator=(const SparseMatrix&) = delete;

    uint32_t width() const { return m_width; }
    uint32_t height() const { return m_height; }
    bool isSquare() const { return m_width == m_height; }

    // 0 when the entry is absent.
    float getCoefficient(uint32_t x, uint32_t y) const;
    // Overwrites the entry of column x in row y; a new entry is made only for a non-zero value.
    void setCoefficient(uint32_t x, uint32_t y, float value);
    const Array<Coefficient>& row(uint32_t y) const { return m_rows[y]; }

    // result = M x, x of width entries, result of height entries.
    void multiply(const double* x, double* result) const;

private:
    uint32_t m_width;
    uint32_t m_height;
    Array<Coefficient>* m_rows;
};

// result (empty, a.width() x a.height() swapped) = a^T.
void transpose(const SparseMatrix& a, SparseMatrix& result);
// result (empty, b.width() x a.height()) = a b.
void multiply(const SparseMatrix& a, const SparseMatrix& b, SparseMatrix& result);

// Solves M x = b for square, symmetric positive definite M, starting from x, with a
// diagonal preconditioner. True when the preconditioned residual fell to epsilon^2 of its
// start within 4n iterations.
bool solveConjugateGradient(const SparseMatrix& M, const double* b, double* x, double epsilon);

}  // namespace internal
}  // namespace atlas
