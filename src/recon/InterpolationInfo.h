#pragma once
// Screening data: the input samples summarised per active node, pulling the function towards a
// target value at the samples.
#include <memory>
#include <vector>

#include "recon/Octree.h"
#include "recon/Point3D.h"
#include "recon/PointSample.h"
#include "recon/SparseNodeData.h"

namespace PELK {

struct PointData {
    Point3D<float> position;
    float weight = 0;
    float value = 0;
    float coarserValue = 0;  // the coarser solution's screening term here, set by the solver
};

struct InterpolationInfo {
    SparseNodeData<PointData> points;
    float valueWeight = 0;
    float gradientWeight = 0;
};

// Samples gathered at their nearest active node and summed up the tree, then normalised to a
// mean position and value with the weight scaled by 2^(a d - L (a - 1)) for local depth d,
// adaptive exponent a and L the tree's deepest local depth.
std::shared_ptr<InterpolationInfo> makeInterpolationInfo(const Octree& tree,
                                                         const std::vector<PointSample>& samples,
                                                         float targetValue, int adaptiveExponent,
                                                         float valueWeight, float gradientWeight);

}  // namespace PELK
