/*
 * A cursor walks the array once from record 0, giving each record's position and normal as Real
 * and its three colour channels as Data; reset rewinds it. The array is only pointed to, so it
 * must outlive the stream and hold count records.
 */
#pragma once
// Oriented points with colour read from a caller's array of records.
#include <cstdint>

#include "recon/OrientedPointStream.h"

namespace PELK {

template <class Real, class Data>
class MemoryOrientedPointStreamWithData : public OrientedPointStreamWithData<Real, Data> {
public:
    MemoryOrientedPointStreamWithData(const OrientedColorPoint* points, uint64_t count)
        : points_(points), count_(count)
    {
    }

    void reset() override { current_ = 0; }
    bool nextPoint(OrientedPoint3D<Real>& p) override
    {
        // The colour goes to a discarded local so both overloads share one cursor step.
        Data scratch;
        return nextPoint(p, scratch);
    }
    bool nextPoint(OrientedPoint3D<Real>& p, Data& d) override
    {
        if (current_ >= count_) return false;
        const OrientedColorPoint& r = points_[current_++];
        for (int i = 0; i < 3; ++i) {
            p.p[i] = Real(r.point.p[i]);
            p.n[i] = Real(r.point.n[i]);
        }
        d = Data(r.color[0], r.color[1], r.color[2]);
        return true;
    }

private:
    const OrientedColorPoint* points_;
    uint64_t count_;
    uint64_t current_ = 0;
};

}  // namespace PELK
