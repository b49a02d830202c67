#pragma once
// Three-dimensional weights of the transfer between depth p and depth p + 1: restriction adds
// child values into their parents, prolongation adds parent values into their children, both
// with the products of the per-axis up-sample weights. Interior parents use precomputed
// products; near the faces each axis is looked up in the table.
#include "recon/UpSampleTable.h"

namespace PELK {

class GridTransferWeights {
public:
    void set(int parentDepth);
    const UpSampleTable& table() const { return table_; }

    // Interior parent P: children 2P - 1 + i, 2P - 1 + j, 2P - 1 + k.
    double restrictionStencil(int i, int j, int k) const { return restriction_[i][j][k]; }
    // Interior parent of a child at position cx * 4 + cy * 2 + cz: the parent at relative offset
    // (i - 1 + cx, j - 1 + cy, k - 1 + cz) from the child's own parent.
    double prolongationStencil(int position, int i, int j, int k) const
    {
        return prolongation_[position][i][j][k];
    }

    // Weight of parent (depth p) for child (depth p + 1), 0 when they are not related.
    double restrictionWeight(const int parent[3], const int child[3]) const;
    double prolongationWeight(const int child[3], const int parent[3]) const;

private:
    double tableWeight(const int parent[3], const int child[3]) const;

    UpSampleTable table_;
    double restriction_[4][4][4] = {};
    double prolongation_[8][2][2][2] = {};
};

}  // namespace PELK
