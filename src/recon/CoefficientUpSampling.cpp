/*
 * For each of the eight child positions, precomputes a 2x2x2 tensor stencil of prolongation
 * weights around a representative parent. Each depth-d node then adds the weighted coefficients of
 * its two parents per axis. Interior parents use the stencil; other parents compute their weights
 * from their actual offsets. coarseCoefficients copies the solution and prolongs depths in
 * increasing order.
 */
#include "recon/CoefficientUpSampling.h"

#include <algorithm>

#include "recon/NeighborCache.h"
#include "recon/NodeRanges.h"
#include "recon/ParallelFor.h"
#include "recon/UpSampleTable.h"

namespace PELK {

void upSampleCoefficients(const Octree& tree, int d, NodeVector& v)
{
    const int p = d - 1;
    if (p < 0) return;
    UpSampleTable table;
    table.set(p);

    // Along an axis a child's two parents sit at relative offsets start[bit] and start[bit] + 1
    // from its own parent.
    static const int start[2] = {-1, 0};
    // L is half the parent resolution, and its child on side bit is 2L + bit. Example: p = 3 gives
    // L = 4; child 8 takes weights from parents 3 and 4, and child 9 from parents 4 and 5.
    const int L = (1 << p) / 2;
    double stencils[8][2][2][2];
    for (int c = 0; c < 8; ++c) {
        // childIndex bit 0 selects x, bit 1 selects y and bit 2 selects z.
        const int bits[3] = {c & 1, c >> 1 & 1, c >> 2 & 1};
        double w[3][2];
        for (int a = 0; a < 3; ++a)
            for (int i = 0; i < 2; ++i) w[a][i] = table.weight(L + i + start[bits[a]], 2 * L + bits[a]);
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j)
                for (int k = 0; k < 2; ++k) stencils[c][i][j][k] = w[0][i] * w[1][j] * w[2][k];
    }

    forEachSystemNode(tree, depthNodes(tree, d), tree.depthOffset + p, [&](int i, OctNode* node, NeighborCache& cache) {
        OctNode* parent = node->parent;
        const int c = node->childIndex();
        const int bits[3] = {c & 1, c >> 1 & 1, c >> 2 & 1};
        const Neighbors3& n = cache.getNeighbors(parent);
        float& out = v[i];
        // Neighbors3 puts the parent itself at index 1, so a start of 0 picks the pair (parent-1,
        // parent) and a start of 1 picks (parent, parent+1).
        const int x0 = 1 + start[bits[0]], y0 = 1 + start[bits[1]], z0 = 1 + start[bits[2]];
        if (tree.isInteriorNode(parent)) {
            // The closure makes every neighbour of a parent with visible children exist.
            for (int i = 0; i < 2; ++i)
                for (int j = 0; j < 2; ++j)
                    for (int k = 0; k < 2; ++k) {
                        const OctNode* q = n.neighbors[x0 + i][y0 + j][z0 + k];
                        // Reads only parent-depth entries and writes only this node's entry, so
                        // different iterations write disjoint entries.
                        if (q) out += float(double(v[q->nodeData.nodeIndex]) * stencils[c][i][j][k]);
                    }
            return;
        }
        // Near the faces the functions are not translates, so the weights come from this parent's
        // real local offsets.
        int pd, po[3];
        tree.localDepthAndOffset(parent, pd, po);
        double w[3][2];
        for (int a = 0; a < 3; ++a)
            for (int i = 0; i < 2; ++i) w[a][i] = table.weight(po[a] + start[bits[a]] + i, 2 * po[a] + bits[a]);
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j)
                for (int k = 0; k < 2; ++k) {
                    const OctNode* q = n.neighbors[x0 + i][y0 + j][z0 + k];
                    // Away from the interior a neighbour can be missing or outside the system, so
                    // it is checked before its entry is read.
                    if (tree.isSystemNode(q))
                        out += float(double(v[q->nodeData.nodeIndex]) * w[0][i] * w[1][j] * w[2][k]);
                }
    });
}

NodeVector coarseCoefficients(const Octree& tree, const NodeVector& solution)
{
    const int g = tree.depthOffset + tree.maxDepth - 1;
    NodeVector coarse(size_t(tree.sortedNodes.end(g)), 0.0f);
    const int begin = tree.sortedNodes.begin(tree.depthOffset);
    parallelFor(tree.threads, begin, int(coarse.size()), [&](int i, int) { coarse[i] = solution[i]; });
    // The depths go in increasing order, so depth d-1 already holds its accumulated coarse
    // solution when it is prolonged into depth d.
    for (int d = 1; d < tree.maxDepth; ++d) upSampleCoefficients(tree, d, coarse);
    return coarse;
}

}  // namespace PELK
