#include <algorithm>
#include <cstdio>
#include <vector>

#include "recon/CrossSliceTables.h"
#include "recon/NeighborCache.h"
#include "recon/Octree.h"
#include "recon/ParallelFor.h"
#include "recon/SliceTables.h"
#include "recon/SortedNodes.h"

// Every element shared by several cells is owned by one of them: the active sharing cell that
// comes first in a fixed order. Only the owner writes the element's slot into the sharing cells'
// tables, so the cells can be processed in parallel without locks.

namespace PELK {

namespace {

// Cells a thread takes at least in the numbering of a run: waking a thread costs more than numbering
// a few hundred cells.
constexpr int kRunCellsPerThread = 2048;

// The sorted positions of a 3x3x3 neighbourhood's active nodes, -1 for missing and inactive ones:
// read once per cell, they answer every claim's tests.
struct NeighborPositions {
    int at[3][3][3];
    explicit NeighborPositions(const Neighbors3& n) {
        for (int x = 0; x < 3; ++x)
            for (int y = 0; y < 3; ++y)
                for (int z = 0; z < 3; ++z) {
                    const OctNode* node = n.neighbors[x][y][z];
                    at[x][y][z] = Octree::isActive(node) ? node->nodeData.nodeIndex : -1;
                }
    }
};

// Whether a neighbour (its position) is an active cell of the span. Active nodes made after sorting
// (by the colour splatting) have numbers beyond the sorted ones and no entries; they take no part.
inline bool inSpan(int position, int begin, int end) { return position >= begin && position < end; }

// An element shared by `count` cells: cells[k] (a position) holds it as its element elements[k],
// and the cell itself is cells[self]. The cell owns it when no cell of the span comes before it;
// the owner writes its slot into every sharing cell's table, its own entry (the slot itself)
// included.
void claim(const int* cells, const int* elements, int count, int self, int slot, std::vector<int>& table, int begin,
           int end) {
    for (int k = 0; k < self; ++k)
        if (inSpan(cells[k], begin, end)) return;
    for (int k = 0; k < count; ++k)
        if (inSpan(cells[k], begin, end)) table[4 * (cells[k] - begin) + elements[k]] = slot;
}

// Numbers the owned slots of a table in slot order and replaces every entry (its owner's slot) by
// that number; returns the count. Slot s is owned when entries[s] == s. Owned slots first take
// their numbers encoded as -1 - number, the other entries then copy them from their owners.
int numberOwnedSlots(std::vector<int>& entries, int size) {
    int count = 0;
    for (int s = 0; s < size; ++s)
        if (entries[s] == s) entries[s] = -1 - count++;
    for (int s = 0; s < size; ++s)
        if (entries[s] >= 0) entries[s] = entries[entries[s]];
    for (int s = 0; s < size; ++s) entries[s] = -1 - entries[s];
    return count;
}

std::vector<NeighborCache> cachesAt(int depth, int threads) {
    std::vector<NeighborCache> caches(std::max(1, threads));
    for (NeighborCache& cache : caches) cache.setDepth(depth);
    return caches;
}

// Empties the tables for the cells at positions begin .. end - 1 (capacity kept).
void startSliceTables(SliceTables& tables, int begin, int end) {
    const int cells = end - begin;
    tables.cornerCount = tables.edgeCount = tables.faceCount = 0;
    tables.nodeOffset = begin;
    tables.nodeCount = cells;
    tables.cornerIndices.assign(4 * size_t(cells), 0);
    tables.edgeIndices.assign(4 * size_t(cells), 0);
    tables.faceIndex.assign(cells, 0);
}

void startCrossSliceTables(CrossSliceTables& tables, int begin, int end) {
    const int cells = end - begin;
    tables.edgeCount = tables.faceCount = 0;
    tables.nodeOffset = begin;
    tables.nodeCount = cells;
    tables.edgeIndices.assign(4 * size_t(cells), 0);
    tables.faceIndices.assign(4 * size_t(cells), 0);
}

// The claims of the cell at span position `own` (neighbourhood n) on its face in the slice: its
// top face for z = 1, its bottom face for z = 0.
void claimSliceCell(SliceTables& tables, const NeighborPositions& n, int own, int z) {
    const int begin = tables.nodeOffset, end = tables.nodeOffset + tables.nodeCount;
    for (int x = 0; x < 2; ++x)
        for (int y = 0; y < 2; ++y) {
            // The eight cells around the corner, k = a + 2b + 4c.
            int sharing[8], corners[8];
            for (int k = 0; k < 8; ++k) {
                const int a = k & 1, b = (k >> 1) & 1, c = k >> 2;
                sharing[k] = n.at[x + a][y + b][z + c];
                corners[k] = (1 - a) | (1 - b) << 1;
            }
            claim(sharing, corners, 8, (1 - x) + 2 * (1 - y) + 4 * (1 - z), 4 * own + (x | y << 1), tables.cornerIndices,
                  begin, end);
        }

    for (int orient = 0; orient < 2; ++orient)
        for (int p = 0; p < 2; ++p) {
            // The four cells around the edge, k = a + 2c.
            int sharing[4], edges[4];
            for (int k = 0; k < 4; ++k) {
                const int a = k & 1, c = k >> 1;
                sharing[k] = orient == 0 ? n.at[1][p + a][z + c] : n.at[p + a][1][z + c];
                edges[k] = squareEdgeIndex(orient, 1 - a);
            }
            claim(sharing, edges, 4, (1 - p) + 2 * (1 - z), 4 * own + squareEdgeIndex(orient, p), tables.edgeIndices,
                  begin, end);
        }

    const int across = n.at[1][1][2 * z];
    const bool acrossActive = inSpan(across, begin, end);
    if (z == 1 || !acrossActive) {
        tables.faceIndex[own] = own;
        if (acrossActive) tables.faceIndex[across - begin] = own;
    }
}

// The claims of the cell at slab position `own` on its z edges and side faces.
void claimSlabCell(CrossSliceTables& tables, const NeighborPositions& n, int own) {
    const int begin = tables.nodeOffset, end = tables.nodeOffset + tables.nodeCount;
    for (int x = 0; x < 2; ++x)
        for (int y = 0; y < 2; ++y) {
            // The four cells around the z edge, k = a + 2b.
            int sharing[4], edges[4];
            for (int k = 0; k < 4; ++k) {
                const int a = k & 1, b = k >> 1;
                sharing[k] = n.at[x + a][y + b][1];
                edges[k] = (1 - a) | (1 - b) << 1;
            }
            claim(sharing, edges, 4, (1 - x) + 2 * (1 - y), 4 * own + (x | y << 1), tables.edgeIndices, begin, end);
        }

    for (int orient = 0; orient < 2; ++orient)
        for (int p = 0; p < 2; ++p) {
            const int across = orient == 0 ? n.at[1][2 * p][1] : n.at[2 * p][1][1];
            const bool acrossActive = inSpan(across, begin, end);
            if (p == 0 && acrossActive) continue;
            const int slot = 4 * own + squareEdgeIndex(orient, p);
            tables.faceIndices[slot] = slot;
            if (acrossActive) tables.faceIndices[4 * (across - begin) + squareEdgeIndex(orient, 1 - p)] = slot;
        }
}

// Numbers the owned slots and puts the numbers in the tables.
void finishSliceTables(SliceTables& tables) {
    tables.cornerCount = numberOwnedSlots(tables.cornerIndices, 4 * tables.nodeCount);
    tables.edgeCount = numberOwnedSlots(tables.edgeIndices, 4 * tables.nodeCount);
    tables.faceCount = numberOwnedSlots(tables.faceIndex, tables.nodeCount);
}

void finishCrossSliceTables(CrossSliceTables& tables) {
    tables.edgeCount = numberOwnedSlots(tables.edgeIndices, 4 * tables.nodeCount);
    tables.faceCount = numberOwnedSlots(tables.faceIndices, 4 * tables.nodeCount);
}

}  // namespace

bool SortedNodes::setSliceTables(SliceTables& tables, int depth, int slice, int threads, ReconErrors& errors) const {
    const int g = depth + depthOffset;
    const int o = slice + Octree::localInset(depth, depthOffset);
    if (g < 0 || g >= levels || o < 0 || o > (1 << g)) return true;
    const int begin = sliceStart[g][std::max(0, o - 1)];
    const int end = sliceStart[g][std::min(1 << g, o + 1)];
    startSliceTables(tables, begin, end);

    std::vector<NeighborCache> caches = cachesAt(g, threads);
    std::vector<char> misplaced(std::max(1, threads), 0);
    parallelFor(threads, begin, end, [&](int i, int thread) {
        OctNode* cell = treeNodes[i];
        const int cz = cell->offset(2);
        int z;
        if (cz == o - 1) z = 1;  // the slice is the cell's top face
        else if (cz == o) z = 0;
        else {
            errors.error("Node out of bounds: %d %d", o, cz);
            misplaced[thread] = 1;
            return;
        }
        claimSliceCell(tables, NeighborPositions(caches[thread].getNeighbors(cell)), i - begin, z);
    });
    if (std::find(misplaced.begin(), misplaced.end(), 1) != misplaced.end()) return false;
    finishSliceTables(tables);
    return true;
}

bool SortedNodes::setCrossSliceTables(CrossSliceTables& tables, int depth, int slab, int threads) const {
    const int g = depth + depthOffset;
    const int o = slab + Octree::localInset(depth, depthOffset);
    if (g < 0 || g >= levels || o < 0 || o >= (1 << g)) return true;
    const int begin = sliceStart[g][o];
    const int end = sliceStart[g][o + 1];
    startCrossSliceTables(tables, begin, end);

    std::vector<NeighborCache> caches = cachesAt(g, threads);
    parallelFor(threads, begin, end, [&](int i, int thread) {
        claimSlabCell(tables, NeighborPositions(caches[thread].getNeighbors(treeNodes[i])), i - begin);
    });
    finishCrossSliceTables(tables);
    return true;
}

bool SortedNodes::setSliceRunTables(int depth, int firstSlice, int lastSlice, SliceTables* const* slices, int firstSlab,
                                    int lastSlab, CrossSliceTables* const* slabs, int threads,
                                    ReconErrors& errors, const SlabCellVisitor& slabCell) const {
    const int g = depth + depthOffset;
    if (g < 0 || g >= levels) return true;
    const int inset = Octree::localInset(depth, depthOffset);
    const int top = 1 << g;
    const std::vector<int>& starts = sliceStart[g];
    const int sliceBase = firstSlice, slabBase = firstSlab;
    // Local slice s and slab k lie inside the tree for global offsets s + inset in 0..top and
    // k + inset in 0..top - 1; the tables of the others stay as they are.
    firstSlice = std::max(firstSlice, -inset);
    lastSlice = std::min(lastSlice, top - inset);
    firstSlab = std::max(firstSlab, -inset);
    lastSlab = std::min(lastSlab, top - 1 - inset);
    for (int s = firstSlice; s <= lastSlice; ++s) {
        const int o = s + inset;
        startSliceTables(*slices[s - sliceBase], starts[std::max(0, o - 1)], starts[std::min(top, o + 1)]);
    }
    for (int k = firstSlab; k <= lastSlab; ++k)
        startCrossSliceTables(*slabs[k - slabBase], starts[k + inset], starts[k + inset + 1]);

    // The cells of every slab next to a slice or in a slab of the run, each neighbourhood once.
    int lo = top, hi = -1;
    if (firstSlice <= lastSlice) lo = std::min(lo, std::max(0, firstSlice + inset - 1)), hi = std::max(hi, std::min(top - 1, lastSlice + inset));
    if (firstSlab <= lastSlab) lo = std::min(lo, firstSlab + inset), hi = std::max(hi, lastSlab + inset);
    if (hi < lo) return true;
    const int begin = starts[lo], end = starts[hi + 1];
    const int loopThreads = std::max(1, std::min(threads, (end - begin) / kRunCellsPerThread));
    std::vector<NeighborCache> caches = cachesAt(g, loopThreads);
    std::vector<char> misplaced(caches.size(), 0);
    parallelFor(loopThreads, begin, end, [&](int i, int thread) {
        OctNode* cell = treeNodes[i];
        const int cz = cell->offset(2);
        if (cz < lo || cz > hi || i < starts[cz] || i >= starts[cz + 1]) {
            errors.error("Node out of bounds: %d %d", lo, cz);
            misplaced[thread] = 1;
            return;
        }
        const int k = cz - inset;
        const bool below = k + 1 >= firstSlice && k + 1 <= lastSlice, above = k >= firstSlice && k <= lastSlice;
        const bool slab = k >= firstSlab && k <= lastSlab;
        if (!below && !above && !slab) return;
        const Neighbors3& neighbors = caches[thread].getNeighbors(cell);
        const NeighborPositions n(neighbors);
        if (below) {
            SliceTables& tables = *slices[k + 1 - sliceBase];
            claimSliceCell(tables, n, i - tables.nodeOffset, 1);
        }
        if (above) {
            SliceTables& tables = *slices[k - sliceBase];
            claimSliceCell(tables, n, i - tables.nodeOffset, 0);
        }
        if (slab) {
            CrossSliceTables& tables = *slabs[k - slabBase];
            claimSlabCell(tables, n, i - tables.nodeOffset);
            if (slabCell) slabCell(k, i, neighbors);
        }
    });
    if (std::find(misplaced.begin(), misplaced.end(), 1) != misplaced.end()) return false;

    const int sliceCount = std::max(0, lastSlice - firstSlice + 1), count = sliceCount + std::max(0, lastSlab - firstSlab + 1);
    parallelTasks(loopThreads, count, [&](int r) {
        if (r < sliceCount) finishSliceTables(*slices[firstSlice + r - sliceBase]);
        else finishCrossSliceTables(*slabs[firstSlab + r - sliceCount - slabBase]);
    });
    return true;
}

}  // namespace PELK
