/*
 * A reference whose local coordinates map to Earth-centred ones by `matrix` alone, so every
 * virtual batch call uses that matrix directly. eastNorthUp builds the rotation from a geodetic
 * longitude and latitude plus a translation row, and initWithCartesian3 first recovers those
 * angles from an Earth-centred point through Cartesian3.
 */
#include "platform/tiles/SpatialReferenceMatrix.h"

#include <cmath>

#include "platform/tiles/Cartesian3.h"

namespace PELK {

SpatialReferenceMatrix::SpatialReferenceMatrix(const Matrixd& localToEarth) { matrix = localToEarth; }

void SpatialReferenceMatrix::initWithCartesian3(const osg::Vec3d& earth) {
    const Cesium::Cartesian3::Degrees d = Cesium::Cartesian3(earth.x(), earth.y(), earth.z()).toDegrees();
    // The height from toDegrees is unused; the given point itself becomes the origin.
    matrix = eastNorthUp(d.longitude, d.latitude, earth);
}

Matrixd SpatialReferenceMatrix::eastNorthUp(double longitude, double latitude, const osg::Vec3d& origin) {
    const double lon = osg::DegreesToRadians(longitude);
    const double lat = osg::DegreesToRadians(latitude);
    const double sinLon = std::sin(lon), cosLon = std::cos(lon);
    // At longitude 0 and latitude 0 the rows are east (0,1,0), north (0,0,1) and up (1,0,0).
    const double sinLat = std::sin(lat), cosLat = std::cos(lat);
    // Rows are the images of the local axes (row-vector convention).
    return Matrixd(-sinLon, cosLon, 0.0, 0.0,
                   -sinLat * cosLon, -sinLat * sinLon, cosLat, 0.0,
                   cosLat * cosLon, cosLat * sinLon, sinLat, 0.0,
                   origin.x(), origin.y(), origin.z(), 1.0);
}

void SpatialReferenceMatrix::toEarth(osg::Vec3d* points, std::size_t count) const {
    for (std::size_t i = 0; i < count; ++i) points[i] = matrix.preMult(points[i]);
}

void SpatialReferenceMatrix::fromEarth(osg::Vec3d* points, std::size_t count) const {
    // The inverse is computed once per call, so a batch costs one inversion while single points
    // cost one each.
    const Matrixd inverse = Matrixd::inverse(matrix);
    for (std::size_t i = 0; i < count; ++i) points[i] = inverse.preMult(points[i]);
}

void SpatialReferenceMatrix::derivatives(const osg::Vec3d*, std::size_t count, Matrixd* out) const {
    Matrixd linear = matrix;
    // An affine map's derivative is its linear part at every point, so the local points are not
    // read.
    linear.setTrans(0.0, 0.0, 0.0);
    for (std::size_t i = 0; i < count; ++i) out[i] = linear;
}

}  // namespace PELK
