/*
 * Transpose and cofactor inverse of the column-order 3x3 matrix; each result starts as an identity
 * and has all nine entries overwritten.
 */
#include "recon/Matrix3f.h"

namespace PELK {

Matrix3f Matrix3f::transpose() const
{
    Matrix3f t;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) t(r, c) = (*this)(c, r);
    return t;
}

Matrix3f Matrix3f::inverse(const Matrix3f& a)
{
    // cof(r, c) = (-1)^(r+c) * minor(r, c); cyclic indices give the sign for free.
    auto cof = [&a](int r, int c) {
        const int r1 = (r + 1) % 3, r2 = (r + 2) % 3;
        const int c1 = (c + 1) % 3, c2 = (c + 2) % 3;
        return a(r1, c1) * a(r2, c2) - a(r1, c2) * a(r2, c1);
    };
    const float det = a(0, 0) * cof(0, 0) + a(0, 1) * cof(0, 1) + a(0, 2) * cof(0, 2);
    Matrix3f inv;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) inv(r, c) = cof(c, r) / det;
    return inv;
}

}  // namespace PELK
