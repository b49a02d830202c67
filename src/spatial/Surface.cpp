/*
 * Applies the float32 surface rule to triangles, meshes and clipped parts of meshes. floatSpacing
 * gives the gap between adjacent floats at a magnitude. triangleHasSurface compares a triangle's
 * height on its longest edge with that gap at its largest coordinate. hasSurface stops at the
 * first triangle that passes. SurfaceSum::add sums the area and area-weighted centres of every
 * triangle and flags surface. addSurfaceWithin cuts the mesh to a box with clipMeshToBox first.
 */
#include "spatial/Surface.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "spatial/MeshCut.h"

namespace PELK {

double floatSpacing(double value) {
    // The clamp keeps nextafter from starting at FLT_MAX, where the step would be 0. A value of
    // 1e6 lies in [2^19, 2^20), so the spacing there is 2^-4 = 0.0625.
    const float f = float(std::min(std::abs(value), double(FLT_MAX) / 2));
    return double(std::nextafter(f, FLT_MAX)) - double(f);
}

bool triangleHasSurface(const osg::Vec3d& a, const osg::Vec3d& b, const osg::Vec3d& c) {
    const osg::Vec3d ab = b - a, bc = c - b, ca = a - c;
    const double longest = std::sqrt(std::max({ab.length2(), bc.length2(), ca.length2()}));
    // twiceArea / longest is the height on the longest edge. With corners (1000,0,0), (1001,0,0)
    // and (1000.5,1e-5,0), that height is 1e-5, below the spacing of about 6.1e-5 at 1001, so
    // there is no surface.
    const double twiceArea = (ab ^ (c - a)).length();
    double largest = 0;
    for (const osg::Vec3d* p : {&a, &b, &c})
        for (int axis = 0; axis < 3; ++axis) largest = std::max(largest, std::abs((*p)[axis]));
    // `!(longest > 0)` also rejects a NaN length as well as a triangle collapsed to a point.
    if (!std::isfinite(twiceArea) || !std::isfinite(largest) || !(longest > 0)) return false;
    return twiceArea / longest > floatSpacing(largest);
}

bool liesInPlane(double coordinate, double plane) {
    return std::abs(coordinate - plane) <= floatSpacing(plane);
}

bool hasSurface(const MeshView& mesh) {
    for (size_t t = 0; t < mesh.triangleCount; ++t) {
        const MeshTriangle& i = mesh.triangles[t];
        if (trianglesInRange(&i, 1, mesh.vertexCount) &&
            triangleHasSurface(mesh.vertices[i[0]], mesh.vertices[i[1]], mesh.vertices[i[2]]))
            return true;
    }
    return false;
}

void SurfaceSum::add(const MeshView& mesh) {
    for (size_t t = 0; t < mesh.triangleCount; ++t) {
        const MeshTriangle& i = mesh.triangles[t];
        if (!trianglesInRange(&i, 1, mesh.vertexCount)) continue;
        const osg::Vec3d &a = mesh.vertices[i[0]], &b = mesh.vertices[i[1]], &c = mesh.vertices[i[2]];
        const double s = 0.5 * ((b - a) ^ (c - a)).length();
        // A triangle with a non-finite area adds neither area nor moment nor the surface flag.
        if (!std::isfinite(s)) continue;
        area += s;
        moment += (a + b + c) * (s / 3.0);
        surface = surface || triangleHasSurface(a, b, c);
    }
}

void addSurfaceWithin(const MeshView& mesh, const osg::BoundingBoxd& meshBox, const osg::BoundingBoxd& box,
                      double margin, SurfaceSum& sum, TriangleSurface* triangles) {
    MeshArrays clipped;
    // Inside adds the original mesh as it is, Clipped adds only the cut part, and Outside adds
    // nothing.
    switch (clipMeshToBox(mesh, meshBox, box, margin, clipped)) {
        case ClipResult::Inside:
            sum.add(mesh);
            if (triangles) triangles->add(mesh);
            break;
        case ClipResult::Clipped:
            sum.add(MeshView(clipped));
            if (triangles) triangles->add(MeshView(clipped));
            break;
        case ClipResult::Outside: break;
    }
}

SurfaceSum surfaceWithin(const MeshView& mesh, const osg::BoundingBoxd& meshBox, const osg::BoundingBoxd& box,
                         double margin) {
    SurfaceSum sum;
    addSurfaceWithin(mesh, meshBox, box, margin, sum);
    return sum;
}

}  // namespace PELK
