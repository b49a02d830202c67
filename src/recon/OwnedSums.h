#pragma once
// Sums into a SparseNodeData made by several threads at once with the bits of one thread: each
// thread owns a disjoint set of nodes and adds their values in the one-thread order; entries are
// then numbered in the order of their first values, as one thread would have made them.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "recon/ParallelFor.h"
#include "recon/SparseNodeData.h"

namespace PELK {

// One thread's entries, in the order of their first values.
template <class T>
struct OwnedSums {
    std::vector<int> nodes;
    std::vector<T> data;
    // Position of the entry's first value in the one-thread order of all values.
    std::vector<int64_t> first;
    int highest = -1;

    // Adds the value at `position` (increasing from call to call) to the node's entry;
    // `entryOfNode` maps node numbers to entries of the node's owner.
    void add(std::vector<int>& entryOfNode, int node, const T& value, int64_t position) {
        int& e = entryOfNode[node];
        if (e < 0) {
            e = int(data.size());
            nodes.push_back(node);
            data.push_back(T{});
            first.push_back(position);
            highest = std::max(highest, node);
        }
        data[e] += value;
    }
};

// The threads' entries numbered by their first values into `field`, whose indices get
// `indicesSize` slots (at least the highest node with an entry + 1).
template <class T>
void mergeOwnedSums(const std::vector<OwnedSums<T>>& owned, size_t indicesSize, SparseNodeData<T>& field) {
    const int threads = int(owned.size());
    size_t entries = 0;
    for (const OwnedSums<T>& o : owned) {
        entries += o.data.size();
        indicesSize = std::max(indicesSize, size_t(o.highest + 1));
    }
    field.data.resize(entries);
    field.indices.assign(indicesSize, -1);
    // An entry's number: how many entries of all threads got their first value before it. Each
    // list is in the order of its first values, so each search starts where the last one ended.
    parallelTasks(threads, threads, [&](int thread) {
        const OwnedSums<T>& mine = owned[thread];
        std::vector<size_t> before(size_t(threads), 0);
        for (size_t e = 0; e < mine.first.size(); ++e) {
            size_t number = e;
            for (int other = 0; other < threads; ++other) {
                if (other == thread) continue;
                const std::vector<int64_t>& theirs = owned[other].first;
                size_t& b = before[other];
                while (b < theirs.size() && theirs[b] < mine.first[e]) ++b;
                number += b;
            }
            field.indices[mine.nodes[e]] = int(number);
            field.data[number] = mine.data[e];
        }
    });
}

// Splits nodes among threads by slabs along x, with about as many of the given positions in
// each: a node belongs to the slab holding its lower x face, in units of the finest cells.
class XSlabs {
public:
    XSlabs(int threads, int finestDepth, std::vector<int64_t> xs) : finest_(finestDepth), bounds_(threads + 1) {
        bounds_[0] = INT64_MIN;
        bounds_[threads] = INT64_MAX;
        for (int t = 1; t < threads; ++t) {
            if (xs.empty()) {
                bounds_[t] = INT64_MAX;
                continue;
            }
            auto at = xs.begin() + ptrdiff_t(xs.size() * size_t(t) / size_t(threads));
            std::nth_element(xs.begin(), at, xs.end());
            bounds_[t] = std::max(*at, bounds_[t - 1]);
        }
    }
    int64_t lowerX(const OctNode* node) const { return int64_t(node->offset(0)) << (finest_ - node->depth()); }
    int64_t width(const OctNode* node) const { return int64_t(1) << (finest_ - node->depth()); }
    int owner(const OctNode* node) const {
        const int64_t x = lowerX(node);
        int t = 0;
        while (t + 2 < int(bounds_.size()) && bounds_[t + 1] <= x) ++t;
        return t;
    }
    // Whether the slab of `thread` meets [low, high).
    bool meets(int thread, int64_t low, int64_t high) const { return high > bounds_[thread] && low < bounds_[thread + 1]; }

private:
    int finest_;
    std::vector<int64_t> bounds_;
};

}  // namespace PELK
