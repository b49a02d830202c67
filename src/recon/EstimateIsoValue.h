#pragma once
#include <vector>

#include "recon/NodeVector.h"
#include "recon/Octree.h"
#include "recon/PointSample.h"

namespace PELK {

// The weighted mean of the solved function at the samples' mean positions: the level of the
// surface through the samples.
float estimateIsoValue(const Octree& tree, const NodeVector& solution, const std::vector<PointSample>& samples);

}  // namespace PELK
