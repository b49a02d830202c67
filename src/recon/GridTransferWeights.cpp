/*
 * Caches, for one parent depth, products of the up-sample table's interior weights. These form a
 * 4x4x4 restriction stencil over children 2P - 1 .. 2P + 2 and, for each of the eight child
 * parities, a 2x2x2 prolongation stencil over two parents per axis. A lookup uses the stencils
 * when the parent, or for prolongation the child's own parent, is interior. Otherwise it
 * multiplies per-axis table weights. In the stencil path, offsets outside the stencil give 0. set
 * must run before any lookup.
 */
#include "recon/GridTransferWeights.h"

#include "recon/BSplineIndex.h"

namespace PELK {

void GridTransferWeights::set(int parentDepth)
{
    table_.set(parentDepth);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k)
                restriction_[i][j][k] =
                    table_.interiorWeight(i) * table_.interiorWeight(j) * table_.interiorWeight(k);
    for (int position = 0; position < 8; ++position) {
        // The x bit is the highest, matching position = cx * 4 + cy * 2 + cz.
        const int bits[3] = {position >> 2 & 1, position >> 1 & 1, position & 1};
        double axis[3][2];
        for (int a = 0; a < 3; ++a)
            for (int i = 0; i < 2; ++i) {
                // Parent P - 1 + c + i of child 2P + c sits at slot 2P + c - 2(P - 1 + c + i) + 1.
                const int slot = 3 - bits[a] - 2 * i;
                axis[a][i] = table_.interiorWeight(slot);
            }
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j)
                for (int k = 0; k < 2; ++k)
                    prolongation_[position][i][j][k] = axis[0][i] * axis[1][j] * axis[2][k];
    }
}

double GridTransferWeights::tableWeight(const int parent[3], const int child[3]) const
{
    return table_.weight(parent[0], child[0]) * table_.weight(parent[1], child[1]) *
           table_.weight(parent[2], child[2]);
}

double GridTransferWeights::restrictionWeight(const int parent[3], const int child[3]) const
{
    if (!isInteriorOffsets(table_.depth(), parent)) return tableWeight(parent, child);
    int s[3];
    for (int a = 0; a < 3; ++a) {
        // Child 2P - 1 gives s = 0 and child 2P + 2 gives s = 3.
        s[a] = child[a] - 2 * parent[a] + 1;
        if (s[a] < 0 || s[a] > 3) return 0;
    }
    return restriction_[s[0]][s[1]][s[2]];
}

double GridTransferWeights::prolongationWeight(const int child[3], const int parent[3]) const
{
    const int own[3] = {child[0] >> 1, child[1] >> 1, child[2] >> 1};
    // Interior is tested on the child's own parent (child >> 1), not on the parent passed in.
    if (!isInteriorOffsets(table_.depth(), own)) return tableWeight(parent, child);
    int rel[3], position = 0;
    for (int a = 0; a < 3; ++a) {
        const int bit = child[a] & 1;
        // Child 5 has own parent 2 and bit 1: parents 2 and 3 give rel 0 and 1, and parent 1 gives
        // -1, so weight 0.
        rel[a] = parent[a] - own[a] + 1 - bit;
        if (rel[a] < 0 || rel[a] > 1) return 0;
        position |= bit << (2 - a);
    }
    return prolongation_[position][rel[0]][rel[1]][rel[2]];
}

}  // namespace PELK
