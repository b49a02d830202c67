#pragma once
// Inner state of an Atlas behind the public result fields.
#include <cstdint>
#include <mutex>

#include "atlas/Array.h"
#include "atlas/Atlas.h"

namespace atlas {
namespace internal {

class ChartGroup;
class ProgressReporter;
class TaskScheduler;

struct Context : Atlas {
    Context() : Atlas() {}

    uint32_t addMeshCounter = 0;
    ProgressReporter* addMeshProgress = nullptr;
    uint32_t addMeshTaskGroup = UINT32_MAX;

    // Chart-group store; the mutex guards appends from the add-mesh tasks.
    std::mutex chartGroupsMutex;
    uint32_t finishedMeshCount = 0;
    bool chartsComputed = false;
    bool chartsParameterized = false;
    Array<ChartGroup*> chartGroups;
    Array<uint32_t> chartGroupSourceMeshes;
    // Non-vertex-map groups, largest first, as ComputeCharts queued them.
    Array<uint32_t> chartGroupRankOrder;

    ProgressFunc progressFunc = nullptr;
    void* progressUserData = nullptr;
    TaskScheduler* taskScheduler = nullptr;
};

inline Context* contextOf(Atlas* atlas)
{
    return static_cast<Context*>(atlas);
}

// Frees the packing results and output meshes and zeroes their fields.
void releaseOutputs(Context* context);

}  // namespace internal
}  // namespace atlas
