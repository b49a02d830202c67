#include "recon/SameDepthIntegrator.h"

#include "recon/BSplineDot.h"
#include "recon/BSplineIndex.h"

namespace PELK {

void SameDepthIntegrator::set(int depth)
{
    depth_ = depth;
    const int res = bsplineResolution(depth);
    // Each entry costs time linear in the resolution: spread the 63 rows over the cores.
#pragma omp parallel for schedule(dynamic)
    for (int i = 0; i < 63; ++i) {
        const int d1 = i / 21, d2 = i / 7 % 3, r = i % 7;
        const int o = integratorRowOffset(res, r);
        for (int k = 0; k < 5; ++k)
            table_[d1][d2][r][k] = bsplineDot(d1, d2, depth, o, depth, o + k - 2);
    }
}

double SameDepthIntegrator::dot(int o1, int o2, int d1, int d2) const
{
    const int res = bsplineResolution(depth_);
    if (o1 < 0 || o1 >= res || o2 < 0 || o2 >= res || o2 - o1 < -2 || o2 - o1 > 2) return 0;
    return table_[d1][d2][integratorRow(res, o1)][o2 - o1 + 2];
}

}  // namespace PELK
