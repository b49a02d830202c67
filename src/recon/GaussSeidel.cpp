#include "recon/GaussSeidel.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "recon/ParallelFor.h"

#include <omp.h>

namespace PELK {

namespace {

// A row costs about a hundred multiply-adds: a colour goes parallel only with enough rows per
// thread to outweigh starting and closing the loop (the rows of a colour are independent, so the
// result does not depend on the thread count).
constexpr int kRelaxRowsPerThread = 2048;

// A row costs about as much to build as a thousand multiply-adds: a slice's build is split into
// tasks of at least this many rows.
constexpr int kBuildRowsPerTask = 128;

// x[j] = (b[j] - off-diagonal terms) / diagonal for the rows j of one colour, four rows at a time:
// each row's terms are still summed one after another in entry order, but the four sums
// interleave instead of each waiting on its own previous addition. Rows of one colour never
// refer to each other, so the order of rows does not matter.
void relaxRows(const int* list, int count, const SparseRowMatrix& matrix, const float* b, float* x)
{
    int k = 0;
    for (; k + 4 <= count; k += 4) {
        const int j[4] = {list[k], list[k + 1], list[k + 2], list[k + 3]};
        const MatrixEntry* row[4];
        int size[4];
        for (int r = 0; r < 4; ++r) {
            size[r] = matrix.rowSize(j[r]);
            row[r] = matrix.row(j[r]);
        }
        const int common = std::min(std::min(size[0], size[1]), std::min(size[2], size[3]));
        float sum[4] = {0, 0, 0, 0};
        for (int e = 1; e < common; ++e) {
            sum[0] += row[0][e].value * x[row[0][e].index];
            sum[1] += row[1][e].value * x[row[1][e].index];
            sum[2] += row[2][e].value * x[row[2][e].index];
            sum[3] += row[3][e].value * x[row[3][e].index];
        }
        for (int r = 0; r < 4; ++r) {
            if (size[r] == 0) continue;
            for (int e = std::max(1, common); e < size[r]; ++e) sum[r] += row[r][e].value * x[row[r][e].index];
            const float diagonal = row[r][0].value;
            if (diagonal != 0) x[j[r]] = (b[j[r]] - sum[r]) / diagonal;
        }
    }
    for (; k < count; ++k) {
        const int j = list[k];
        const int size = matrix.rowSize(j);
        if (size == 0) continue;
        const MatrixEntry* row = matrix.row(j);
        const float diagonal = row[0].value;
        if (diagonal == 0) continue;
        float sum = 0;
        for (int e = 1; e < size; ++e) sum += row[e].value * x[row[e].index];
        x[j] = (b[j] - sum) / diagonal;
    }
}

}  // namespace

void setMultiColorIndices(const Octree& tree, int begin, int end, std::vector<int> lists[kColorCount])
{
    auto colorOf = [](const OctNode* node) {
        return node->offset(0) % 3 + 3 * (node->offset(1) % 3) + 9 * (node->offset(2) % 3);
    };
    int counts[kColorCount] = {};
    for (int i = begin; i < end; ++i) {
        const OctNode* node = tree.sortedNodes.treeNodes[i];
        if (tree.isSystemNode(node)) ++counts[colorOf(node)];
    }
    for (int c = 0; c < kColorCount; ++c) lists[c].reserve(size_t(counts[c]));
    for (int i = begin; i < end; ++i) {
        const OctNode* node = tree.sortedNodes.treeNodes[i];
        if (tree.isSystemNode(node)) lists[colorOf(node)].push_back(i - begin);
    }
}

int relaxSliceGaussSeidel(const std::vector<int> lists[kColorCount], const SparseRowMatrix& matrix,
                          const float* b, float* x, bool ascending, int threads)
{
    int visited = 0;
    for (int step = 0; step < kColorCount; ++step) {
        const std::vector<int>& list = lists[ascending ? step : kColorCount - 1 - step];
        const int rows = int(list.size());
        const int parts = std::max(1, std::min(threads, rows / kRelaxRowsPerThread));
        parallelTasks(parts, parts, [&](int p) {
            const int first = int(int64_t(rows) * p / parts), last = int(int64_t(rows) * (p + 1) / parts);
            relaxRows(list.data() + first, last - first, matrix, b, x);
        });
        visited += int(list.size());
    }
    return visited;
}

int sweepSlots(int res, int iters) { return std::max(1, std::min(res, 2 * iters - 1)); }

void sweepSlices(int res, int iters, int threads, const SliceSweepWork& work)
{
    // Slices front + 2 k, k < iters, inside [0, res); the first half (k even) before the second.
    auto frontSlices = [&](int front, std::vector<int>& slices) {
        slices.clear();
        for (int first : {0, 1})
            for (int k = first; k < iters; k += 2) {
                const int s = front + 2 * k;
                if (s >= 0 && s < res) slices.push_back(s);
            }
    };
    const int span = 2 * std::max(0, iters - 1);
    std::vector<int> slices;
#if defined(__SANITIZE_THREAD__)
    // libgomp's task hand-over is invisible to ThreadSanitizer (see ParallelFor.h): under it the
    // sweep keeps the one-thread order.
    threads = 1;
#endif
    if (threads <= 1) {
        for (int front = res - 1; front + span >= 0; --front) {
            if (front >= 0) {
                work.prepare(front);
                work.buildRows(front, 0, 0, work.rows(front), 0);
                work.finish(front);
            }
            frontSlices(front, slices);
            for (int s : slices) work.relax(s);
        }
        return;
    }

    // Dependence tokens: slice s is sliceToken[s + 2] (two spare ones each side for the
    // neighbours of the outer slices), a slot's prepared rows slotToken, a chunk's rows chunkToken.
    const int slots = sweepSlots(res, iters);
    const int maxChunks = threads;
    std::vector<char> sliceToken(static_cast<size_t>(res) + 4), slotToken(static_cast<size_t>(slots)),
        chunkToken(static_cast<size_t>(slots) * maxChunks);
    // Named in depend clauses only, which g++ 12 does not count as uses.
    [[maybe_unused]] char* slice = sliceToken.data() + 2;
    [[maybe_unused]] char* slot = slotToken.data();
    [[maybe_unused]] char* chunk = chunkToken.data();
#pragma omp parallel num_threads(threads)
#pragma omp single
    for (int front = res - 1; front + span >= 0; --front) {
        if (front >= 0) {
            const int s = front;
            const int rows = work.rows(s);
            const int chunks = std::max(1, std::min(maxChunks, rows / kBuildRowsPerTask));
            // The slot's previous slice (a spare token when there is none).
#pragma omp task default(shared) firstprivate(s) depend(in : slice[std::min(s + slots, res)]) \
    depend(out : slot[s % slots])
            work.prepare(s);
            for (int c = 0; c < chunks; ++c) {
                const int first = int(int64_t(rows) * c / chunks), last = int(int64_t(rows) * (c + 1) / chunks);
#pragma omp task default(shared) firstprivate(s, c, first, last) depend(in : slot[s % slots]) \
    depend(out : chunk[s % slots * maxChunks + c])
                work.buildRows(s, c, first, last, omp_get_thread_num());
            }
#pragma omp task default(shared) firstprivate(s) depend(inout : slice[s]) \
    depend(iterator(int c = 0 : chunks), in : chunk[s % slots * maxChunks + c])
            work.finish(s);
        }
        frontSlices(front, slices);
        for (int s : slices) {
#pragma omp task default(shared) firstprivate(s) depend(inout : slice[s]) \
    depend(in : slice[s - 2], slice[s - 1], slice[s + 1], slice[s + 2])
            work.relax(s);
        }
    }
}

}  // namespace PELK
