/*
 * Thins a point cloud by handing its points to a CellGrid and keeping the grid's per-cell means,
 * logging the point counts before and after and the time taken.
 */
#include "render/PointCloud.h"

#include <chrono>

#include <glog/logging.h>

#include "render/CellGrid.h"

namespace PELK {

bool PointCloud::downsample(double cellSize) {
    const auto start = std::chrono::steady_clock::now();
    const size_t before = points.size();
    CellGrid grid(cellSize);
    grid.add(points);
    if (grid.skipped() > 0) LOG(WARNING) << "downsample skipped " << grid.skipped() << " points without a finite cell";
    std::vector<CloudPoint> means = grid.means();
    LOG(INFO) << "downsample from :" << before << " to " << means.size();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    LOG(INFO) << "down sample elapse time:" << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    // swap leaves the old points in means, which frees them when it goes out of scope.
    points.swap(means);
    return !points.empty();
}

}  // namespace PELK
