#include "spatial/NodeRebuild.h"

#include "recon/SurfaceRecon.h"

namespace PELK {

bool thinCloud(PointCloud& cloud, double cellSize) { return cloud.downsample(cellSize); }

// The reconstruction reports to its own error sink, so nodes rebuilt side by side reconstruct at
// once; its thread count is the calling thread's OpenMP setting.
std::shared_ptr<Mesh> reconstructSurface(const PointCloud& cloud, int32_t depth, const std::string& tempDir) {
    return surfaceRecon(cloud, ReconParams{depth, tempDir});
}

}  // namespace PELK
