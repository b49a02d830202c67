#include <algorithm>

#include "recon/BSplineIndex.h"
#include "recon/BSplineTables.h"
#include "recon/NeighborCache.h"
#include "recon/NodeRanges.h"
#include "recon/ParallelFor.h"
#include "recon/SystemConstraints.h"

namespace PELK {

NodeVector zeroNodeData(const Octree& tree)
{
    return NodeVector(size_t(tree.sortedNodes.size()), 0.0f);
}

void addScreeningConstraints(Octree& tree, const InterpolationInfo& info, NodeVector& constraints,
                             int depth)
{
    const int D = std::min(tree.maxDepth, depth);
    const BSplineTables tables(tree.maxDepth);
    const int threads = std::max(1, tree.threads);
    std::vector<NeighborCache> caches(threads);
    for (int d = 0; d <= D; ++d) {
        for (NeighborCache& cache : caches) cache.setDepth(tree.depthOffset + d);
        const NodeRange range = depthNodes(tree, d);
        parallelFor(threads, range.begin, range.end, [&](int i, int thread) {
            OctNode* node = tree.sortedNodes.treeNodes[i];
            if (!(node->nodeData.flags & TreeNodeData::InSystemFlag)) return;
            int nd, off[3];
            tree.localDepthAndOffset(node, nd, off);
            const BSplinePieces* pieces[3];
            for (int a = 0; a < 3; ++a) pieces[a] = &tables.pieces(bsplineFunctionIndex(d, off[a]));
            const Neighbors5& n = caches[thread].getNeighbors5(node);
            double sum = 0;
            for (int x = 1; x <= 3; ++x)
                for (int y = 1; y <= 3; ++y)
                    for (int z = 1; z <= 3; ++z) {
                        const OctNode* t = n.neighbors[x][y][z];
                        if (!Octree::isActive(t) || !(t->nodeData.flags & TreeNodeData::InCubeFlag)) continue;
                        const PointData* data = info.points.at(t);
                        if (!data) continue;
                        // The piece of the node's function on t's cell.
                        const double bx = (*pieces[0])[x - 1](data->position[0]);
                        const double by = (*pieces[1])[y - 1](data->position[1]);
                        const double bz = (*pieces[2])[z - 1](data->position[2]);
                        sum += float(by * bx * bz * data->weight * data->value) * info.valueWeight;
                    }
            constraints[i] += float(sum);
        });
    }
    tree.updateMemoryUse();
}

}  // namespace PELK
