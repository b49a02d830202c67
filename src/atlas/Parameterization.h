#pragma once
// Flattening of a chart group's charts into the plane.
#include "atlas/ChartGroup.h"

namespace atlas {
namespace internal {

class TaskScheduler;

// Gives every chart of the group texture coordinates and measures them; invalid charts are
// segmented again and replaced.
void parameterizeChartGroup(ChartGroup& group, TaskScheduler* scheduler);

}  // namespace internal
}  // namespace atlas
