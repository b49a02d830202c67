#pragma once
// Row-compressed float matrix whose rows are allocated one at a time, possibly by different
// threads (each touching only its own row).
#include <memory>
#include <vector>

namespace PELK {

struct MatrixEntry {
    int index;  // column, relative to the first node the matrix covers
    float value;
};

class SparseRowMatrix {
public:
    // Fewer rows than this are multiplied on the calling thread.
    static constexpr int kParallelRows = 8192;

    int rows() const { return int(rowSizes_.size()); }
    int rowSize(int row) const { return rowSizes_[row]; }
    MatrixEntry* row(int row) { return entries_[row].get(); }
    const MatrixEntry* row(int row) const { return entries_[row].get(); }

    // Drops every row and makes `rows` empty ones.
    void resize(int rows);
    // Replaces the row's entries by `size` uninitialised ones; ignored outside [0, rows).
    void resizeRow(int row, int size);

    // y = M x, rows in parallel over `threads` threads; an empty row gives 0.
    void multiply(const float* x, float* y, int threads) const;

private:
    std::vector<int> rowSizes_;
    std::vector<std::unique_ptr<MatrixEntry[]>> entries_;
};

}  // namespace PELK
