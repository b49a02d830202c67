#pragma once
// Trees taken through the reconstruction's stages up to the solve, and brute-force sums of the
// basis functions for the solve tests.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "TreeFixtures.h"
#include "recon/BSplineDot.h"
#include "recon/BSplineTables.h"
#include "recon/InterpolationInfo.h"
#include "recon/MultigridSolver.h"
#include "recon/NodeRanges.h"
#include "recon/SystemConstraints.h"
#include "recon/SystemRows.h"

namespace vantrel_test {

// The points of the octree tests' clouds.
using Cloud = decltype(sphereCloud(0, 0));

// The driver's constants of the solve.
constexpr float kTargetValue = 0.5f;
constexpr int kSplatDepthBelowMax = 2;
constexpr float kSamplesPerCell = 1.5f;
constexpr int kFullDepth = 5;
constexpr float kValueWeightPerSampleWeight = 4.0f;

// Samples with flipped normals, density, normal field, the completed tree with both fields
// renumbered: what the constraints receive. With depth <= kFullDepth the tree is complete.
struct PreparedTree {
    SampledTree sampled;
    std::unique_ptr<PELK::DensityEstimate> density;
    std::unique_ptr<PELK::NormalField> normals;
    float averageWeight = 0;

    PreparedTree(const Cloud& cloud, int depth, int threads, int fullDepth = kFullDepth)
        : sampled(cloud, depth, threads)
    {
        for (PELK::PointSample& s : sampled.samples) s.sample.data.n *= -1.0f;
        PELK::Octree& t = sampled.tree;
        density = t.estimateDensity(sampled.samples, depth - kSplatDepthBelowMax, kSamplesPerCell);
        normals = t.setNormalField(sampled.samples, *density, averageWeight);
        std::vector<int> map;
        t.finalizeTree(fullDepth, *normals, map);
        normals->remapIndices(map);
        density->remapIndices(map);
    }
    PELK::Octree& tree() { return sampled.tree; }

    std::shared_ptr<PELK::InterpolationInfo> interpolationInfo()
    {
        return PELK::makeInterpolationInfo(tree(), sampled.samples, kTargetValue, 1,
                                           kValueWeightPerSampleWeight * averageWeight, 0);
    }
    // The driver's right-hand side: divergence with weights {1, 0}, then screening.
    PELK::NodeVector constraints(const PELK::InterpolationInfo& info, int depth)
    {
        PELK::NodeVector b = PELK::zeroNodeData(tree());
        PELK::addDivergenceConstraints(tree(), PELK::DivergenceFunctor{1.0, 0.0}, *normals, b, depth);
        PELK::addScreeningConstraints(tree(), info, b, depth);
        return b;
    }
};

// A prepared tree with its screening data, constraints and solution as the driver makes them.
struct SolvedTree : PreparedTree {
    std::shared_ptr<PELK::InterpolationInfo> info;
    PELK::NodeVector constraints;
    PELK::NodeVector solution;
    bool solved = false;

    SolvedTree(const Cloud& cloud, int depth, int threads)
        : PreparedTree(cloud, depth, threads)
    {
        info = interpolationInfo();
        constraints = PreparedTree::constraints(*info, depth);
        solved = PELK::solveMultigrid(tree(), PELK::SystemFunctor{0.0, 1.0, 0.0}, info.get(), constraints, depth,
                                      PELK::SolverInfo(), solution);
    }
};

// The Laplacian's whole-depth rows of depth d; the constraints are updated from `accumulated` as
// the solver does.
inline PELK::SparseRowMatrix depthMatrix(PELK::Octree& tree, const PELK::InterpolationInfo* info,
                                         const PELK::BSplineTables& tables, int d, PELK::NodeVector& constraints,
                                         const PELK::NodeVector& accumulated)
{
    PELK::SameDepthIntegrator integrator;
    integrator.set(d);
    PELK::ChildIntegrator childIntegrator;
    if (d > 0) childIntegrator.set(d - 1);
    PELK::SparseRowMatrix matrix;
    PELK::getDepthMatrix(tree, PELK::SystemFunctor{0.0, 1.0, 0.0}, info, matrix, constraints, integrator,
                         childIntegrator, tables, d, accumulated);
    return matrix;
}

inline const std::vector<OctNode*>& sortedNodes(const PELK::Octree& tree) { return tree.sortedNodes.treeNodes; }

// The node's basis function at p, or its derivative along `derivativeAxis`.
inline double basisValue(const PELK::Octree& tree, const OctNode* node, const Point3D<double>& p,
                         int derivativeAxis = -1)
{
    int d, off[3];
    tree.localDepthAndOffset(node, d, off);
    double v = 1;
    for (int a = 0; a < 3; ++a) v *= PELK::bsplineValue(d, off[a], p[a], a == derivativeAxis);
    return v;
}

// One-dimensional integrals of two basis functions (derivative orders i, j), memoised.
class Integrals1D {
public:
    double operator()(int i, int j, int depthA, int offsetA, int depthB, int offsetB)
    {
        const uint64_t key = uint64_t(i) | uint64_t(j) << 2 | uint64_t(depthA) << 4 | uint64_t(depthB) << 9 |
                             uint64_t(uint32_t(offsetA + 2)) << 14 | uint64_t(uint32_t(offsetB + 2)) << 36;
        auto it = memo_.find(key);
        if (it != memo_.end()) return it->second;
        const double v = PELK::bsplineDot(i, j, depthA, offsetA, depthB, offsetB);
        memo_.emplace(key, v);
        return v;
    }

private:
    std::unordered_map<uint64_t, double> memo_;
};

// Whether the supports of two nodes' functions overlap in an open set.
inline bool supportsOverlap(const PELK::Octree& tree, const OctNode* a, const OctNode* b)
{
    int da, oa[3], db, ob[3];
    tree.localDepthAndOffset(a, da, oa);
    tree.localDepthAndOffset(b, db, ob);
    for (int k = 0; k < 3; ++k) {
        const double loA = (oa[k] - 1) / double(1 << da), hiA = (oa[k] + 2) / double(1 << da);
        const double loB = (ob[k] - 1) / double(1 << db), hiB = (ob[k] + 2) / double(1 << db);
        if (hiA <= loB || hiB <= loA) return false;
    }
    return true;
}

// Largest absolute entry of a range of a vector, for relative comparisons.
inline double maxAbs(const std::vector<float>& v, size_t begin = 0, size_t end = size_t(-1))
{
    double m = 0;
    for (size_t i = begin; i < std::min(end, v.size()); ++i) m = std::max(m, double(std::fabs(v[i])));
    return m;
}

}  // namespace vantrel_test
