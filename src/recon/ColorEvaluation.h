#pragma once
// The colour field interpolated with hat functions at iso-surface vertices.
#include "recon/ColorBSplineTables.h"
#include "recon/NeighborCache.h"
#include "recon/Octree.h"
#include "recon/Point3D.h"
#include "recon/ProjectiveData.h"

namespace PELK {

// Active, local depth >= 0 and every local offset in [0, 2^d]: a grid point of the unit cube.
bool isColorNode(const Octree& tree, const OctNode* node);

// Colour sum and weight at p over every depth from the unit cube down to the cache's depth.
// The cache (setDepth2) holds getNeighbors2(leaf); a cache deeper than the leaf is a caller's
// error: false after an "[ERROR] " line.
bool evaluateColor(const Octree& tree, const ColorBSplineTables& tables, const ColorField& field,
                   const Point3D<float>& p, OctNode* leaf, NeighborCache& cache,
                   ProjectiveData<Point3D<float>, float>& color);

}  // namespace PELK
