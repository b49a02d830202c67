#pragma once
// Points and oriented points of the reconstruction. The point streams share these records; this
// header holds only what the octree needs of them.
#include <cmath>

namespace PELK {

template <class Real>
struct Point3D {
    Real coords[3] = {0, 0, 0};

    Point3D() = default;
    Point3D(Real x, Real y, Real z) : coords{x, y, z} {}

    Real& operator[](int i) { return coords[i]; }
    const Real& operator[](int i) const { return coords[i]; }

    Point3D& operator+=(const Point3D& q) {
        for (int i = 0; i < 3; ++i) coords[i] += q.coords[i];
        return *this;
    }
    Point3D& operator-=(const Point3D& q) {
        for (int i = 0; i < 3; ++i) coords[i] -= q.coords[i];
        return *this;
    }
    Point3D& operator*=(Real s) {
        for (int i = 0; i < 3; ++i) coords[i] *= s;
        return *this;
    }
    friend Point3D operator+(Point3D a, const Point3D& b) { return a += b; }
    friend Point3D operator-(Point3D a, const Point3D& b) { return a -= b; }
    friend Point3D operator*(Point3D a, Real s) { return a *= s; }
};

// A position followed by its normal.
template <class Real>
struct OrientedPoint3D {
    Point3D<Real> p;
    Point3D<Real> n;

    OrientedPoint3D() = default;
    OrientedPoint3D(const Point3D<Real>& position, const Point3D<Real>& normal) : p(position), n(normal) {}

    OrientedPoint3D& operator+=(const OrientedPoint3D& q) {
        p += q.p;
        n += q.n;
        return *this;
    }
    OrientedPoint3D& operator*=(Real s) {
        p *= s;
        n *= s;
        return *this;
    }
    friend OrientedPoint3D operator+(OrientedPoint3D a, const OrientedPoint3D& b) { return a += b; }
    friend OrientedPoint3D operator*(OrientedPoint3D a, Real s) { return a *= s; }
};

}  // namespace PELK
