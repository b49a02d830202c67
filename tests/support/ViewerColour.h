#pragma once
// What a glTF viewer displays: texels are sRGB as stored; colour factors and vertex colours are
// linear and reach the screen through the sRGB encoding.
#include <algorithm>
#include <cmath>

namespace vantrel_test {

// The sRGB encoding of a linear intensity, both in 0..1.
inline double srgbEncoded(double linear) {
    const double c = std::clamp(linear, 0.0, 1.0);
    return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
}

// The linear intensity of an sRGB value, both in 0..1: how a viewer reads a texel.
inline double srgbDecoded(double srgb) {
    const double c = std::clamp(srgb, 0.0, 1.0);
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// The displayed 8-bit value of a linear intensity.
inline double displayed8(double linear) { return 255.0 * srgbEncoded(linear); }

}  // namespace vantrel_test
