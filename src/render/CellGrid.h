#pragma once
#include <cstdint>
#include <vector>

#include "render/CloudPoint.h"
#include "render/Points.h"

namespace PELK {

// Thins points to one mean per cubic cell of a given side. The key of a point is each coordinate
// divided by the side and truncated toward zero, so the cell of index 0 spans (-side, side).
// Points may arrive in several batches; each cell sums its points in arrival order, so the means
// are those of one batch holding everything. Points whose key is not finite or does not fit an
// int are skipped.
//
// The cells are split into shards by key, one per thread: a thread reads every point of a batch
// but sums only those of its own shard, so each cell still sees its points in order and the
// result does not depend on the thread count.
class CellGrid {
public:
    struct Key {
        int x, y, z;
        bool operator==(const Key& o) const { return x == o.x && y == o.y && z == o.z; }
    };

    explicit CellGrid(double cellSize);

    void add(const std::vector<CloudPoint>& points);
    // One mean per cell, cells ordered by z, then y, then x.
    std::vector<CloudPoint> means() const;

    size_t cellCount() const;
    // Points skipped so far for a key that is not finite or out of the int range.
    uint64_t skipped() const { return skippedPoints; }
    // Bytes held by the cells, their index and the batch scratch.
    size_t memoryBytes() const;

private:
    // The cells of one shard behind an open-addressing index (linear probing, at most half full):
    // a node-based map spends most of the thinning time on cache misses.
    struct Shard {
        Points& cell(const Key& key, uint64_t hash);
        void grow();

        std::vector<uint32_t> slots;  // cell index + 1; 0 is free
        std::vector<Key> keys;
        std::vector<Points> cells;
    };

    static uint64_t hash(const Key& k);

    double cellSize;
    std::vector<Shard> shards;
    uint64_t skippedPoints = 0;
    // Per-batch scratch: the key of every point, its hash and its shard (-1 when skipped).
    std::vector<Key> batchKeys;
    std::vector<uint64_t> batchHashes;
    std::vector<int> batchShards;
};

}  // namespace PELK
