#pragma once
// Values and gradients of the solved function at the corners of leaf cells of one depth.
#include <memory>

#include "recon/BSplineTables.h"
#include "recon/CornerEvaluator.h"
#include "recon/NeighborCache.h"
#include "recon/NodeVector.h"
#include "recon/Octree.h"
#include "recon/Point3D.h"

namespace PELK {

// Per-depth corner tables and the stencils of the interior case. Corners are numbered
// x | y << 1 | z << 2, child positions likewise; stencils are indexed by the neighbour's
// relative offset + 1 on each axis.
struct DepthEvaluator {
    int depth = -1;
    CornerEvaluator cornerEvaluator;
    ChildCornerEvaluator childCornerEvaluator;  // of depth - 1, set when depth > 0
    double cornerStencil[8][3][3][3] = {};
    double childCornerStencil[8][8][3][3][3] = {};  // [child position][corner]
    Point3D<double> cornerGradientStencil[8][3][3][3];
    Point3D<double> childCornerGradientStencil[8][8][3][3][3];
    std::unique_ptr<BSplineTables> tables;  // of depth `depth`

    void set(int d);
};

// Every local offset of the node in [1, 2^d - 2]: the functions of its neighbours and of their
// children are free of the faces' mirrored copies.
bool isInteriorSupported(const Octree& tree, const OctNode* node);

// The function and its gradient at corner `corner` of `leaf`. The cache holds getNeighbors(leaf);
// `interior` is isInteriorSupported(leaf's parent); `evaluator` is set to the leaf's depth.
// Own-depth terms use the solution, coarser ones the coarse coefficients; nodes made after
// sorting carry neither and are skipped.
void cornerValueAndGradient(const Octree& tree, NeighborCache& cache, OctNode* leaf, int corner,
                            const NodeVector& solution, const NodeVector& coarse,
                            const DepthEvaluator& evaluator, bool interior, float& value,
                            Point3D<float>& gradient);

}  // namespace PELK
