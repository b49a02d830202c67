/*
 * Product, point transform, upper-left block and inverse of the column-order 4x4 matrix, all
 * through (row, column) access so the storage order stays inside operator().
 */
#include "recon/Matrix4f.h"

namespace PELK {

Matrix4f Matrix4f::operator*(const Matrix4f& b) const
{
    Matrix4f p;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            float s = 0;
            // Row r of this times column c of b, so this * b applies b first to a column vector.
            for (int k = 0; k < 4; ++k) s += (*this)(r, k) * b(k, c);
            p(r, c) = s;
        }
    return p;
}

Point3D<float> Matrix4f::transformPoint(const Point3D<float>& p) const
{
    Point3D<float> q;
    for (int r = 0; r < 3; ++r)
        q[r] = (*this)(r, 0) * p[0] + (*this)(r, 1) * p[1] + (*this)(r, 2) * p[2] + (*this)(r, 3);
    return q;
}

Matrix3f Matrix4f::upperLeft() const
{
    Matrix3f a;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) a(r, c) = (*this)(r, c);
    return a;
}

namespace {

// Determinant of the 3x3 block left when row r and column c are removed.
float minor3(const Matrix4f& a, int r, int c)
{
    int rows[3], cols[3];
    for (int i = 0, k = 0; i < 4; ++i)
        if (i != r) rows[k++] = i;
    for (int i = 0, k = 0; i < 4; ++i)
        if (i != c) cols[k++] = i;
    auto e = [&](int i, int j) { return a(rows[i], cols[j]); };
    return e(0, 0) * (e(1, 1) * e(2, 2) - e(1, 2) * e(2, 1)) -
           e(0, 1) * (e(1, 0) * e(2, 2) - e(1, 2) * e(2, 0)) +
           e(0, 2) * (e(1, 0) * e(2, 1) - e(1, 1) * e(2, 0));
}

}  // namespace

Matrix4f Matrix4f::inverse(const Matrix4f& a)
{
    float det = 0;
    // Signs alternate along row 0 as +, -, +, -.
    for (int c = 0; c < 4; ++c) det += ((c & 1) ? -1.0f : 1.0f) * a(0, c) * minor3(a, 0, c);
    Matrix4f inv;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            inv(r, c) = (((r + c) & 1) ? -1.0f : 1.0f) * minor3(a, c, r) / det;
    return inv;
}

}  // namespace PELK
