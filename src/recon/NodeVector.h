#pragma once
// One float per sorted node of the reconstruction octree, indexed by nodeIndex.
#include <vector>

namespace PELK {

using NodeVector = std::vector<float>;

}  // namespace PELK
