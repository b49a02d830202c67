#pragma once
// Prolongation of solution coefficients from one depth into the next, and the coarse
// coefficients: every depth's solution carried down and accumulated, depth by depth.
#include "recon/NodeVector.h"
#include "recon/Octree.h"

namespace PELK {

// Adds to every system node of local depth d the prolongation of the entries of depth d - 1;
// nothing for d < 1. Writes only depth-d entries.
void upSampleCoefficients(const Octree& tree, int d, NodeVector& coefficients);

// Entries of local depth d hold the solution of depths 0..d in the basis of depth d, for every
// depth below the tree's maxDepth.
NodeVector coarseCoefficients(const Octree& tree, const NodeVector& solution);

}  // namespace PELK
