#include "spatial/NodeRebuild.h"

namespace PELK {

bool thinCloud(PointCloud& cloud, double cellSize) { return cloud.downsample(cellSize); }

// No reconstruction is linked in yet: every rebuild fails here and the node keeps its pieces.
std::shared_ptr<Mesh> reconstructSurface(const PointCloud&, int32_t, const std::string&) { return nullptr; }

}  // namespace PELK
