#include "render/Points.h"

namespace PELK {

void Points::add(const CloudPoint& point) {
    // The first point is taken as it is rather than added to zero, which would turn -0 into +0.
    if (count++ == 0) {
        sum = point;
        return;
    }
    sum.position += point.position;
    sum.normal += point.normal;
    sum.colour += point.colour;
}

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
