#include "recon/ChildIntegrator.h"

#include "recon/BSplineDot.h"
#include "recon/BSplineIndex.h"

namespace PELK {

void ChildIntegrator::set(int parentDepth)
{
    depth_ = parentDepth;
    const int res = bsplineResolution(parentDepth);
    // Each entry costs time linear in the resolution: spread the 63 rows over the cores.
#pragma omp parallel for schedule(dynamic)
    for (int i = 0; i < 63; ++i) {
        const int d1 = i / 21, d2 = i / 7 % 3, r = i % 7;
        const int o = integratorRowOffset(res, r);
        for (int k = 0; k < 8; ++k)
            table_[d1][d2][r][k] =
                bsplineDot(d1, d2, parentDepth, o, parentDepth + 1, 2 * o + k - 3);
    }
}

double ChildIntegrator::dot(int a, int c, int d1, int d2) const
{
    const int res = bsplineResolution(depth_);
    const int k = c - 2 * a + 3;
    if (a < 0 || a >= res || c < 0 || c >= 2 * res || k < 0 || k > 7) return 0;
    return table_[d1][d2][integratorRow(res, a)][k];
}

}  // namespace PELK
