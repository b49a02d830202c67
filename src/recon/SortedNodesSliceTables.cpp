#include <algorithm>
#include <cstdio>
#include <initializer_list>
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

// Position of a cell in the span's tables.
inline int cellOf(const OctNode* node, int nodeOffset) { return node->nodeData.nodeIndex - nodeOffset; }

// Whether a neighbour is an active cell of the span. Active nodes made after sorting (by the colour
// splatting) have numbers beyond the sorted ones and no entries; they take no part.
inline bool inSpan(const OctNode* node, int begin, int end) {
    return Octree::isActive(node) && node->nodeData.nodeIndex >= begin && node->nodeData.nodeIndex < end;
}

// An element shared by `count` cells: cells[k] holds it as its element elements[k], and the cell
// itself is cells[self]. The cell owns it when no cell of the span comes before it; the owner flags
// its slot and writes the slot into every sharing cell's table.
void claim(const OctNode* const* cells, const int* elements, int count, int self, int slot, std::vector<int>& owners,
           std::vector<int>& table, int begin, int end) {
    for (int k = 0; k < self; ++k)
        if (inSpan(cells[k], begin, end)) return;
    owners[slot] = 1;
    for (int k = 0; k < count; ++k)
        if (inSpan(cells[k], begin, end)) table[4 * cellOf(cells[k], begin) + elements[k]] = slot;
}

// Numbers the owned slots in slot order and replaces every table entry (a slot) by its number.
int numberSlots(std::vector<int>& owners) {
    int count = 0;
    for (int& owner : owners) owner = owner ? count++ : -1;
    return count;
}

// Replaces every table entry (a slot of its owner map) by that slot's number, `width` entries per
// cell, in one parallel pass over the cells.
struct SlotTable {
    std::vector<int>& entries;
    const std::vector<int>& numbers;
    int width;
};
void replaceSlots(std::initializer_list<SlotTable> tables, int cells, int threads) {
    parallelFor(threads, 0, cells, [&](int cell, int) {
        for (const SlotTable& t : tables)
            for (int i = cell * t.width; i < (cell + 1) * t.width; ++i) t.entries[i] = t.numbers[t.entries[i]];
    });
}

std::vector<NeighborCache> cachesAt(int depth, int threads) {
    std::vector<NeighborCache> caches(std::max(1, threads));
    for (NeighborCache& cache : caches) cache.setDepth(depth);
    return caches;
}

}  // namespace

bool SortedNodes::setSliceTables(SliceTables& tables, int depth, int slice, int threads, ReconErrors& errors) const {
    const int g = depth + depthOffset;
    const int o = slice + Octree::localInset(depth, depthOffset);
    if (g < 0 || g >= levels || o < 0 || o > (1 << g)) return true;
    const int begin = sliceStart[g][std::max(0, o - 1)];
    const int end = sliceStart[g][std::min(1 << g, o + 1)];
    const int cells = end - begin;

    tables = SliceTables();
    tables.nodeOffset = begin;
    tables.nodeCount = cells;
    tables.cornerIndices.assign(4 * size_t(cells), 0);
    tables.edgeIndices.assign(4 * size_t(cells), 0);
    tables.faceIndex.assign(cells, 0);
    tables.cornerOwners.assign(4 * size_t(cells), 0);
    tables.edgeOwners.assign(4 * size_t(cells), 0);
    tables.faceOwners.assign(cells, 0);

    std::vector<NeighborCache> caches = cachesAt(g, threads);
    std::vector<char> misplaced(std::max(1, threads), 0);
    parallelFor(threads, begin, end, [&](int i, int thread) {
        OctNode* cell = treeNodes[i];
        const int own = i - begin;
        const int cz = cell->offset(2);
        int z;
        if (cz == o - 1) z = 1;  // the slice is the cell's top face
        else if (cz == o) z = 0;
        else {
            errors.error("Node out of bounds: %d %d", o, cz);
            misplaced[thread] = 1;
            return;
        }
        const Neighbors3& n = caches[thread].getNeighbors(cell);

        for (int x = 0; x < 2; ++x)
            for (int y = 0; y < 2; ++y) {
                // The eight cells around the corner, k = a + 2b + 4c.
                const OctNode* sharing[8];
                int corners[8];
                for (int k = 0; k < 8; ++k) {
                    const int a = k & 1, b = (k >> 1) & 1, c = k >> 2;
                    sharing[k] = n.neighbors[x + a][y + b][z + c];
                    corners[k] = (1 - a) | (1 - b) << 1;
                }
                claim(sharing, corners, 8, (1 - x) + 2 * (1 - y) + 4 * (1 - z), 4 * own + (x | y << 1),
                      tables.cornerOwners, tables.cornerIndices, begin, end);
            }

        for (int orient = 0; orient < 2; ++orient)
            for (int p = 0; p < 2; ++p) {
                // The four cells around the edge, k = a + 2c.
                const OctNode* sharing[4];
                int edges[4];
                for (int k = 0; k < 4; ++k) {
                    const int a = k & 1, c = k >> 1;
                    sharing[k] = orient == 0 ? n.neighbors[1][p + a][z + c] : n.neighbors[p + a][1][z + c];
                    edges[k] = squareEdgeIndex(orient, 1 - a);
                }
                claim(sharing, edges, 4, (1 - p) + 2 * (1 - z), 4 * own + squareEdgeIndex(orient, p), tables.edgeOwners,
                      tables.edgeIndices, begin, end);
            }

        const OctNode* across = n.neighbors[1][1][2 * z];
        const bool acrossActive = inSpan(across, begin, end);
        if (z == 1 || !acrossActive) {
            tables.faceOwners[own] = 1;
            tables.faceIndex[own] = own;
            if (acrossActive) tables.faceIndex[cellOf(across, begin)] = own;
        }
    });
    if (std::find(misplaced.begin(), misplaced.end(), 1) != misplaced.end()) return false;

    tables.cornerCount = numberSlots(tables.cornerOwners);
    tables.edgeCount = numberSlots(tables.edgeOwners);
    tables.faceCount = numberSlots(tables.faceOwners);
    replaceSlots({{tables.cornerIndices, tables.cornerOwners, 4},
                  {tables.edgeIndices, tables.edgeOwners, 4},
                  {tables.faceIndex, tables.faceOwners, 1}},
                 cells, threads);
    return true;
}

