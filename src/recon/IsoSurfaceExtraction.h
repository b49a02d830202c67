#pragma once
#include <cstddef>  // SparseNodeData.h uses size_t without its header

#include "recon/CoredMeshData.h"
#include "recon/DensityEstimate.h"
#include "recon/NodeVector.h"
#include "recon/Octree.h"
#include "recon/PlyColorAndValueVertex.h"

namespace PELK {

// Writes the surface where the solved function equals isoValue into the mesh: every vertex to its
// point file as soon as it is found, every closed loop of a leaf cell as one polygon. Works slice
// by slice along z over all depths, holding two slices and one slab per depth. The density gives
// the vertices' values and the colour field their colours; either may be null. Polygons are
// written whole (the barycentre and polygon-output flags select that configuration, the only one
// there is). False after an "[ERROR] " line: the mesh then holds a partial result to discard.
bool extractIsoSurface(Octree& tree, const DensityEstimate* density, const ColorField* colorField,
                       const NodeVector& solution, float isoValue,
                       CoredMeshData<PlyColorAndValueVertex<float>>& mesh, bool nonLinearFit = true,
                       bool addBarycenter = true, bool polygonOutput = true);

}  // namespace PELK
