#pragma once
#include <cmath>

#include "platform/tiles/Matrix.h"

namespace PELK {
namespace Cesium {

// Inverts an affine frame; false for non-finite or singular ones (osg's own inversion does not
// always notice a zero scale).
inline bool invertFrame(const Matrixd& m, Matrixd& inverse) {
    for (int i = 0; i < 16; ++i)
        if (!std::isfinite(m.ptr()[i])) return false;
    const double det = m(0, 0) * (m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1)) -
                       m(0, 1) * (m(1, 0) * m(2, 2) - m(1, 2) * m(2, 0)) +
                       m(0, 2) * (m(1, 0) * m(2, 1) - m(1, 1) * m(2, 0));
    if (!std::isfinite(det) || det == 0.0 || !inverse.invert(m)) return false;
    for (int i = 0; i < 16; ++i)
        if (!std::isfinite(inverse.ptr()[i])) return false;
    return true;
}

}  // namespace Cesium
}  // namespace PELK
