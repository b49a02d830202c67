/*
 * Adds the screening term to each system node's constraint, depth by depth up to the requested
 * depth. The term sums over the interpolation points in the node's 3x3x3 neighbourhood. Each point
 * adds the node's B-spline at its position times the point's weight, its value and
 * info.valueWeight.
 */
#include <algorithm>

#include "recon/BSplineIndex.h"
#include "recon/BSplineTables.h"
#include "recon/NeighborCache.h"
#include "recon/NodeRanges.h"
#include "recon/ParallelFor.h"
#include "recon/SystemConstraints.h"
#include "recon/SystemNodeChunks.h"

namespace PELK {

NodeVector zeroNodeData(const Octree& tree)
{
    // One zero per sorted node, indexed by nodeIndex.
    return NodeVector(size_t(tree.sortedNodes.size()), 0.0f);
}

void addScreeningConstraints(Octree& tree, const InterpolationInfo& info, NodeVector& constraints,
                             int depth)
{
    // d is a local depth; the chunk loop is given its global depth, depthOffset + d.
    const int D = std::min(tree.maxDepth, depth);
    const BSplineTables tables(tree.maxDepth);
    for (int d = 0; d <= D; ++d) {
        forEachSystemNodeInChunks(tree, depthNodes(tree, d), tree.depthOffset + d, [&](int i, OctNode* node, NeighborCache& cache) {
            int nd, off[3];
            tree.localDepthAndOffset(node, nd, off);
            const BSplinePieces* pieces[3];
            for (int a = 0; a < 3; ++a) pieces[a] = &tables.pieces(bsplineFunctionIndex(d, off[a]));
            double sum = 0;
            forEachPointCell(info, cache.getNeighbors(node), [&](int x, int y, int z, const PointData& data) {
                // The piece of the node's function on the cell's span.
                const double bx = (*pieces[0])[x - 1](data.position[0]);
                const double by = (*pieces[1])[y - 1](data.position[1]);
                const double bz = (*pieces[2])[z - 1](data.position[2]);
                sum += float(by * bx * bz * data.weight * data.value) * info.valueWeight;
            });
            constraints[i] += float(sum);
        });
    }
    tree.updateMemoryUse();
}

}  // namespace PELK
