#include "platform/tiles/Cartesian3.h"

#include <cmath>

namespace PELK {
namespace Cesium {

namespace {
constexpr double kRadius = 6378137.0;  // WGS84 semi-major axis
constexpr double kFlattening = 1.0 / 298.257223563;
constexpr double kE2 = kFlattening * (2.0 - kFlattening);
constexpr double kPi = 3.14159265358979323846;
constexpr double kToRadians = kPi / 180.0;

double primeVerticalRadius(double sinLat) { return kRadius / std::sqrt(1.0 - kE2 * sinLat * sinLat); }
}  // namespace

Cartesian3 Cartesian3::fromDegrees(double longitude, double latitude, double height) {
    const double lon = longitude * kToRadians;
    const double lat = latitude * kToRadians;
    const double sinLat = std::sin(lat);
    const double n = primeVerticalRadius(sinLat);
    const double r = (n + height) * std::cos(lat);
    return Cartesian3(r * std::cos(lon), r * std::sin(lon), (n * (1.0 - kE2) + height) * sinLat);
}

Cartesian3::Degrees Cartesian3::toDegrees() const {
    const double p = std::hypot(x, y);
    if (p == 0.0 && z == 0.0) {
        return {0.0, 0.0, -kRadius};
    }
    // Fixed-point iteration on the geodetic latitude; converges to double precision in a few steps
    // for any point not deep inside the Earth, poles included.
    double lat = std::atan2(z, p * (1.0 - kE2));
    double n = primeVerticalRadius(std::sin(lat));
    for (int i = 0; i < 30; ++i) {
        const double next = std::atan2(z + kE2 * n * std::sin(lat), p);
        n = primeVerticalRadius(std::sin(next));
        const bool converged = std::fabs(next - lat) < 1e-15;
        lat = next;
        if (converged) break;
    }
    // Stable at every latitude, unlike p / cos(lat) - n near the poles.
    const double height = p * std::cos(lat) + z * std::sin(lat) - kRadius * kRadius / n;
    return {std::atan2(y, x) / kToRadians, lat / kToRadians, height};
}

}  // namespace Cesium
}  // namespace PELK
