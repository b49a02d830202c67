#include "spatial/NodeRebuild.h"

#include <mutex>

#include "recon/SurfaceRecon.h"

namespace PELK {

bool thinCloud(PointCloud& cloud, double cellSize) { return cloud.downsample(cellSize); }

std::shared_ptr<Mesh> reconstructSurface(const PointCloud& cloud, int32_t depth, const std::string& tempDir) {
    // The reconstruction reads its error lines from the process's stderr, so nodes rebuilt side by
    // side reconstruct one at a time.
    static std::mutex oneAtATime;
    std::lock_guard<std::mutex> lock(oneAtATime);
    return surfaceRecon(cloud, ReconParams{depth, tempDir});
}

}  // namespace PELK
