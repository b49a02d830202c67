#pragma once
// Right-hand side of the screened Poisson system: the divergence of the normal field and the
// screening of the samples, tested against every system node's basis function.
#include "recon/BSplineEntries.h"
#include "recon/InterpolationInfo.h"
#include "recon/NodeVector.h"
#include "recon/Octree.h"

namespace PELK {

// Zeros over every sorted node.
NodeVector zeroNodeData(const Octree& tree);

// Adds the divergence terms of local depths 0..min(maxDepth, depth): same-depth pairs directly,
// finer normals through a chain of restrictions, coarser normals through a chain of
// prolongations, so no node looks more than one depth away.
void addDivergenceConstraints(Octree& tree, const DivergenceFunctor& functor,
                              const NormalField& normalField, NodeVector& constraints, int depth);

// Adds valueWeight x weight x value x B(position) of the point data around every system node of
// local depths 0..min(maxDepth, depth).
void addScreeningConstraints(Octree& tree, const InterpolationInfo& info, NodeVector& constraints,
                             int depth);

}  // namespace PELK