bool SortedNodes::setCrossSliceTables(CrossSliceTables& tables, int depth, int slab, int threads) const {
    const int g = depth + depthOffset;
    const int o = slab + Octree::localInset(depth, depthOffset);
    if (g < 0 || g >= levels || o < 0 || o >= (1 << g)) return true;
    const int begin = sliceStart[g][o];
    const int end = sliceStart[g][o + 1];
    const int cells = end - begin;

    tables = CrossSliceTables();
    tables.nodeOffset = begin;
    tables.nodeCount = cells;
    tables.edgeIndices.assign(4 * size_t(cells), 0);
    tables.faceIndices.assign(4 * size_t(cells), 0);
    tables.edgeOwners.assign(4 * size_t(cells), 0);
    tables.faceOwners.assign(4 * size_t(cells), 0);

    std::vector<NeighborCache> caches = cachesAt(g, threads);
    parallelFor(threads, begin, end, [&](int i, int thread) {
        OctNode* cell = treeNodes[i];
        const int own = i - begin;
        const Neighbors3& n = caches[thread].getNeighbors(cell);

        for (int x = 0; x < 2; ++x)
            for (int y = 0; y < 2; ++y) {
                // The four cells around the z edge, k = a + 2b.
                const OctNode* sharing[4];
                int edges[4];
                for (int k = 0; k < 4; ++k) {
                    const int a = k & 1, b = k >> 1;
                    sharing[k] = n.neighbors[x + a][y + b][1];
                    edges[k] = (1 - a) | (1 - b) << 1;
                }
                claim(sharing, edges, 4, (1 - x) + 2 * (1 - y), 4 * own + (x | y << 1), tables.edgeOwners,
                      tables.edgeIndices, begin, end);
            }

        for (int orient = 0; orient < 2; ++orient)
            for (int p = 0; p < 2; ++p) {
                const OctNode* across = orient == 0 ? n.neighbors[1][2 * p][1] : n.neighbors[2 * p][1][1];
                const bool acrossActive = inSpan(across, begin, end);
                if (p == 0 && acrossActive) continue;
                const int slot = 4 * own + squareEdgeIndex(orient, p);
                tables.faceOwners[slot] = 1;
                tables.faceIndices[slot] = slot;
                if (acrossActive) tables.faceIndices[4 * cellOf(across, begin) + squareEdgeIndex(orient, 1 - p)] = slot;
            }
    });

    tables.edgeCount = numberSlots(tables.edgeOwners);
    tables.faceCount = numberSlots(tables.faceOwners);
    replaceSlots({{tables.edgeIndices, tables.edgeOwners, 4}, {tables.faceIndices, tables.faceOwners, 4}}, cells,
                 threads);
    return true;
}

}  // namespace PELK
