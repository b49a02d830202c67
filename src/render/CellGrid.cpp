/*
 * Thins points into cells: each coordinate is divided by the side and truncated to an int key, the
 * key is hashed once, and the hash's high bits pick a shard. The header's add then lets each
 * shard's thread find or create its cells through Shard::cell. Shard::cell grows its slot table
 * before the table would pass half full. means gathers the cells of every shard, sorts them by key
 * and averages each one.
 */
#include "render/CellGrid.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include <omp.h>
#include <parallel/algorithm>

namespace PELK {

namespace {

// The int the truncation of v gives, when there is one.
bool truncatedInt(double v, int& out) {
    // The bounds lie one past each end of the int range, so every value that truncates into range
    // passes: -2147483648.5 truncates to INT_MIN and is kept. NaN fails both comparisons and is
    // rejected.
    if (!(v > -2147483649.0 && v < 2147483648.0)) return false;
    out = static_cast<int>(v);
    return true;
}

uint64_t mix(uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

}  // namespace

uint64_t CellGrid::hash(const Key& k) {
    // x goes into the high 32 bits and y into the low 32, each through uint32_t so that negative
    // coordinates keep their bit pattern. z is mixed on its own and XORed in before the final mix.
    const uint64_t xy = (static_cast<uint64_t>(static_cast<uint32_t>(k.x)) << 32) | static_cast<uint32_t>(k.y);
    return mix(xy ^ mix(static_cast<uint32_t>(k.z) + 0x9e3779b97f4a7c15ULL));
}

void CellGrid::Shard::grow() {
    // The table starts at 1024 slots and doubles, so it stays a power of two and the mask picks
    // the low hash bits. Every cell is placed again from keys, because a cell's slot depends on
    // the mask.
    std::vector<uint32_t> larger(std::max<size_t>(1024, slots.size() * 2), 0u);
    const size_t mask = larger.size() - 1;
    for (size_t cell = 0; cell < keys.size(); ++cell) {
        size_t slot = hash(keys[cell]) & mask;
        while (larger[slot] != 0u) slot = (slot + 1) & mask;
        // The slot stores the index plus one, so 0 still means free.
        larger[slot] = static_cast<uint32_t>(cell + 1);
    }
    slots.swap(larger);
}

Points& CellGrid::Shard::cell(const Key& key, uint64_t keyHash) {
    // The check counts the key that may be added. An empty shard grows to 1024 slots at once, and
    // 1024 slots hold up to 512 cells: at 512 keys, 2 * 513 > 1024 doubles the table. A free slot
    // therefore always exists for the probe below.
    if (2 * (keys.size() + 1) > slots.size()) grow();
    const size_t mask = slots.size() - 1;
    size_t slot = keyHash & mask;
    // Linear probing walks on from the hashed slot until it finds the key or a free slot.
    while (slots[slot] != 0u) {
        const uint32_t cell = slots[slot] - 1;
        if (keys[cell] == key) return cells[cell];
        slot = (slot + 1) & mask;
    }
    // The new cell's index is keys.size() before the push, which keeps keys and cells parallel.
    slots[slot] = static_cast<uint32_t>(keys.size() + 1);
    keys.push_back(key);
    cells.emplace_back();
    return cells.back();
}

// There is one shard per OpenMP thread, and at least one. The count is fixed for the grid's life,
// so a key maps to the same shard in every batch.
CellGrid::CellGrid(double cellSize) : cellSize(cellSize), shards(std::max(1, omp_get_max_threads())) {}

void CellGrid::resizeBatch(int64_t count) {
    batchKeys.resize(static_cast<size_t>(count));
    batchHashes.resize(static_cast<size_t>(count));
    batchShards.resize(static_cast<size_t>(count));
}

void CellGrid::keyPoint(int64_t i, const osg::Vec3f& p) {
    Key key;
    if (!truncatedInt(p.x() / cellSize, key.x) || !truncatedInt(p.y() / cellSize, key.y) ||
        !truncatedInt(p.z() / cellSize, key.z)) {
        // kNoCell matches no shard index, so the summing pass ignores the point, and add counts it
        // into skippedPoints.
        batchShards[i] = kNoCell;
        return;
    }
    batchKeys[i] = key;
    batchHashes[i] = hash(key);
    // The high bits pick the shard: the slots use the low ones.
    batchShards[i] = static_cast<int>((batchHashes[i] >> 40) % static_cast<uint64_t>(shards.size()));
}

void CellGrid::add(const std::vector<CloudPoint>& points) {
    add(static_cast<int64_t>(points.size()), [&points](int64_t i, CloudPoint& point) {
        // This always returns true, since every index below size exists. Both passes of add call
        // it, so each point is copied twice.
        point = points[static_cast<size_t>(i)];
        return true;
    });
}

std::vector<CloudPoint> CellGrid::means() const {
    struct Cell {
        Key key;
        const Points* points;
    };
    std::vector<Cell> cells;
    cells.reserve(cellCount());
    for (const Shard& shard : shards)
        for (size_t i = 0; i < shard.cells.size(); ++i) cells.push_back({shard.keys[i], &shard.cells[i]});
    // Keys are unique, so any sort gives the one order.
    __gnu_parallel::sort(cells.begin(), cells.end(), [](const Cell& a, const Cell& b) {
        if (a.key.z != b.key.z) return a.key.z < b.key.z;
        if (a.key.y != b.key.y) return a.key.y < b.key.y;
        return a.key.x < b.key.x;
    });
    // Each mean depends only on its own cell, so the thread split cannot change the result.
    std::vector<CloudPoint> out(cells.size());
    const int64_t count = static_cast<int64_t>(cells.size());
#pragma omp parallel for schedule(static) if (count >= kParallelPoints)
    for (int64_t i = 0; i < count; ++i) out[i] = cells[i].points->mean();
    return out;
}

size_t CellGrid::cellCount() const {
    size_t n = 0;
    for (const Shard& shard : shards) n += shard.cells.size();
    return n;
}

size_t CellGrid::memoryBytes() const {
    // The batch scratch is counted because it stays allocated between batches.
    size_t bytes = batchKeys.capacity() * sizeof(Key) + batchHashes.capacity() * sizeof(uint64_t) +
                   batchShards.capacity() * sizeof(int);
    for (const Shard& shard : shards)
        bytes += shard.slots.capacity() * sizeof(uint32_t) + shard.keys.capacity() * sizeof(Key) +
                 shard.cells.capacity() * sizeof(Points);
    return bytes;
}

}  // namespace PELK
