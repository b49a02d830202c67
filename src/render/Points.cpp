/*
 * Divides the running sums by the count to give a cell's mean point; an empty cell yields a white
 * point.
 */
#include "render/Points.h"

namespace PELK {

CloudPoint Points::mean() const {
    if (count == 0) {
        CloudPoint empty;
        empty.colour.set(1.0f, 1.0f, 1.0f, 1.0f);
        return empty;
    }
    if (count == 1) return sum;
    const float n = static_cast<float>(count);
    CloudPoint mean;
    mean.position = sum.position / n;
    mean.normal = sum.normal / n;
    mean.colour = sum.colour / n;
    return mean;
}

}  // namespace PELK
