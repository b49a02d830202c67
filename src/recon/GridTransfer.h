#pragma once
// Moving node values between neighbouring depths: restriction of constraints to the coarser
// depth and prolongation of vector coefficients to the finer one.
#include <vector>

#include "recon/NodeVector.h"
#include "recon/Octree.h"
#include "recon/Point3D.h"

namespace PELK {

// Adds to every system node of local depth d - 1 the weighted sum of the depth-d entries of the
// children 2P - 1 .. 2P + 2 on each axis; nothing for d < 1.
void downSampleConstraints(const Octree& tree, int d, NodeVector& v);

// Adds to every system node of local depth d the weighted entries of its two parents per axis
// at depth d - 1; nothing for d < 1.
void upSampleVectorCoefficients(const Octree& tree, int d, std::vector<Point3D<float>>& v);

}  // namespace PELK
