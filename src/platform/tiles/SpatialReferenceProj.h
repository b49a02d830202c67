#pragma once
#include <memory>
#include <string>

#include "platform/tiles/SpatialReference.h"

namespace PELK {

// A projected, geographic or compound reference: every point goes through PROJ to and from the
// Earth-centred WGS84 frame. `matrix` holds the tangent approximation at the origin only.
class SpatialReferenceProj : public SpatialReference {
public:
    // Null when PROJ does not take the text as a reference tied to the Earth. A geocentric
    // reference is affine and comes back as a SpatialReferenceMatrix.
    static std::shared_ptr<SpatialReference> create(const std::string& definition, const osg::Vec3d& origin);

    ~SpatialReferenceProj() override;
    SpatialReferenceProj(const SpatialReferenceProj&) = delete;
    SpatialReferenceProj& operator=(const SpatialReferenceProj&) = delete;

    bool isAffine() const override { return false; }

protected:
    void toEarth(osg::Vec3d* points, std::size_t count) const override;
    void fromEarth(osg::Vec3d* points, std::size_t count) const override;
    void derivatives(const osg::Vec3d* locals, std::size_t count, Matrixd* out) const override;

private:
    struct Impl;
    SpatialReferenceProj(std::unique_ptr<Impl> impl, const osg::Vec3d& origin, double step);

    std::unique_ptr<Impl> impl_;
    osg::Vec3d origin_;
    double step_;  // finite-difference step in local units
};

}  // namespace PELK
