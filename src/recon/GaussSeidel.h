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

// The work of one depth's sweep, slice by slice. A slice's matrix and colour lists live in slot
// s mod slices(res, iters) from its build to its last relaxation.
struct SliceSweepWork {
    std::function<int(int)> rows;                       // row count of slice s
    std::function<void(int)> prepare;                   // readies s's slot for its rows
    std::function<void(int, int, int, int, int)> buildRows;  // (s, chunk, first, last, thread): rows of s
    std::function<void(int)> finish;                    // after every row of s is built
    std::function<void(int)> relax;                     // one relaxation of s
};

// Slots a sweep keeps live: min(res, 2 iters - 1), at least 1.
int sweepSlots(int res, int iters);

// The sweep over res slices from the top down: a front builds slice `front` (prepare, rows,
// finish) and then relaxes every slice front, front + 2, .., front + 2 (iters - 1) inside
// [0, res): front, front + 4, .. first, then front + 2, front + 6, .. So every slice is relaxed
// iters times, the first time after its build. On one thread the calls come in that order. On
// more, one parallel region runs them as tasks that wait only for what they depend on in that
// order: a relaxation for the last relaxation of the slices within two of its own (rows reach
// two slices either way) and for the slice's build; a build (in at most `threads` chunks of
// rows, numbered from 0, `thread` naming the executing thread) for the last relaxation of the slot's previous slice. The result is that
// of the one-thread order.
void sweepSlices(int res, int iters, int threads, const SliceSweepWork& work);

}  // namespace PELK
