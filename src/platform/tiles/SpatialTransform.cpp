/*
 * Maps points and normals from one spatial reference's local coordinates to another's. The
 * constructor decides once how that happens: the two references share a frame (identity), both are
 * affine (one composed matrix plus its normal matrix), or neither case holds and every point
 * travels through the Earth-centred frame. Normals on the non-affine path are mapped with
 * Jacobians taken at the source position and at its mapped target position, so the point has to be
 * mapped before its normal can be.
 */
#include "platform/tiles/SpatialTransform.h"

#include <algorithm>

namespace PELK {

namespace {

Matrixd linearPart(const Matrixd& m) {
    Matrixd linear = m;
    linear.setTrans(0.0, 0.0, 0.0);
    return linear;
}

Matrixd transposed3x3(const Matrixd& m) {
    Matrixd t;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) t(r, c) = m(c, r);
    return t;
}

// Normals transform with the inverse transpose of the tangent map J; for J = Jfrom * Jto^-1 that
// is (Jto * Jfrom^-1)^T, which needs only one inverse.
Matrixd normalMatrix(const Matrixd& jFrom, const Matrixd& jTo) {
    return transposed3x3(linearPart(jTo) * Matrixd::inverse(linearPart(jFrom)));
}

osg::Vec3f unitNormal(const osg::Vec3f& normal, const Matrixd& n) {
    osg::Vec3d mapped = Matrixd::transform3x3(osg::Vec3d(normal), n);
    mapped.normalize();
    return osg::Vec3f(mapped);
}

}  // namespace

SpatialTransform::SpatialTransform(std::shared_ptr<SpatialReference> from, std::shared_ptr<SpatialReference> to)
    : from_(std::move(from)), to_(std::move(to)) {
    // One frame: the identity matrix maps every point onto itself, where composing a matrix with its
    // inverse would move points in the frame's planes off them by rounding.
    if (from_->sameFrameAs(*to_)) {
        affine_ = true;
        return;
    }
    affine_ = from_->isAffine() && to_->isAffine();
    if (affine_) {
        // Row vectors apply the left matrix first: source local goes to Earth through from's
        // matrix, then Earth goes to target local through the inverse of to's matrix.
        matrix_ = from_->matrix * Matrixd::inverse(to_->matrix);
        // Only the 3x3 part matters for normals, since translation does not move a direction.
        normalMatrix_ = transposed3x3(Matrixd::inverse(linearPart(matrix_)));
    }
}

std::shared_ptr<SpatialTransform> SpatialTransform::create(const std::shared_ptr<SpatialReference>& from,
                                                           const std::shared_ptr<SpatialReference>& to) {
    if (!from || !to) return nullptr;
    return std::shared_ptr<SpatialTransform>(new SpatialTransform(from, to));
}

osg::Vec3d SpatialTransform::transformPoint(const osg::Vec3d& point) const {
    if (affine_) return matrix_.preMult(point);
    // Leaves source local for the Earth-centred frame, then enters target local.
    return to_->earthToLocal(from_->localToEarth(point));
}

osg::Vec3f SpatialTransform::transformNormal(const osg::Vec3d& point, const osg::Vec3f& normal) const {
    // Affine maps have one Jacobian everywhere, so the position is not needed.
    if (affine_) return unitNormal(normal, normalMatrix_);
    const Matrixd jFrom = from_->jacobian(point);
    // The target Jacobian is taken where the point lands, not at the source position.
    const Matrixd jTo = to_->jacobian(transformPoint(point));
    return unitNormal(normal, normalMatrix(jFrom, jTo));
}

void SpatialTransform::transformPoints(std::vector<osg::Vec3d>& points) const {
    if (affine_) {
        for (osg::Vec3d& p : points) p = matrix_.preMult(p);
        return;
    }
    from_->localToEarth(points);
    to_->earthToLocal(points);
}

void SpatialTransform::transformNormals(const std::vector<osg::Vec3d>& points, std::vector<osg::Vec3f>& normals) const {
    // Only pairs with both a position and a normal are mapped; any extra normals are left as they
    // were.
    const std::size_t count = std::min(points.size(), normals.size());
    if (affine_) {
        for (std::size_t i = 0; i < count; ++i) normals[i] = unitNormal(normals[i], normalMatrix_);
        return;
    }
    // The target positions are computed in one batch on a copy, so the caller's source positions
    // stay intact for the source Jacobians.
    std::vector<osg::Vec3d> mapped(points.begin(), points.begin() + count);
    transformPoints(mapped);
    std::vector<Matrixd> jFrom, jTo;
    // Source Jacobians are taken at the first count source positions and target Jacobians at their
    // mapped positions, index for index with the normals.
    from_->jacobians(std::vector<osg::Vec3d>(points.begin(), points.begin() + count), jFrom);
    to_->jacobians(mapped, jTo);
    for (std::size_t i = 0; i < count; ++i) normals[i] = unitNormal(normals[i], normalMatrix(jFrom[i], jTo[i]));
}

}  // namespace PELK
