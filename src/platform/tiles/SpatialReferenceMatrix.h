#pragma once
#include "platform/tiles/SpatialReference.h"

namespace PELK {

// A reference that is affine to the Earth-centred frame: `matrix` maps local coordinates to
// Earth-centred ones exactly. Identity (the Earth-centred frame itself) until initialised.
class SpatialReferenceMatrix : public SpatialReference {
public:
    SpatialReferenceMatrix() = default;
    explicit SpatialReferenceMatrix(const Matrixd& localToEarth);

    // East-north-up frame whose origin is the given Earth-centred point: x east, y north and z
    // along the WGS84 geodetic normal through that point.
    void initWithCartesian3(const osg::Vec3d& earth);

    // The east-north-up axes at a WGS84 longitude and latitude (degrees) with `origin` as origin.
    static Matrixd eastNorthUp(double longitude, double latitude, const osg::Vec3d& origin);

    bool isAffine() const override { return true; }

protected:
    void toEarth(osg::Vec3d* points, std::size_t count) const override;
    void fromEarth(osg::Vec3d* points, std::size_t count) const override;
    void derivatives(const osg::Vec3d* locals, std::size_t count, Matrixd* out) const override;
};

}  // namespace PELK
