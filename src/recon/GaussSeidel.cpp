#include "recon/GaussSeidel.h"

#include <algorithm>
#include <vector>

#include "recon/ParallelFor.h"

namespace PELK {

namespace {

// A row costs about a hundred multiply-adds: a colour goes parallel only with enough rows per
// thread to outweigh starting and closing the loop (the rows of a colour are independent, so the
// result does not depend on the thread count).
constexpr int kRelaxRowsPerThread = 2048;

}  // namespace

void setMultiColorIndices(const Octree& tree, int begin, int end, std::vector<int> lists[kColorCount])
{
    auto colorOf = [](const OctNode* node) {
        return node->offset(0) % 3 + 3 * (node->offset(1) % 3) + 9 * (node->offset(2) % 3);
    };
    int counts[kColorCount] = {};
    parallelFor(tree.threads, begin, end, [&](int i, int) {
        const OctNode* node = tree.sortedNodes.treeNodes[i];
        if (tree.isSystemNode(node)) __atomic_fetch_add(&counts[colorOf(node)], 1, __ATOMIC_RELAXED);
    });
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
        parallelFor(std::min(threads, rows / kRelaxRowsPerThread), 0, rows, [&](int k, int) {
            const int j = list[k];
            const int size = matrix.rowSize(j);
            if (size == 0) return;
            const MatrixEntry* row = matrix.row(j);
            const float diagonal = row[0].value;
            if (diagonal == 0) return;
            float offDiagonal = 0;
            for (int e = 1; e < size; ++e) offDiagonal += row[e].value * x[row[e].index];
            x[j] = (b[j] - offDiagonal) / diagonal;
        });
        visited += int(list.size());
    }
    return visited;
}

void sweepSlices(int res, int iters, int threads, const std::function<void(int)>& build,
                 const std::function<void(int, int)>& relax)
{
    const int span = 2 * std::max(0, iters - 1);
    std::vector<int> slices;
    for (int front = res - 1; front + span >= 0; --front) {
        if (front >= 0 && front < res) build(front);
        // Rows reach two slices either way: front, front + 4, .. share none, and neither do
        // front + 2, front + 6, ..
        for (int first : {0, 1}) {
            slices.clear();
            for (int k = first; k < iters; k += 2) {
                const int s = front + 2 * k;
                if (s >= 0 && s < res) slices.push_back(s);
            }
            const int count = int(slices.size());
            if (threads <= 1 || count <= 1) {
                for (int s : slices) relax(s, threads);
            } else {
                parallelTasks(std::min(threads, count), count, [&](int k) { relax(slices[size_t(k)], 1); });
            }
        }
    }
}

}  // namespace PELK
