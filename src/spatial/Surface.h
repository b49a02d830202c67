#pragma once
// The one rule for what counts as surface. Positions are single precision where they are read
// (model files) and where they are written (tiles): a triangle narrower than the float32 spacing
// at its coordinates is a rounding sliver, such as the strip between a surface meant for a face
// plane and the plane itself, and rounding can fold it flat. Such a triangle has no surface. Every
// decision whether a mesh, or its part within a cube, has surface takes this rule; areas are
// summed over all triangles.
#include <osg/BoundingBox>
#include <osg/Vec3d>

#include "spatial/MeshArrays.h"
#include "spatial/SurfaceFit.h"

namespace PELK {

// The spacing of float32 values at `value` (at the largest finite float for larger values).
double floatSpacing(double value);

// Whether the triangle has surface: its height on its longest edge exceeds the float32 spacing at
// its largest coordinate. A triangle with a coordinate that is not finite has none.
bool triangleHasSurface(const osg::Vec3d& a, const osg::Vec3d& b, const osg::Vec3d& c);

// Whether a coordinate lies in the plane at `plane` within the rounding of single precision there:
// a surface meant for the plane and read as float32 lies within it. What a node's pieces hold in
// a face plane of its cube is judged by this rule.
bool liesInPlane(double coordinate, double plane);

// Whether a triangle of the mesh has surface; triangles with an index outside the vertices are
// not looked at.
bool hasSurface(const MeshView& mesh);

// What a mesh, or its part within a box, holds: its area (triangles whose area is not finite count
// none), the area-weighted sum of its triangle centres, and whether a triangle has surface.
struct SurfaceSum {
    double area = 0;
    osg::Vec3d moment;
    bool surface = false;

    osg::Vec3d centre() const { return area > 0 ? moment / area : osg::Vec3d(); }
    void add(const MeshView& mesh);
    SurfaceSum& operator+=(const SurfaceSum& other) {
        area += other.area;
        moment += other.moment;
        surface = surface || other.surface;
        return *this;
    }
};

// Adds the part of a mesh within `box` enlarged by `margin` times its half extent, cut as the node
// methods cut their pieces to their cubes (clipMeshToBox, with its face rule), and appends its
// triangles to `triangles` when given. `meshBox` is the mesh's box.
void addSurfaceWithin(const MeshView& mesh, const osg::BoundingBoxd& meshBox, const osg::BoundingBoxd& box,
                      double margin, SurfaceSum& sum, TriangleSurface* triangles = nullptr);
SurfaceSum surfaceWithin(const MeshView& mesh, const osg::BoundingBoxd& meshBox, const osg::BoundingBoxd& box,
                         double margin = 0.0);

}  // namespace PELK
