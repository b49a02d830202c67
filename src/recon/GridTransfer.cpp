/*
 * Moves node values between local depth d and d - 1 over the tree's system nodes, weighted by
 * GridTransferWeights set for parent depth d - 1. Restriction visits each parent and reaches its
 * children through the parent's 3x3x3 neighbours. Prolongation visits each child and reaches its
 * two parents per axis through its own parent's neighbours. Each pass reads the entries of one
 * depth and writes only those of the other. The chunked traversal gives every call a neighbour
 * cache of its own.
 */
#include "recon/GridTransfer.h"

#include <algorithm>

#include "recon/GridTransferWeights.h"
#include "recon/NeighborCache.h"
#include "recon/NodeRanges.h"
#include "recon/ParallelFor.h"
#include "recon/SystemNodeChunks.h"

namespace PELK {

void downSampleConstraints(const Octree& tree, int d, NodeVector& v)
{
    if (d - 1 < 0) return;
    GridTransferWeights weights;
    weights.set(d - 1);
    // Window position i (child 2P - 1 + i) is child bit childBit[i] of the parent's neighbour
    // at relative offset up[i].
    static const int up[4] = {-1, 0, 0, 1};
    static const int childBit[4] = {1, 0, 1, 0};
    forEachSystemNodeInChunks(tree, depthNodes(tree, d - 1), tree.depthOffset + d - 1, [&](int i, OctNode* node, NeighborCache& cache) {
        int pd, po[3];
        tree.localDepthAndOffset(node, pd, po);
        const Neighbors3& n = cache.getNeighbors(node);
        float& out = v[i];
        for (int x = 0; x < 4; ++x)
            for (int y = 0; y < 4; ++y)
                for (int z = 0; z < 4; ++z) {
                    const OctNode* q = n.neighbors[1 + up[x]][1 + up[y]][1 + up[z]];
                    if (!q || !q->children) continue;
                    // The child index packs the x bit as bit 0, y as bit 1 and z as bit 2.
                    const OctNode* C = q->children + (childBit[x] | childBit[y] << 1 | childBit[z] << 2);
                    if (!tree.isSystemNode(C)) continue;
                    // These are the global child offsets that restrictionWeight checks against 2P
                    // - 1 .. 2P + 2.
                    const int co[3] = {2 * po[0] - 1 + x, 2 * po[1] - 1 + y, 2 * po[2] - 1 + z};
                    out += float(v[C->nodeData.nodeIndex] * weights.restrictionWeight(po, co));
                }
    });
}

void upSampleVectorCoefficients(const Octree& tree, int d, std::vector<Point3D<float>>& v)
{
    if (d - 1 < 0) return;
    GridTransferWeights weights;
    weights.set(d - 1);
    // An even child 2P takes parents P - 1 and P; an odd child 2P + 1 takes P and P + 1, so start
    // is added to the centre index 1 of the parent's neighbours.
    static const int start[2] = {-1, 0};
    forEachSystemNodeInChunks(tree, depthNodes(tree, d), tree.depthOffset + d - 1, [&](int i, OctNode* node, NeighborCache& cache) {
        int cd, co[3];
        tree.localDepthAndOffset(node, cd, co);
        const int c = node->childIndex();
        const int bits[3] = {c & 1, c >> 1 & 1, c >> 2 & 1};
        const Neighbors3& n = cache.getNeighbors(node->parent);
        double sum[3] = {0, 0, 0};
        for (int x = 0; x < 2; ++x)
            for (int y = 0; y < 2; ++y)
                for (int z = 0; z < 2; ++z) {
                    const OctNode* P = n.neighbors[1 + start[bits[0]] + x][1 + start[bits[1]] + y]
                                                  [1 + start[bits[2]] + z];
                    if (!tree.isSystemNode(P)) continue;
                    int pd, po[3];
                    tree.localDepthAndOffset(P, pd, po);
                    const double w = weights.prolongationWeight(co, po);
                    const Point3D<float>& value = v[P->nodeData.nodeIndex];
                    for (int a = 0; a < 3; ++a) sum[a] += w * value[a];
                }
        // The sum is kept in double and added to the float entry once per node.
        for (int a = 0; a < 3; ++a) v[i][a] += float(sum[a]);
    });
}

}  // namespace PELK
