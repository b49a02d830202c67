#pragma once
#include "recon/OctNode.h"
#include "recon/Point3D.h"
#include "recon/ProjectiveData.h"

namespace PELK {

// The points that fell into one leaf of maximum depth: sums of their positions and unit normals
// with the sum of their weights.
struct PointSample {
    OctNode* node = nullptr;
    ProjectiveData<OrientedPoint3D<float>, float> sample;
};

}  // namespace PELK
