#pragma once
// A stable sort on several threads: runs sorted on their own, then merged pairwise. Its result is
// std::stable_sort's on any thread count.
#include <algorithm>
#include <iterator>
#include <vector>

#include "recon/ParallelFor.h"

namespace PELK {

// Fewest items per run worth a thread.
constexpr size_t kMinItemsPerSortRun = 4096;

template <class T, class Less>
void parallelStableSort(std::vector<T>& items, Less less, int threads) {
    const size_t n = items.size();
    const int runs = int(std::max<size_t>(1, std::min<size_t>(size_t(std::max(1, threads)), n / kMinItemsPerSortRun)));
    if (runs == 1) {
        std::stable_sort(items.begin(), items.end(), less);
        return;
    }
    std::vector<size_t> bounds(size_t(runs) + 1);
    for (int k = 0; k <= runs; ++k) bounds[size_t(k)] = n * size_t(k) / size_t(runs);
    parallelTasks(runs, runs, [&](int k) {
        std::stable_sort(items.begin() + std::ptrdiff_t(bounds[k]), items.begin() + std::ptrdiff_t(bounds[k + 1]), less);
    });
    std::vector<T> buffer(n);
    std::vector<T>* from = &items;
    std::vector<T>* to = &buffer;
    for (int width = 1; width < runs; width *= 2) {
        const int merges = (runs + 2 * width - 1) / (2 * width);
        parallelTasks(threads, merges, [&](int m) {
            const auto at = [&](int run) { return std::ptrdiff_t(bounds[size_t(std::min(runs, run))]); };
            const std::ptrdiff_t a = at(2 * width * m), b = at(2 * width * m + width), c = at(2 * width * (m + 1));
            // Equal items: those of the first run first, as in one stable sort.
            std::merge(std::make_move_iterator(from->begin() + a), std::make_move_iterator(from->begin() + b),
                       std::make_move_iterator(from->begin() + b), std::make_move_iterator(from->begin() + c),
                       to->begin() + a, less);
        });
        std::swap(from, to);
    }
    if (from != &items) items.swap(*from);
}

}  // namespace PELK
