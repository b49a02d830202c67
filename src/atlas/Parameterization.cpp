// Placeholder until chart flattening lands: charts keep their texture coordinates and
// count as valid.
#include "atlas/Parameterization.h"

namespace atlas {
namespace internal {

void parameterizeChartGroup(ChartGroup& group, TaskScheduler* scheduler)
{
    (void)scheduler;
    for (uint32_t i = 0; i < group.chartCount(); i++)
        group.chart(i)->parameterization().measuredFaceCount = group.chart(i)->faceCountBeforeHoleClosing();
}

}  // namespace internal
}  // namespace atlas
