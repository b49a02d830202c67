#pragma once
// Polynomial pieces of every basis function up to a depth, for evaluation at points.
#include <array>
#include <vector>

namespace PELK {

// c0 + c1 x + c2 x^2 in the unit-interval coordinate x.
struct BSplinePolynomial {
    double c[3] = {0, 0, 0};
    double operator()(double x) const { return c[0] + (c[1] + c[2] * x) * x; }
    BSplinePolynomial derivative() const { return {{c[1], 2 * c[2], 0}}; }
};

// Piece r of function (d, o) lives on cell o - 1 + r; zero where that cell is outside.
using BSplinePieces = std::array<BSplinePolynomial, 3>;

BSplinePieces bsplinePieces(int depth, int offset);

// Value (derivative false) or first derivative of function (d, o) at x; 0 outside [0, 1] or for
// an offset outside the depth. x = 1 falls in the last cell.
double bsplineValue(int depth, int offset, double x, bool derivative);

class BSplineTables {
public:
    // Every function of depths 0..maxDepth, at index 2^d - 1 + o.
    explicit BSplineTables(int maxDepth);
    int functionCount() const { return int(pieces_.size()); }
    const BSplinePieces& pieces(int function) const { return pieces_[function]; }
    const BSplinePieces& derivatives(int function) const { return derivatives_[function]; }

private:
    std::vector<BSplinePieces> pieces_;
    std::vector<BSplinePieces> derivatives_;
};

}  // namespace PELK
