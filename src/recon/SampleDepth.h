#pragma once
// The density estimate read back at iso-surface vertices: samples around a point and the
// fractional depth they correspond to.
#include <cstddef>  // for the density header, which uses size_t

#include "recon/DensityEstimate.h"
#include "recon/NeighborCache.h"
#include "recon/Octree.h"
#include "recon/Point3D.h"

namespace PELK {

// Density at p summed over the node's 27 neighbours with quadratic B-spline weights.
float samplesPerNode(const Octree& tree, const DensityEstimate& density, OctNode* node,
                     const Point3D<float>& p, NeighborCache& cache);

// The depth at which the density around p is one sample per cell: measured at the splat depth
// (or the node's own, when shallower) and, where it is below one, interpolated in log scale
// between the first ancestor that reaches one and the level below it.
float sampleDepthAndWeight(const Octree& tree, const DensityEstimate& density, OctNode* node,
                           const Point3D<float>& p, NeighborCache& cache);

}  // namespace PELK
