#pragma once
// Filling of the integral tables shared by the same-depth and the child integrators.
#include "recon/BSplineIndex.h"

namespace PELK {

// table[d1][d2][r][k] = dot(d1, d2, o_r, k) for the nine derivative blocks, o_r the
// representative offset of row r at resolution res. Each entry costs time linear in the
// resolution, so the 63 rows are spread over the cores.
template <int Columns, class Dot>
void fillIntegralBlock(int res, double (&table)[3][3][7][Columns], Dot dot)
{
#pragma omp parallel for schedule(dynamic)
    for (int i = 0; i < 63; ++i) {
        const int d1 = i / 21, d2 = i / 7 % 3, r = i % 7;
        const int o = integratorRowOffset(res, r);
        for (int k = 0; k < Columns; ++k) table[d1][d2][r][k] = dot(d1, d2, o, k);
    }
}

}  // namespace PELK
