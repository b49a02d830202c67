/*
 * Solves depth by depth, coarse to fine: depth 0 and depths up to cgDepth by conjugate gradients
 * on one matrix, deeper depths by Gauss-Seidel relaxation applied slice by slice. Before depth d
 * >= 1, prologue folds depth d - 1's solution into accumulated, which both solvers pass to the row
 * builders with constraints. solution keeps each depth's own coefficients in its node range, and
 * both vectors are checked for finite values after every depth.
 */
#include "recon/MultigridSolver.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "recon/CoefficientUpSampling.h"
#include "recon/ConjugateGradients.h"
#include "recon/GaussSeidel.h"
#include "recon/NodeRanges.h"
#include "recon/ParallelFor.h"
#include "recon/SystemRows.h"

namespace PELK {

namespace {

// Moves the solution of depth d - 1 into the accumulated coarser solution and evaluates it at
// the point data of depth d.
void prologue(Octree& tree, const BSplineTables& tables, InterpolationInfo* info, int d,
              const NodeVector& solution, NodeVector& accumulated)
{
    // At d = 1 there is nothing coarser than depth 0, so only the addition runs.
    if (d >= 2) upSampleCoefficients(tree, d - 1, accumulated);
    const NodeRange range = depthNodes(tree, d - 1);
    // Each iteration writes only its own entry of accumulated.
    parallelFor(tree.threads, range.begin, range.end, [&](int i, int) { accumulated[i] += solution[i]; });
    // Point values at depth d are set from the coarser solution only when interpolation info is
    // given.
    if (info) setPointValuesFromCoarser(tree, *info, d, tables, accumulated);
}

bool allFinite(const NodeVector& v, NodeRange range)
{
    for (int i = range.begin; i < range.end; ++i)
        if (!std::isfinite(v[i])) return false;
    return true;
}

}  // namespace

int solveDepthCG(Octree& tree, const SystemFunctor& functor, const BSplineTables& tables,
                 InterpolationInfo* info, int d, NodeVector& solution, NodeVector& constraints,
                 NodeVector& accumulated, int iterations, double accuracy)
{
    SameDepthIntegrator integrator;
    integrator.set(d);
    ChildIntegrator childIntegrator;
    // Depth 0 has no coarser depth, so it skips the child integrator and the prologue.
    if (d >= 1) {
        childIntegrator.set(d - 1);
        prologue(tree, tables, info, d, solution, accumulated);
    }
    SparseRowMatrix matrix;
    getDepthMatrix(tree, functor, info, matrix, constraints, integrator, childIntegrator, tables, d, accumulated);
    const NodeRange range = depthNodes(tree, d);
    // The tolerance grows with the row count: accuracy 0.001 and 1000 rows give eps = 1e-8 * 1000
    // = 1e-5.
    const float eps = float(accuracy / 100000) * float(matrix.rows());
    int nonEmpty = 0;
    for (int r = 0; r < matrix.rows(); ++r)
        if (matrix.rowSize(r) > 0) ++nonEmpty;
    // Iterations are capped at the number of non-empty rows; with none the solve is skipped and 0
    // returned.
    iterations = std::min(iterations, nonEmpty);
    int done = 0;
    if (iterations > 0)
        done = solveConjugateGradients(matrix, constraints.data() + range.begin, iterations,
                                       solution.data() + range.begin, eps, false, tree.threads);
    tree.updateMemoryUse();
    return done;
}

int solveDepthGS(Octree& tree, const SystemFunctor& functor, const BSplineTables& tables,
                 InterpolationInfo* info, int d, NodeVector& solution, NodeVector& constraints,
                 NodeVector& accumulated, int iters)
{
    SameDepthIntegrator integrator;
    integrator.set(d);
    ChildIntegrator childIntegrator;
    childIntegrator.set(d - 1);
    prologue(tree, tables, info, d, solution, accumulated);

    // A slice keeps its matrix and colour lists from its build to its last relaxation.
    const int res = 1 << d;
    // Matrices and colour lists are indexed by slice modulo slots, so only slots slices' worth
    // exist at once rather than one per slice.
    const int slots = sweepSlots(res, iters);
    std::vector<std::vector<int>> colors(size_t(slots) * kColorCount);
    std::vector<SparseRowMatrix> matrices(static_cast<size_t>(slots));
    const SystemRowBuilder builder(tree, functor, info, constraints, integrator, childIntegrator, tables, d,
                                   accumulated);
    std::vector<NeighborCache> caches = threadCaches(tree, tree.depthOffset + d);

    SliceSweepWork work;
    work.rows = [&](int s) { return sliceNodes(tree, d, s).size(); };
    work.prepare = [&](int s) {
        SparseRowMatrix& matrix = matrices[size_t(s % slots)];
        matrix.resize(sliceNodes(tree, d, s).size());
        matrix.reserveParts(tree.threads);
    };
    work.buildRows = [&](int s, int chunk, int first, int last, int thread) {
        const NodeRange slice = sliceNodes(tree, d, s);
        // first and last are offsets within the slice; adding slice.begin makes them node indices.
        builder.fill(matrices[size_t(s % slots)], slice, slice.begin + first, slice.begin + last, chunk,
                     caches[size_t(thread)]);
    };
    work.finish = [&](int s) {
        if (iters <= 0) return;
        std::vector<int>* lists = &colors[size_t(s % slots) * kColorCount];
        // The slot still holds the colour lists of the slice that used it before, so they are
        // cleared.
        for (int c = 0; c < kColorCount; ++c) lists[c].clear();
        const NodeRange slice = sliceNodes(tree, d, s);
        setMultiColorIndices(tree, slice.begin, slice.end, lists);
    };
    work.relax = [&](int s) {
        const NodeRange slice = sliceNodes(tree, d, s);
        relaxSliceGaussSeidel(&colors[size_t(s % slots) * kColorCount], matrices[size_t(s % slots)],
                              constraints.data() + slice.begin, solution.data() + slice.begin, false, 1);
    };
    sweepSlices(res, iters, tree.threads, work);
    tree.updateMemoryUse();
    return iters;
}

bool solveMultigrid(Octree& tree, const SystemFunctor& functor, InterpolationInfo* info,
                    NodeVector& constraints, int maxSolveDepth, const SolverInfo& solverInfo,
                    NodeVector& solution)
{
    // Tables are built for the requested depth before it is clamped to the tree's maxDepth.
    const auto tables = std::make_unique<BSplineTables>(maxSolveDepth);
    maxSolveDepth = std::min(maxSolveDepth, tree.maxDepth);
    const int iters0 = std::max(0, solverInfo.iters);
    // solution spans every node down to maxDepth, starting at zero; accumulated only needs the
    // depths above maxDepth.
    solution.assign(size_t(depthNodes(tree, tree.maxDepth).end), 0.0f);
    NodeVector accumulated(size_t(depthNodes(tree, tree.maxDepth - 1).end), 0.0f);

    for (int d = 0; d <= maxSolveDepth; ++d) {
        // A depth without nodes (and so every finer one) has nothing to solve or to pass on.
        if (depthNodes(tree, d).size() == 0) continue;
        const int exponent = maxSolveDepth - d;
        const double m = solverInfo.lowResIterMultiplier;
        // Depth d gets iters * m^(maxSolveDepth - d) sweeps, rounded up: iters 8, m 2, two depths
        // above the top give 32.
        const double factor = exponent == 2 ? m * m : std::pow(m, exponent);
        const int iterations = int(std::ceil(iters0 * factor));
        if (d == 0)
            solveDepthCG(tree, functor, *tables, info, d, solution, constraints, accumulated,
                         depthNodes(tree, 0).size(), 0);
        else if (d > solverInfo.cgDepth)
            solveDepthGS(tree, functor, *tables, info, d, solution, constraints, accumulated, iterations);
        else
            solveDepthCG(tree, functor, *tables, info, d, solution, constraints, accumulated, iterations,
                         solverInfo.cgAccuracy);
        // A non-finite value would spread through every finer depth into the extraction.
        const NodeRange range = depthNodes(tree, d);
        if (!allFinite(constraints, range) || !allFinite(solution, range)) {
            tree.errors().error("Non-finite values in the solution at depth %d", d);
            solution.clear();
            return false;
        }
    }
    tree.updateMemoryUse();
    return true;
}

}  // namespace PELK
