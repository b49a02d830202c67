#pragma once
// The surface a node's pieces hold in the face planes of its cube, and rebuilt surfaces put into
// those planes where the pieces have surface there. A surface lying in a face plane comes out of a
// reconstruction a little on either side of it: the clip would keep the parts on one side and cut
// holes where the others lie, and the cube beside it would keep those. Put back where the pieces
// lie, the clip's face rule gives it to the cube that holds the pieces, whole. Surfaces beside a
// face plane, and parts of a plane where the pieces have no surface, are left as they are.
#include <array>
#include <vector>

#include <osg/BoundingBox>
#include <osg/Vec3d>

#include "spatial/MeshArrays.h"
#include "spatial/SurfaceFit.h"

namespace PELK {

class FacePlaneSurface {
public:
    FacePlaneSurface() = default;
    explicit FacePlaneSurface(const osg::BoundingBoxd& cube) : cube_(cube) {}

    // Adds the piece's triangles whose corners all lie in the plane of a face of the cube
    // (liesInPlane), at their exact positions.
    void add(const MeshView& piece);
    bool empty() const;

    // Puts rebuilt triangles into the face planes the pieces have surface in: a triangle facing
    // along the plane's axis, whose corners lie within `reach` of the pieces' surface in it, has
    // those corners moved onto the coordinate the pieces lie at (the pieces' own vertices,
    // `exact`, stay where they are). Corners beyond the cube are judged at the nearest point of
    // its face. Triangles with an index outside the vertices are not looked at.
    void putInto(std::vector<osg::Vec3d>& vertices, const std::vector<MeshTriangle>& triangles,
                 const std::vector<bool>& exact, double reach) const;

private:
    osg::BoundingBoxd cube_;
    // Per face, in the cut's order (-x, +x, -y, +y, -z, +z): the pieces' triangles in its plane.
    std::array<TriangleSurface, 6> faces_;
};

}  // namespace PELK
