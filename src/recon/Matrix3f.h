#pragma once
// 3x3 float matrix in column order (row r, column c at c * 3 + r): the normal matrix of a
// point transform.

namespace PELK {

struct Matrix3f {
    float m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

    float& operator()(int r, int c) { return m[c * 3 + r]; }
    float operator()(int r, int c) const { return m[c * 3 + r]; }

    Matrix3f transpose() const;
    // Cofactors over the determinant; a singular matrix gives non-finite entries.
    static Matrix3f inverse(const Matrix3f& a);
};

}  // namespace PELK
