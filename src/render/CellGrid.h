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
    // Adds count points in order without a copy of them: pointAt(i, point) fills point i, or
    // returns false when there is none. It is called from several threads.
    template <class PointAt>
    void add(int64_t count, const PointAt& pointAt);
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

    // Fewer points than this are thinned on the calling thread: waking the team costs more.
    static constexpr int64_t kParallelPoints = 1 << 14;
    // batchShards of a point that is not there, and of one without a cell.
    static constexpr int kNoPoint = -1;
    static constexpr int kNoCell = -2;

    static uint64_t hash(const Key& k);
    // Fills the batch scratch of point i from its position.
    void keyPoint(int64_t i, const osg::Vec3f& position);
    void resizeBatch(int64_t count);

    double cellSize;
    std::vector<Shard> shards;
    uint64_t skippedPoints = 0;
    // Per-batch scratch: the key of every point, its hash and its shard.
    std::vector<Key> batchKeys;
    std::vector<uint64_t> batchHashes;
    std::vector<int> batchShards;
};

template <class PointAt>
void CellGrid::add(int64_t count, const PointAt& pointAt) {
    resizeBatch(count);
    int64_t noCell = 0;
#pragma omp parallel for schedule(static) reduction(+ : noCell) if (count >= kParallelPoints)
    for (int64_t i = 0; i < count; ++i) {
        CloudPoint point;
        if (!pointAt(i, point)) {
            batchShards[i] = kNoPoint;
            continue;
        }
        keyPoint(i, point.position);
        noCell += batchShards[i] == kNoCell;
    }
    skippedPoints += static_cast<uint64_t>(noCell);

    const int shardCount = static_cast<int>(shards.size());
#pragma omp parallel for schedule(dynamic, 1) if (count >= kParallelPoints)
    for (int s = 0; s < shardCount; ++s) {
        Shard& shard = shards[s];
        CloudPoint point;
        for (int64_t i = 0; i < count; ++i) {
            if (batchShards[i] != s) continue;
            pointAt(i, point);
            shard.cell(batchKeys[i], batchHashes[i]).add(point);
        }
    }
}

}  // namespace PELK
