#pragma once
// Filling of the integral tables shared by the same-depth and the child integrators.
#include "recon/BSplineIndex.h"

namespace PELK {

// table[d1][d2][r][k] = dot(d1, d2, o_r, k) for the nine derivative blocks, o_r the
// representative offset of row r at resolution res. Sequential: a whole table of depth 10
// takes about 15 ms, less than a parallel loop's start-up costs on a busy machine.
template <int Columns, class Dot>
void fillIntegralBlock(int res, double (&table)[3][3][7][Columns], Dot dot)
{
    for (int i = 0; i < 63; ++i) {
        const int d1 = i / 21, d2 = i / 7 % 3, r = i % 7;
        const int o = integratorRowOffset(res, r);
        for (int k = 0; k < Columns; ++k) table[d1][d2][r][k] = dot(d1, d2, o, k);
    }
}

}  // namespace PELK
