#pragma once
#include <vector>

#include "render/CloudPoint.h"

namespace PELK {

// A coloured, oriented point cloud in model space.
class PointCloud {
public:
    // Replaces the points by one mean point per cubic cell of side cellSize, in z, y, x order of
    // the cells (see CellGrid); true when any point is left.
    bool downsample(double cellSize);

    std::vector<CloudPoint> points;
};

}  // namespace PELK
