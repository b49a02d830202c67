#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <osg/Vec3d>

#include "platform/tiles/Matrix.h"

namespace PELK {

// A coordinate reference of model data, tied to the Earth-centred WGS84 frame (EPSG:4978).
// Local coordinates are the reference's own coordinates minus its origin.
//
// Accepted texts: "EPSG:n" (projected, geographic or geocentric), "ENU:lat,lon" (east-north-up
// frame at that WGS84 point, height 0), WKT and PROJ strings. Geographic axes are longitude,
// latitude in degrees and ellipsoidal height in metres; a 2D projected or geographic reference
// takes z as ellipsoidal height.
//
// The transforms may be called from several threads: PROJ-backed references serialise their
// calls. Changing `matrix` while others read it is not safe.
class SpatialReference {
public:
    // Null (after an ERROR line) when the text is not a usable reference (the line names the
    // accepted texts) or the origin is not three comma-separated numbers; an empty origin counts
    // as "0,0,0".
    static std::shared_ptr<SpatialReference> create(const std::string& srs, const std::string& origin);

    // Why an "ENU:lat,lon" text of two numbers is refused: its latitude outside -90..90 or its
    // longitude outside -360..360, named with the number as written, and, when the two swapped
    // would be in range, that they look swapped. Empty for any other text and for a point in range.
    static std::string enuRangeProblem(const std::string& srs);

    // Why an "ENU:lat,lon" text is refused when a number of it is not decimal ("0x30", "inf"):
    // "latitude 0x30 not a decimal number". Empty for any other text.
    static std::string enuNumberProblem(const std::string& srs);

    // The accepted reference texts, as messages name them.
    static const char kAcceptedTexts[];

    // An origin text: three comma-separated finite decimal numbers, or blank for (0, 0, 0).
    static bool parseOrigin(const std::string& origin, osg::Vec3d& offset);

    virtual ~SpatialReference() = default;

    // Reference-local coordinates to Earth-centred coordinates, applied to row vectors. Exact when
    // the reference is affine to the Earth-centred frame (ENU, geocentric); otherwise the tangent
    // approximation at the origin, and point transforms must go through localToEarth.
    Matrixd matrix;

    virtual bool isAffine() const = 0;

    // Whether both were made by create from the same text and origin: one frame, so the transform
    // between them is the identity, exactly.
    bool sameFrameAs(const SpatialReference& other) const {
        return this == &other || (!definition_.empty() && definition_ == other.definition_ && origin_ == other.origin_);
    }

    osg::Vec3d localToEarth(const osg::Vec3d& local) const;
    osg::Vec3d earthToLocal(const osg::Vec3d& earth) const;
    // In place, one batch: cheaper than point by point for PROJ-backed references.
    void localToEarth(std::vector<osg::Vec3d>& points) const;
    void earthToLocal(std::vector<osg::Vec3d>& points) const;

    // Derivative of localToEarth at a local point as a 3x3 in the upper-left of a Matrixd: row i is
    // the Earth-centred change per unit along local axis i (a tangent row vector v maps to v*J).
    Matrixd jacobian(const osg::Vec3d& local) const;
    void jacobians(const std::vector<osg::Vec3d>& locals, std::vector<Matrixd>& out) const;

protected:
    virtual void toEarth(osg::Vec3d* points, std::size_t count) const = 0;
    virtual void fromEarth(osg::Vec3d* points, std::size_t count) const = 0;
    virtual void derivatives(const osg::Vec3d* locals, std::size_t count, Matrixd* out) const = 0;

private:
    static std::shared_ptr<SpatialReference> createFrom(const std::string& text, const osg::Vec3d& offset,
                                                        const std::string& srs);

    std::string definition_;  // the trimmed text create was given; empty when made otherwise
    osg::Vec3d origin_;
};

}  // namespace PELK
