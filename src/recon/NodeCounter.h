#pragma once
#include <cstdint>

namespace PELK {

class ReconErrors;

// The node numbering of one tree: every new node takes `next` and advances it. `broods` counts the
// broods the tree holds, so that freeing the tree can be checked to leave none behind. `errors`,
// where set, hears of broods that cannot be allocated.
struct NodeCounter {
    int next = 0;
    int64_t broods = 0;
    ReconErrors* errors = nullptr;
};

}  // namespace PELK
