#pragma once
#include <cmath>

namespace PELK {
namespace Cesium {

// The linear intensity of an sRGB-encoded channel in 0..1 (the sRGB transfer function). Colours
// travel as sRGB, as the textures' texels do; glTF takes colour factors and vertex colours linear.
inline float srgbToLinear(float c) {
    const double s = c;
    return float(s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4));
}

}  // namespace Cesium
}  // namespace PELK
