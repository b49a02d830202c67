#include "spatial/NodeRebuild.h"

#include "recon/SurfaceRecon.h"

namespace PELK {

bool thinCloud(PointCloud& cloud, double cellSize) { return cloud.downsample(cellSize); }

std::shared_ptr<Mesh> reconstructSurface(const PointCloud& cloud, int32_t depth, const std::string& tempDir) {
    return surfaceRecon(cloud, ReconParams{depth, tempDir});
}

}  // namespace PELK
