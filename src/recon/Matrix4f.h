#pragma once
// 4x4 float matrix in column order (row r, column c at c * 4 + r), applied to column vectors:
// the affine transform of the reconstruction's points.
#include "recon/Matrix3f.h"
#include "recon/Point3D.h"

namespace PELK {

struct Matrix4f {
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

    float& operator()(int r, int c) { return m[c * 4 + r]; }
    float operator()(int r, int c) const { return m[c * 4 + r]; }

    Matrix4f operator*(const Matrix4f& b) const;
    // Affine image of a point; row 3 is not used.
    Point3D<float> transformPoint(const Point3D<float>& p) const;
    Matrix3f upperLeft() const;

    // Adjugate over the determinant expanded along the first row; a singular matrix gives
    // non-finite entries.
    static Matrix4f inverse(const Matrix4f& a);
};

}  // namespace PELK
