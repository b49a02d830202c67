#pragma once
// Output meshes of a packed atlas: per input mesh, its vertices copied once per chart with
// their atlas texture coordinates, three indices per input face in input face order, and
// its charts.
#include "atlas/Atlas.h"
#include "atlas/ChartPacker.h"
#include "atlas/Context.h"

namespace atlas {
namespace internal {

// The packer's charts are those of the context's non-vertex-map chart groups, in group
// order and chart order.
void buildOutputMeshes(Context* context, const ChartPacker& packer, const PackOptions& options);

}  // namespace internal
}  // namespace atlas
