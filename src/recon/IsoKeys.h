#pragma once
// Keys of cell edges and faces that every cell touching the element produces alike, at any depth:
// the element's midpoint in units of half the finest cell, 21 bits per axis (x lowest).
#include <cstdint>

#include "recon/OctNode.h"

namespace PELK {

inline int64_t packIsoKey(const int64_t c[3]) { return c[0] | c[1] << 21 | c[2] << 42; }

// The cube edge of orientation o (0 x, 1 y, 2 z) at positions (i, j) on the two other axes, in
// increasing axis order, of a node; finestDepth is the tree's deepest global depth.
inline int64_t edgeKey(const OctNode* node, int finestDepth, int o, int i, int j) {
    const int shift = finestDepth - node->depth();
    int64_t c[3];
    const int a = o == 0 ? 1 : 0, b = o == 2 ? 1 : 2;
    c[o] = (2 * int64_t(node->offset(o)) + 1) << shift;
    c[a] = (int64_t(node->offset(a)) + i) << (shift + 1);
    c[b] = (int64_t(node->offset(b)) + j) << (shift + 1);
    return packIsoKey(c);
}

// The cube face of direction dir at side off (0 low, 1 high) of a node.
inline int64_t faceKey(const OctNode* node, int finestDepth, int dir, int off) {
    const int shift = finestDepth - node->depth();
    int64_t c[3];
    for (int a = 0; a < 3; a++)
        c[a] = a == dir ? (int64_t(node->offset(a)) + off) << (shift + 1) : (2 * int64_t(node->offset(a)) + 1) << shift;
    return packIsoKey(c);
}

}  // namespace PELK
