#pragma once
// Small value records of the reconstruction's point data.

namespace PELK {

template <class T>
struct Point3D {
    T coords[3] = {T(0), T(0), T(0)};

    Point3D() = default;
    Point3D(T x, T y, T z) : coords{x, y, z} {}

    T& operator[](int i) { return coords[i]; }
    const T& operator[](int i) const { return coords[i]; }

    Point3D& operator+=(const Point3D& p)
    {
        for (int i = 0; i < 3; ++i) coords[i] += p.coords[i];
        return *this;
    }
    Point3D operator+(const Point3D& p) const { return Point3D(*this) += p; }
    Point3D operator-(const Point3D& p) const
    {
        return Point3D(coords[0] - p[0], coords[1] - p[1], coords[2] - p[2]);
    }
    Point3D operator*(T s) const { return Point3D(coords[0] * s, coords[1] * s, coords[2] * s); }
};

template <class T>
struct OrientedPoint3D {
    Point3D<T> p;
    Point3D<T> n;
};

// A record of the in-memory point stream: colour is red, green, blue on the scale 0..255.
struct OrientedColorPoint {
    OrientedPoint3D<float> point;
    Point3D<float> color;
};
static_assert(sizeof(OrientedPoint3D<float>) == 24, "oriented point is 24 bytes");
static_assert(sizeof(OrientedColorPoint) == 36, "oriented colour point is 36 bytes");

}  // namespace PELK
