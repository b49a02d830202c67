/*
 * buildLinearElementCoefficients marks the rising piece on cell o-1 and the falling piece on cell
 * o. The constructor walks every function index, recovers its depth and offset, and turns the
 * per-cell weights into linear polynomials in x.
 */
#include "recon/ColorBSplineTables.h"

namespace PELK {

LinearBSplineElements buildLinearElementCoefficients(int res, int o)
{
    LinearBSplineElements e;
    // A non-positive res yields no cells.
    e.cells.resize(res > 0 ? res : 0);
    if (o - 1 >= 0 && o - 1 < res) e.cells[o - 1].coefficients[0] = 1;
    if (o >= 0 && o < res) e.cells[o].coefficients[1] = 1;
    return e;
}

ColorBSplineTables::ColorBSplineTables(int D) : depth(D)
{
    if (D < 0) return;
    // The sum over d = 0..D of 2^d + 1 is 2^(D+1) + D; D = 1, for example, gives 5.
    functions.resize((2 << D) + D);
    for (int j = 0; j < functionCount(); ++j) {
        int d = 0, o = j;
        // Example: j = 3 skips the two functions of depth 0, giving depth 1 and offset 1.
        while (o >= (1 << d) + 1) {
            o -= (1 << d) + 1;
            ++d;
        }
        const int res = 1 << d;
        const LinearBSplineElements e = buildLinearElementCoefficients(res, o);
        // Cell o - 1 + r holds piece r; t = res x - cell on it.
        for (int r = 0; r < 2; ++r) {
            const int cell = o - 1 + r;
            if (cell < 0 || cell >= res) continue;
            const int rising = e.cells[cell].coefficients[0];
            const int falling = e.cells[cell].coefficients[1];
            // rising * (res x - cell) + falling * (1 - res x + cell)
            Piece& p = functions[j].pieces[r];
            // Example: res 4, o 2, rising on cell 1 gives c0 = -1 and c1 = 4. That is 0 at x =
            // 0.25 and 1 at x = 0.5.
            p.c0 = double(-rising * cell + falling * (1 + cell)) / e.denominator;
            p.c1 = double((rising - falling) * res) / e.denominator;
        }
    }
}

}  // namespace PELK
