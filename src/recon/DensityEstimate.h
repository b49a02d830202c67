#pragma once
#include "recon/SparseNodeData.h"

namespace PELK {

// Sample density splatted on the nodes down to `splatDepth` (a local depth).
struct DensityEstimate : SparseNodeData<float> {
    int splatDepth = 0;
};

}  // namespace PELK
