/*
 * set fills the table from bsplineDot for the seven representative parent rows and the eight
 * overlapping children. dot maps a parent to its row and a child to its slot.
 */
#include "recon/ChildIntegrator.h"

#include "recon/BSplineDot.h"
#include "recon/BSplineIndex.h"
#include "recon/FillIntegralBlock.h"

namespace PELK {

void ChildIntegrator::set(int parentDepth)
{
    depth_ = parentDepth;
    const int res = bsplineResolution(parentDepth);
    fillIntegralBlock(res, table_, [parentDepth](int d1, int d2, int o, int k) {
        return bsplineDot(d1, d2, parentDepth, o, parentDepth + 1, 2 * o + k - 3);
    });
}

double ChildIntegrator::dot(int a, int c, int d1, int d2) const
{
    const int res = bsplineResolution(depth_);
    // Maps child offsets 2a-3 .. 2a+4 to slots 0..7. For a = 5, child 7 gives slot 0 and child 14
    // gives slot 7.
    const int k = c - 2 * a + 3;
    if (a < 0 || a >= res || c < 0 || c >= 2 * res || k < 0 || k > 7) return 0;
    return table_[d1][d2][integratorRow(res, a)][k];
}

}  // namespace PELK
