#pragma once
// Cascadic multigrid solve of the screened Poisson system: conjugate gradients at depth 0, then
// at every finer depth a correction relaxed by pipelined, multi-coloured Gauss-Seidel sweeps
// with the coarser solution's effect moved into that depth's right-hand side.
#include "recon/BSplineEntries.h"
#include "recon/BSplineTables.h"
#include "recon/InterpolationInfo.h"
#include "recon/NodeVector.h"
#include "recon/Octree.h"

namespace PELK {

struct SolverInfo {
    int cgDepth = 0;                    // deepest depth besides 0 solved by conjugate gradients
    int iters = 8;                      // Gauss-Seidel sweeps per slice at the finest depth
    double cgAccuracy = 0.001;          // relative accuracy of conjugate gradients below cgDepth
    double lowResIterMultiplier = 1.0;  // iterations grow by this factor per coarser depth
    bool verbose = false;
    bool showResidual = false;
};

// Solves for one coefficient per sorted node; `constraints` is consumed (each depth's entries
// end as the right-hand side of that depth's correction). False, after an "[ERROR] " line and
// with `solution` emptied, when a depth's right-hand side or solution is not finite.
bool solveMultigrid(Octree& tree, const SystemFunctor& functor, InterpolationInfo* info,
                    NodeVector& constraints, int maxSolveDepth, const SolverInfo& solverInfo,
                    NodeVector& solution);

// Depth d as one system solved by conjugate gradients from the current solution; returns the
// iterations done.
int solveDepthCG(Octree& tree, const SystemFunctor& functor, const BSplineTables& tables,
                 InterpolationInfo* info, int d, NodeVector& solution, NodeVector& constraints,
                 NodeVector& accumulated, int iterations, double accuracy);

// Depth d >= 1 by `iters` Gauss-Seidel sweeps per slice; returns iters.
int solveDepthGS(Octree& tree, const SystemFunctor& functor, const BSplineTables& tables,
                 InterpolationInfo* info, int d, NodeVector& solution, NodeVector& constraints,
                 NodeVector& accumulated, int iters);

}  // namespace PELK
