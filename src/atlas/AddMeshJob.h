#pragma once
#include "atlas/Context.h"

namespace atlas {
namespace internal {

// Waits for every queued mesh preparation, ends the add-mesh progress and puts the chart
// groups in mesh order.
void finishAddMeshJob(Context* context);

}  // namespace internal
}  // namespace atlas
