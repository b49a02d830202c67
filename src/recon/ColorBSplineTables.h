#pragma once
// Degree-1 (hat) basis of the colour field: one function per grid point of every depth.
#include <vector>

namespace PELK {

// The hat of grid point o at resolution res in per-cell form: cell o - 1 carries the rising
// piece t, cell o the falling piece 1 - t; cells outside [0, res) are dropped.
struct LinearBSplineElements {
    struct Cell {
        int coefficients[2] = {0, 0};  // multipliers of t and of 1 - t
    };
    std::vector<Cell> cells;  // one per cell of the resolution
    int denominator = 1;
};

LinearBSplineElements buildLinearElementCoefficients(int res, int o);

// Index of the colour function of local depth d and grid offset o along one axis; depth d
// holds 2^d + 1 functions after those of the coarser depths.
inline int colorFunctionIndex(int d, int o) { return d == 0 ? o : o + (1 << d) + d - 1; }

// First index of depth d and one past its last.
inline int colorFunctionBegin(int d) { return d == 0 ? 0 : (1 << d) + d - 1; }
inline int colorFunctionEnd(int d) { return (2 << d) + d; }

// Polynomial pieces of every colour function up to depth D, in the unit-cube coordinate:
// piece 0 rises on the cell left of the grid point, piece 1 falls on the cell right of it.
struct ColorBSplineTables {
    struct Piece {
        double c0 = 0, c1 = 0;
        double operator()(double x) const { return c0 + c1 * x; }
    };
    struct Function {
        Piece pieces[2];
    };

    int depth = -1;
    std::vector<Function> functions;  // functionCount = 2^(D+1) + D entries

    explicit ColorBSplineTables(int D);
    int functionCount() const { return int(functions.size()); }
};

}  // namespace PELK
