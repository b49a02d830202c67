#pragma once
#include <memory>
#include <vector>

#include <osg/Vec3d>
#include <osg/Vec3f>

#include "platform/tiles/Matrix.h"
#include "platform/tiles/SpatialReference.h"

namespace PELK {

// Maps local coordinates of one reference to local coordinates of another. Two affine
// references compose to one matrix; any other pair goes through the Earth-centred frame point by
// point. Normals follow the inverse transpose of the mapping's Jacobian at their point, so they
// stay perpendicular to the mapped surface even where the mapping is not affine.
class SpatialTransform {
public:
    // Null when either reference is missing.
    static std::shared_ptr<SpatialTransform> create(const std::shared_ptr<SpatialReference>& from,
                                                     const std::shared_ptr<SpatialReference>& to);

    osg::Vec3d transformPoint(const osg::Vec3d& point) const;
    // `point` is the normal's position in the source reference; the result has unit length
    // (zero stays zero).
    osg::Vec3f transformNormal(const osg::Vec3d& point, const osg::Vec3f& normal) const;

    // Batched forms, in place; `points` of transformNormals are the normals' source positions,
    // one per normal.
    void transformPoints(std::vector<osg::Vec3d>& points) const;
    void transformNormals(const std::vector<osg::Vec3d>& points, std::vector<osg::Vec3f>& normals) const;

    bool isAffine() const { return affine_; }
    // The composed matrix when affine (row vectors: source local -> target local).
    const Matrixd& matrix() const { return matrix_; }

private:
    SpatialTransform(std::shared_ptr<SpatialReference> from, std::shared_ptr<SpatialReference> to);

    std::shared_ptr<SpatialReference> from_;
    std::shared_ptr<SpatialReference> to_;
    bool affine_ = false;
    Matrixd matrix_;
    Matrixd normalMatrix_;  // inverse transpose of matrix_'s 3x3 when affine
};

}  // namespace PELK
