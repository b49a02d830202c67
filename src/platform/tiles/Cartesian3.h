#pragma once

namespace PELK {
namespace Cesium {

// An Earth-centred WGS84 point (metres) with its geodetic coordinates.
class Cartesian3 {
public:
    struct Degrees {
        double longitude;  // degrees east
        double latitude;   // degrees north, geodetic
        double height;     // metres above the ellipsoid
    };

    Cartesian3() = default;
    Cartesian3(double x, double y, double z) : x(x), y(y), z(z) {}

    static Cartesian3 fromDegrees(double longitude, double latitude, double height);
    Degrees toDegrees() const;

    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};

}  // namespace Cesium
}  // namespace PELK
