#pragma once
// The in-place arithmetic that weighted sums of points and oriented points need (sample sums,
// colour sums, field entries).
#include "recon/Point3D.h"

namespace PELK {

template <class T>
Point3D<T>& operator*=(Point3D<T>& p, T s) {
    for (int i = 0; i < 3; ++i) p[i] *= s;
    return p;
}

template <class T>
OrientedPoint3D<T>& operator+=(OrientedPoint3D<T>& a, const OrientedPoint3D<T>& b) {
    a.p += b.p;
    a.n += b.n;
    return a;
}

template <class T>
OrientedPoint3D<T>& operator*=(OrientedPoint3D<T>& a, T s) {
    a.p *= s;
    a.n *= s;
    return a;
}

template <class T>
OrientedPoint3D<T> operator*(OrientedPoint3D<T> a, T s) {
    return a *= s;
}

}  // namespace PELK
