/*
 * Builds the weights by which a parent B-spline coefficient spreads to child coefficients at the
 * next depth. Interior parents give the binomial weights {1, 3, 3, 1}/4 over children 2p-1 to
 * 2p+2. Indices outside the range are reflected back with a sign flip, and a reflected child that
 * falls inside the four slots adds to it.
 */
#include "recon/UpSampleTable.h"

#include "recon/BSplineIndex.h"

namespace PELK {

namespace {

int positiveModulo(int a, int m)
{
    return ((a % m) + m) % m;
}

}  // namespace

std::array<int, 4> upSampleCoefficients(int parentDepth, int parent)
{
    static const int kWeights[4] = {1, 3, 3, 1};
    const int res = bsplineResolution(parentDepth), childRes = 2 * res;
    std::array<int, 4> out = {0, 0, 0, 0};
    int parentSign = 1;
    // Reflection with period 2*res: an index mirrored past res maps to 2*res-1-index and flips the
    // sign.
    parent = positiveModulo(parent, 2 * res);
    if (parent >= res) {
        parent = 2 * res - 1 - parent;
        parentSign = -1;
    }
    const int first = 2 * parent - 1;
    for (int i = 0; i < 4; ++i) {
        int child = positiveModulo(first + i, 2 * childRes), sign = 1;
        if (child >= childRes) {
            child = 2 * childRes - 1 - child;
            sign = -1;
        }
        const int slot = child - first;
        // For parent 0, first is -1: child -1 reflects to 0 with sign -1 and adds -1 to slot 1,
        // giving {0, 2, 3, 1}, which is {0, 0.5, 0.75, 0.25} after scaling.
        if (slot >= 0 && slot < 4) out[slot] += kWeights[i] * sign * parentSign;
    }
    return out;
}

void UpSampleTable::set(int parentDepth)
{
    depth_ = parentDepth;
    for (int r = 0; r < 3; ++r) {
        const std::array<int, 4> c =
            upSampleCoefficients(parentDepth, evaluatorOffset(parentDepth, r));
        // Each of the three rows is computed at the parent index evaluatorOffset gives for that
        // row.
        for (int i = 0; i < 4; ++i) values_[r][i] = c[i] / 4.0;
    }
}

double UpSampleTable::weight(int parent, int child) const
{
    const int res = bsplineResolution(depth_);
    // Same slot as upSampleCoefficients, with first = 2*parent - 1; out-of-range pairs weigh 0.
    const int slot = child - 2 * parent + 1;
    if (parent < 0 || parent >= res || child < 0 || child >= 2 * res || slot < 0 || slot > 3)
        return 0;
    return values_[evaluatorRow(depth_, parent)][slot];
}

}  // namespace PELK
