#pragma once
#include <cstdint>

#include "render/CloudPoint.h"

namespace PELK {

// The points of one thinning cell, reduced as they arrive: the running single-precision sums of
// the ten floats in input order, which is exactly the sum a mean over the stored points would
// form, so a cloud thinned view by view equals one thinned at the end, bit for bit.
struct Points {
    void add(const CloudPoint& point) {
        // The first point is taken as it is rather than added to zero, which would turn -0 into +0.
        if (count++ == 0) {
            sum = point;
            return;
        }
        sum.position += point.position;
        sum.normal += point.normal;
        sum.colour += point.colour;
    }
    // One point: that point unchanged; none: zero position and normal, white.
    CloudPoint mean() const;

    CloudPoint sum;
    uint32_t count = 0;
};

}  // namespace PELK
