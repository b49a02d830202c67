/*
 * Stores each row as a pointer plus a length, so rows owned one by one (resizeRow) and runs inside
 * the shared part stores (attachPart) are read the same way; multiply reads only rows_ and
 * rowSizes_. Parts outlive resize, so their capacity is reused when the matrix is filled again.
 */
#include "recon/SparseRowMatrix.h"

#include <algorithm>

namespace PELK {

void SparseRowMatrix::resize(int rows)
{
    rowSizes_.assign(rows > 0 ? rows : 0, 0);
    rows_.assign(rowSizes_.size(), nullptr);
    // Freeing the owned rows is harmless here because every row pointer was just reset to null.
    ownRows_.clear();
}

void SparseRowMatrix::resizeRow(int row, int size)
{
    if (row < 0 || row >= rows()) return;
    // The owner table is made on first use and sized to the current row count.
    if (ownRows_.empty()) ownRows_.resize(rowSizes_.size());
    ownRows_[row].reset(size > 0 ? new MatrixEntry[size] : nullptr);
    rows_[row] = ownRows_[row].get();
    rowSizes_[row] = size > 0 ? size : 0;
}

void SparseRowMatrix::reserveParts(int count)
{
    if (int(parts_.size()) < count) parts_.resize(size_t(count));
}

void SparseRowMatrix::attachPart(int k, int first, int last, const int* sizes)
{
    MatrixEntry* at = parts_[k].data();
    for (int r = first; r < last; ++r) {
        const int size = sizes[r - first];
        rowSizes_[r] = size;
        // A row of size 0 points at null, and multiply reads no entry from it.
        rows_[r] = size > 0 ? at : nullptr;
        // Moving `at` past each row packs the rows back to back, so the part must hold the sum of
        // the sizes.
        at += size;
    }
}

void SparseRowMatrix::multiply(const float* x, float* y, int threads) const
{
    const int n = rows();
    // Small systems (the coarsest depths) run faster than a parallel loop starts.
#pragma omp parallel for schedule(static) num_threads(std::max(1, threads)) if (n >= kParallelRows)
    for (int i = 0; i < n; ++i) {
        float sum = 0;
        const MatrixEntry* e = rows_[i];
        for (int k = 0; k < rowSizes_[i]; ++k) sum += e[k].value * x[e[k].index];
        y[i] = sum;
    }
}

}  // namespace PELK
