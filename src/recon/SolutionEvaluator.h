#pragma once
// The solved function at arbitrary points of the unit cube.
#include <memory>
#include <vector>

#include "recon/DepthEvaluator.h"
#include "recon/NeighborCache.h"
#include "recon/NodeVector.h"
#include "recon/Octree.h"
#include "recon/Point3D.h"

namespace PELK {

// The deepest node holding p (hidden children are entered too; a point on a centre plane goes
// to the lower child); null when p lies outside [0, 1]^3 or is not a number.
OctNode* leafAt(const Octree& tree, const Point3D<float>& p);

// The function at p, a point of `node`'s cell; the cache holds getNeighbors(node). Terms of
// the node's depth (and of any hidden levels above it) come from the solution, all coarser ones
// at once from the coarse coefficients of the parent's depth. `evaluator` holds tables of the
// tree's maxDepth.
float getValue(const Octree& tree, NeighborCache& cache, OctNode* node, Point3D<float> p,
               const NodeVector& solution, const NodeVector& coarse, const DepthEvaluator& evaluator);

// Point evaluation from several threads: one neighbour cache per thread, everything else
// shared and read only.
class SolutionEvaluator {
public:
    SolutionEvaluator(const Octree& tree, const NodeVector& solution);

    int threads() const { return threads_; }
    // The function at p; `node` is the node holding p, or null to look it up. Points outside
    // the unit cube, where every basis function vanishes, give 0.
    float value(const Point3D<float>& p, int thread, OctNode* node = nullptr);

private:
    const Octree& tree_;
    int threads_;
    std::vector<NeighborCache> caches_;
    std::unique_ptr<DepthEvaluator> evaluator_;
    const NodeVector& solution_;
    NodeVector coarse_;
};

}  // namespace PELK
