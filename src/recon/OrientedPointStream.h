#pragma once
// Streams of oriented points, with and without one data value per point. Streams own neither
// the memory they read nor the streams they wrap.
#include <cmath>

#include "recon/Point3D.h"

namespace PELK {

template <class Real>
class OrientedPointStream {
public:
    virtual ~OrientedPointStream() = default;
    // The next read starts again at the first point.
    virtual void reset() = 0;
    // False at the end; the point is then not meaningful.
    virtual bool nextPoint(OrientedPoint3D<Real>& p) = 0;
    virtual int nextPoints(OrientedPoint3D<Real>* p, int count)
    {
        int read = 0;
        while (read < count && nextPoint(p[read])) ++read;
        return read;
    }

    // Corners of the box of the stream's finite positions, then reset. A point with a non-finite
    // coordinate would poison the box, so it is left out; false (corners untouched) when no
    // finite point was read.
    static bool boundingBox(OrientedPointStream& stream, Point3D<Real>& min, Point3D<Real>& max);
};

template <class Real, class Data>
class OrientedPointStreamWithData : public OrientedPointStream<Real> {
public:
    using OrientedPointStream<Real>::nextPoint;
    using OrientedPointStream<Real>::nextPoints;
    virtual bool nextPoint(OrientedPoint3D<Real>& p, Data& d) = 0;
    virtual int nextPoints(OrientedPoint3D<Real>* p, Data* d, int count)
    {
        int read = 0;
        while (read < count && nextPoint(p[read], d[read])) ++read;
        return read;
    }
};

template <class Real>
bool isFinitePoint(const Point3D<Real>& p)
{
    return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

template <class Real>
bool OrientedPointStream<Real>::boundingBox(OrientedPointStream& stream, Point3D<Real>& min,
                                            Point3D<Real>& max)
{
    bool found = false;
    OrientedPoint3D<Real> p;
    while (stream.nextPoint(p)) {
        if (!isFinitePoint(p.p)) continue;
        if (!found) {
            min = max = p.p;
            found = true;
            continue;
        }
        for (int i = 0; i < 3; ++i) {
            if (p.p[i] < min[i]) min[i] = p.p[i];
            if (p.p[i] > max[i]) max[i] = p.p[i];
        }
    }
    stream.reset();
    return found;
}

}  // namespace PELK
