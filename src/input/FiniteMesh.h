#pragma once
// A vertex read as not a number or infinite has no place: no triangle may use it, and it must not
// widen a box. Readers run these on what they read before a mesh leaves them.
#include <cstddef>
#include <vector>

#include <osg/Vec3f>
#include <osg/Vec3ui>

namespace PELK {

class Mesh;

bool isFinitePoint(const osg::Vec3f& point);

// Removes the triangles with a corner at a non-finite position (or past the vertices); returns
// how many were removed. The others keep their order.
size_t dropNonFiniteTriangles(const std::vector<osg::Vec3f>& vertices, std::vector<osg::Vec3ui>& triangles);

// The same for the mesh's triangles, then the non-finite vertices themselves: the others keep their
// order with their normals, texture coordinates and colours, and the triangles are renumbered.
// A mesh whose vertices are all finite is left as it is. Returns the number of triangles removed.
size_t dropNonFiniteVertices(Mesh& mesh);

}  // namespace PELK
