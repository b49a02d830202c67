#pragma once
// Multi-coloured Gauss-Seidel on slice matrices, and the pipelined order in which the solver
// builds and relaxes the slices of one depth.
#include <functional>
#include <vector>

#include "recon/Octree.h"
#include "recon/SparseRowMatrix.h"

namespace PELK {

constexpr int kColorCount = 27;

// Colour lists of the system nodes of sorted positions [begin, end): colour
// (x mod 3) + 3 (y mod 3) + 9 (z mod 3) of the global offsets, entries relative to begin in
// ascending order. Two nodes of one colour are at least three cells apart on some axis, so
// their 5x5x5 rows never refer to each other.
void setMultiColorIndices(const Octree& tree, int begin, int end, std::vector<int> lists[kColorCount]);

// One sweep over a slice: colour by colour (ascending 0..26 or descending), the rows of one
// colour in parallel, x[j] = (b[j] - off-diagonal terms) / diagonal; rows with a zero diagonal
// keep their value. Returns the number of rows visited.
int relaxSliceGaussSeidel(const std::vector<int> lists[kColorCount], const SparseRowMatrix& matrix,
                          const float* b, float* x, bool ascending, int threads);

// The sweep over res slices from the top down: a front builds slice `front` (build(s)) and
// every slice front, front + 2, .., front + 2 (iters - 1) inside [0, res) is relaxed (relax(s))
// after it, so every slice is relaxed iters times, the first time right after it is built, and
// at most 2 iters - 1 slices are live at once. A front relaxes front, front + 4, .. first, then
// front + 2, front + 6, ..: rows reach two slices either way, so the slices of each half share no
// row and, with threads > 1, are relaxed concurrently (relax(s, 1)) with the result of relaxing
// them one after the other; with one thread relax(s, threads) in that order.
void sweepSlices(int res, int iters, int threads, const std::function<void(int)>& build,
                 const std::function<void(int, int)>& relax);

}  // namespace PELK
