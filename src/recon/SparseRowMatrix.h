#pragma once
// Row-compressed float matrix. Rows are allocated one at a time (by one thread), or written by
// tasks into stores of their own ("parts", kept with their capacity across refills of the matrix),
// one row after another; different threads may fill different parts.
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
    MatrixEntry* row(int row) { return rows_[row]; }
    const MatrixEntry* row(int row) const { return rows_[row]; }

    // Drops every row and makes `rows` empty ones; parts keep their storage.
    void resize(int rows);
    // Replaces the row's entries by `size` uninitialised ones; ignored outside [0, rows). Not
    // concurrently with another call.
    void resizeRow(int row, int size);

    // Makes at least `count` parts (call before filling them concurrently).
    void reserveParts(int count);
    // Part k's store: the entries of rows [first, last) one row after another, written by
    // one thread, then attached with attachPart.
    std::vector<MatrixEntry>& part(int k) { return parts_[k]; }
    // Points rows [first, last) at consecutive runs of part k, sizes[r - first] entries each.
    void attachPart(int k, int first, int last, const int* sizes);

    // y = M x, rows in parallel over `threads` threads; an empty row gives 0.
    void multiply(const float* x, float* y, int threads) const;

private:
    std::vector<int> rowSizes_;
    std::vector<MatrixEntry*> rows_;
    std::vector<std::unique_ptr<MatrixEntry[]>> ownRows_;  // rows made by resizeRow
    std::vector<std::vector<MatrixEntry>> parts_;
};

}  // namespace PELK
