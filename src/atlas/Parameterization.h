#pragma once
// Flattening of a chart group's charts into the plane.
#include "atlas/ChartGroup.h"
#include "atlas/Vector.h"

namespace atlas {
namespace internal {

class TaskScheduler;

// Gives every chart of the group texture coordinates and measures them; invalid charts are
// segmented again with stricter options and replaced by the new charts, which are
// flattened in turn (and stay, flagged, when they are invalid too).
void parameterizeChartGroup(ChartGroup& group, TaskScheduler* scheduler);

// Orthogonal projection, or a conformal map when the projection stretches a non-planar
// disk too much; measures the result and copies it to the chart mesh.
void flattenChart(Chart& chart);

// Half of the extent of the chart mesh's texture coordinates in u and in v.
Vector2 uvHalfExtent(const Chart& chart);

}  // namespace internal
}  // namespace atlas
