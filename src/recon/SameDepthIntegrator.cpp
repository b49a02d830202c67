/*
 * set fills the table for one depth, and dot reads it back. dot maps the first offset to one of
 * seven representative rows and the offset difference, -2..2, to columns 0..4.
 */
#include "recon/SameDepthIntegrator.h"

#include "recon/BSplineDot.h"
#include "recon/BSplineIndex.h"
#include "recon/FillIntegralBlock.h"

namespace PELK {

void SameDepthIntegrator::set(int depth)
{
    depth_ = depth;
    const int res = bsplineResolution(depth);
    fillIntegralBlock(res, table_, [depth](int d1, int d2, int o, int k) {
        return bsplineDot(d1, d2, depth, o, depth, o + k - 2);
    });
}

double SameDepthIntegrator::dot(int o1, int o2, int d1, int d2) const
{
    const int res = bsplineResolution(depth_);
    if (o1 < 0 || o1 >= res || o2 < 0 || o2 >= res || o2 - o1 < -2 || o2 - o1 > 2) return 0;
    return table_[d1][d2][integratorRow(res, o1)][o2 - o1 + 2];
}

}  // namespace PELK
