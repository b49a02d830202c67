/*
 * Evaluates the solved function at points. leafAt finds the deepest node holding a point. getValue
 * sums coefficient times basis function over the 3x3x3 neighbours of that node and of its hidden
 * ancestors, then adds the parent's neighbours weighted by the coarse coefficients.
 * SolutionEvaluator keeps one neighbour cache per thread and computes the coarse coefficients
 * once, in its constructor. It holds the solution by reference, so the solution must outlive it.
 */
#include "recon/SolutionEvaluator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "recon/BSplineIndex.h"
#include "recon/CoefficientUpSampling.h"

namespace PELK {

OctNode* leafAt(const Octree& tree, const Point3D<float>& p)
{
    // NaN fails both comparisons and is rejected along with points outside [0, 1].
    for (int a = 0; a < 3; ++a)
        if (!(p[a] >= 0.0f && p[a] <= 1.0f)) return nullptr;
    OctNode* node = tree.spaceRoot;
    float centre[3] = {0.5f, 0.5f, 0.5f}, width = 1.0f;
    while (node->children) {
        int child = 0;
        for (int a = 0; a < 3; ++a) {
            // A coordinate equal to the centre takes the lower child: p = (0.75, 0.2, 0.5) goes to
            // child 1 at the first level.
            if (p[a] > centre[a]) {
                child |= 1 << a;
                centre[a] += width / 4;
            } else {
                centre[a] -= width / 4;
            }
        }
        width /= 2;
        node = node->children + child;
    }
    return node;
}

namespace {

// coefficient x B_N(p) for the function of node N, each axis on the piece that covers p.
float functionTerm(const Octree& tree, const BSplineTables& tables, const OctNode* N,
                   const Point3D<float>& p, float coefficient)
{
    int e, off[3];
    tree.localDepthAndOffset(N, e, off);
    Point3D<float> start;
    float width;
    tree.startAndWidth(N, start, width);
    double product = 1;
    for (int a = 0; a < 3; ++a) {
        // Picks which of the three cells of the node's support holds p. For start 0.25, width 0.25
        // and p = 0.6, floor(1.4) + 1 = 2. Clamping keeps points on the outer boundary on pieces 0
        // and 2.
        const int piece = std::min(2, std::max(0, int(std::floor((p[a] - start[a]) / width)) + 1));
        product *= tables.pieces(bsplineFunctionIndex(e, off[a]))[piece](p[a]);
    }
    return float(product) * coefficient;
}

void addNeighborTerms(const Octree& tree, NeighborCache& cache, OctNode* centre,
                      const NodeVector& coefficients, const BSplineTables& tables,
                      const Point3D<float>& p, float& value)
{
    const Neighbors3& n = cache.getNeighbors(centre);
    for (int i = 0; i < 27; ++i) {
        const OctNode* N = n.at(i);
        if (tree.isSystemNode(N))
            value += functionTerm(tree, tables, N, p, coefficients[N->nodeData.nodeIndex]);
    }
}

}  // namespace

float getValue(const Octree& tree, NeighborCache& cache, OctNode* node, Point3D<float> p,
               const NodeVector& solution, const NodeVector& coarse, const DepthEvaluator& evaluator)
{
    if (node->children && !(node->nodeData.flags & TreeNodeData::HiddenChildrenFlag))
        tree.errors().warning("getValue assumes leaf node");
    const BSplineTables& tables = *evaluator.tables;
    float value = 0;
    // Inactive levels add their own terms from the solution until the first active ancestor.
    while (!Octree::isActive(node)) {
        addNeighborTerms(tree, cache, node, solution, tables, p, value);
        node = node->parent;
    }
    for (int a = 0; a < 3; ++a) {
        // Points on a face of the cube are moved just inside it for the active and coarse terms.
        // The inactive levels above have already used p unchanged.
        if (p[a] == 0.0f) p[a] = 1e-6f;
        else if (p[a] == 1.0f) p[a] = 0.999999f;
    }
    addNeighborTerms(tree, cache, node, solution, tables, p, value);
    // At local depth 0 there is no coarser level to add.
    if (tree.localDepth(node) > 0) addNeighborTerms(tree, cache, node->parent, coarse, tables, p, value);
    return value;
}

SolutionEvaluator::SolutionEvaluator(const Octree& tree, const NodeVector& solution)
    : tree_(tree),
      threads_(std::max(1, tree.threads)),
      caches_(threads_),
      evaluator_(std::make_unique<DepthEvaluator>()),
      solution_(solution),
      coarse_(coarseCoefficients(tree, solution))
{
    for (NeighborCache& cache : caches_) cache.setDepth(tree.depthOffset + tree.maxDepth);
    evaluator_->set(tree.maxDepth);
}

float SolutionEvaluator::value(const Point3D<float>& p, int thread, OctNode* node)
{
    if (!node) node = leafAt(tree_, p);
    if (!node) return 0.0f;
    NeighborCache& cache = caches_[thread];
    // Fills the thread's cache with the node's neighbours, which getValue expects it to hold.
    // thread must be below threads().
    cache.getNeighbors(node);
    return getValue(tree_, cache, node, p, solution_, coarse_, *evaluator_);
}

}  // namespace PELK
