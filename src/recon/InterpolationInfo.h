#pragma once
// Screening data: the input samples summarised per active node, pulling the function towards a
// target value at the samples.
#include <memory>
#include <vector>

#include "recon/NeighborCache.h"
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

// Calls f(x, y, z, data) for the cells of the central 3x3x3 of a 5x5x5 neighbourhood that are
// active, inside the cube and hold point data: those whose data the centre's function reaches.
template <class F>
void forEachPointCell(const InterpolationInfo& info, const Neighbors5& n, F&& f)
{
    for (int x = 1; x <= 3; ++x)
        for (int y = 1; y <= 3; ++y)
            for (int z = 1; z <= 3; ++z) {
                const OctNode* C = n.neighbors[x][y][z];
                if (!Octree::isActive(C) || !(C->nodeData.flags & TreeNodeData::InCubeFlag)) continue;
                if (const PointData* data = info.points.at(C)) f(x, y, z, *data);
            }
}

// The same over a node's 3x3x3 neighbourhood (x, y, z still 1..3).
template <class F>
void forEachPointCell(const InterpolationInfo& info, const Neighbors3& n, F&& f)
{
    for (int x = 1; x <= 3; ++x)
        for (int y = 1; y <= 3; ++y)
            for (int z = 1; z <= 3; ++z) {
                const OctNode* C = n.neighbors[x - 1][y - 1][z - 1];
                if (!Octree::isActive(C) || !(C->nodeData.flags & TreeNodeData::InCubeFlag)) continue;
                if (const PointData* data = info.points.at(C)) f(x, y, z, *data);
            }
}

// Samples gathered at their nearest active node and summed up the tree, then normalised to a
// mean position and value with the weight scaled by 2^(a d - L (a - 1)) for local depth d,
// adaptive exponent a and L the tree's deepest local depth.
std::shared_ptr<InterpolationInfo> makeInterpolationInfo(const Octree& tree,
                                                         const std::vector<PointSample>& samples,
                                                         float targetValue, int adaptiveExponent,
                                                         float valueWeight, float gradientWeight);

}  // namespace PELK
