#pragma once
// Rows of the system matrix of one depth (or one z slice of it), and the coarse-to-fine update
// of that depth's constraints: the effect of the coarser solution moved to the right-hand side.
#include "recon/BSplineEntries.h"
#include "recon/BSplineStencil.h"
#include "recon/BSplineTables.h"
#include "recon/InterpolationInfo.h"
#include "recon/NeighborCache.h"
#include "recon/NodeRanges.h"
#include "recon/NodeVector.h"
#include "recon/Octree.h"
#include "recon/SparseRowMatrix.h"

namespace PELK {

// One row per sorted node of local depth d, in sorted order; column indices relative to the
// depth's first node. Subtracts the coarser solution (`accumulated`, depth d - 1 entries) from
// the depth's constraints. `info` may be null.
bool getDepthMatrix(Octree& tree, const SystemFunctor& functor, const InterpolationInfo* info,
                    SparseRowMatrix& matrix, NodeVector& constraints,
                    const SameDepthIntegrator& integrator, const ChildIntegrator& childIntegrator,
                    const BSplineTables& tables, int d, const NodeVector& accumulated);

// The same for the nodes of slice s of depth d; columns relative to the slice's first node
// (negative for the slice below).
bool getSliceMatrix(Octree& tree, const SystemFunctor& functor, const InterpolationInfo* info,
                    SparseRowMatrix& matrix, NodeVector& constraints,
                    const SameDepthIntegrator& integrator, const ChildIntegrator& childIntegrator,
                    const BSplineTables& tables, int d, const NodeVector& accumulated, int s);

// The rows of depth d and the coarse-to-fine updates of its constraints, any rows at a time: the
// stencils are made once per depth, and rows of distinct nodes may be filled concurrently.
class SystemRowBuilder {
public:
    SystemRowBuilder(Octree& tree, const SystemFunctor& functor, const InterpolationInfo* info,
                     NodeVector& constraints, const SameDepthIntegrator& integrator,
                     const ChildIntegrator& childIntegrator, const BSplineTables& tables, int d,
                     const NodeVector& accumulated);

    // The rows of the system nodes among sorted positions [first, last) of `range` (a depth or a
    // slice of depth d, whose rows the matrix already has; row and column indices relative to
    // range.begin), stored in the matrix's part `part`, with their constraint updates.
    void fill(SparseRowMatrix& matrix, NodeRange range, int first, int last, int part, NeighborCache& cache) const;

private:
    Octree& tree_;
    const SystemFunctor& functor_;
    const InterpolationInfo* info_;
    NodeVector& constraints_;
    const SameDepthIntegrator& integrator_;
    const ChildIntegrator& childIntegrator_;
    const BSplineTables& tables_;
    const int d_;
    const NodeVector& accumulated_;
    BSplineStencil<double> stencil_;
    BSplineStencil<double> childStencils_[8];
};

// Writes the row of the centre of `neighbours` (a system node): diagonal first, then every
// system neighbour in 5x5x5 order; returns the number of entries.
int matrixRowFromStencil(const Octree& tree, const SystemFunctor& functor,
                         const InterpolationInfo* info, const Neighbors5& neighbours,
                         MatrixEntry* row, int firstIndex, const SameDepthIntegrator& integrator,
                         const BSplineStencil<double>& stencil, const BSplineTables& tables);

// constraint[node] -= the coarser solution's operator and screening terms against the node's
// function (node of local depth >= 1).
void updateConstraintsFromCoarser(const Octree& tree, const SystemFunctor& functor,
                                  const InterpolationInfo* info, const OctNode* node,
                                  const Neighbors5& neighbours, const Neighbors5& parentNeighbours,
                                  NodeVector& constraints, const NodeVector& accumulated,
                                  const ChildIntegrator& childIntegrator,
                                  const BSplineStencil<double>& childStencil,
                                  const BSplineTables& tables);

// Sets the coarserValue of every point datum of local depth d >= 1 from the accumulated
// solution of depth d - 1.
void setPointValuesFromCoarser(Octree& tree, InterpolationInfo& info, int d,
                               const BSplineTables& tables, const NodeVector& accumulated);

// The accumulated solution of the parent's depth at p; the neighbourhood is the parent's 3x3x3.
float coarserValueAtPoint(const Octree& tree, const Point3D<float>& p,
                          const Neighbors3& parentNeighbours, const BSplineTables& tables,
                          const NodeVector& accumulated);

}  // namespace PELK
