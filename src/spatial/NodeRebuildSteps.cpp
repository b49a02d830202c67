#include "spatial/NodeRebuild.h"

namespace PELK {

bool thinCloud(PointCloud& cloud, double cellSize) { return cloud.downsample(cellSize); }

// Not surfaceRecon yet: on real clouds at the configured depths it still ends the process (a crash
// in the iso-surface extraction). Until then every rebuild fails here and the node keeps its pieces.
std::shared_ptr<Mesh> reconstructSurface(const PointCloud&, int32_t, const std::string&) { return nullptr; }

}  // namespace PELK
