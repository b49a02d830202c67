/*
 * Wraps an oriented-point stream so that every point it yields is moved by a fixed 4x4 transform.
 * The position goes through the full affine matrix, and the normal through the inverse transpose
 * of the upper-left 3x3 block, computed once in the constructor. Both stream forms forward reset
 * to the wrapped stream and share OrientedPointTransform, so plain and data-carrying streams
 * transform alike.
 */
#pragma once
// Streams that apply a 4x4 transform on the fly: positions as affine points, normals through
// the inverse transpose of the upper-left block (not normalised). The plain and the data form
// share the transform.
#include "recon/Matrix4f.h"
#include "recon/OrientedPointStream.h"

namespace PELK {

class OrientedPointTransform {
public:
    explicit OrientedPointTransform(const Matrix4f& m)
        : transform_(m), normalMatrix_(Matrix3f::inverse(m.upperLeft().transpose()))
    {
    }

    template <class Real>
    void apply(OrientedPoint3D<Real>& p) const
    {
        // The position is converted to float for Matrix4f, so a double stream loses precision
        // here.
        Point3D<float> q(float(p.p[0]), float(p.p[1]), float(p.p[2]));
        q = transform_.transformPoint(q);
        // The normal goes into a separate vector because every output row reads all three original
        // components.
        Point3D<Real> n;
        for (int r = 0; r < 3; ++r)
            n[r] = Real(normalMatrix_(r, 0) * p.n[0] + normalMatrix_(r, 1) * p.n[1] +
                        normalMatrix_(r, 2) * p.n[2]);
        for (int i = 0; i < 3; ++i) p.p[i] = Real(q[i]);
        p.n = n;
    }

private:
    Matrix4f transform_;
    Matrix3f normalMatrix_;
};

template <class Real>
class TransformedOrientedPointStream : public OrientedPointStream<Real> {
public:
    TransformedOrientedPointStream(const Matrix4f& m, OrientedPointStream<Real>& inner)
        : transform_(m), inner_(inner)
    {
    }

    void reset() override { inner_.reset(); }
    bool nextPoint(OrientedPoint3D<Real>& p) override
    {
        const bool ok = inner_.nextPoint(p);
        transform_.apply(p);
        return ok;
    }

private:
    OrientedPointTransform transform_;
    OrientedPointStream<Real>& inner_;
};

template <class Real, class Data>
class TransformedOrientedPointStreamWithData : public OrientedPointStreamWithData<Real, Data> {
public:
    TransformedOrientedPointStreamWithData(const Matrix4f& m,
                                           OrientedPointStreamWithData<Real, Data>& inner)
        : transform_(m), inner_(inner)
    {
    }

    void reset() override { inner_.reset(); }
    bool nextPoint(OrientedPoint3D<Real>& p) override
    {
        // The data read is discarded; only the point is returned.
        Data scratch;
        return nextPoint(p, scratch);
    }
    bool nextPoint(OrientedPoint3D<Real>& p, Data& d) override
    {
        const bool ok = inner_.nextPoint(p, d);
        transform_.apply(p);
        return ok;
    }

private:
    OrientedPointTransform transform_;
    OrientedPointStreamWithData<Real, Data>& inner_;
};

}  // namespace PELK
