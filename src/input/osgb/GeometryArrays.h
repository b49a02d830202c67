#pragma once
// Reading OpenSceneGraph geometry arrays and primitive sets by their real type and size. A file's
// arrays are whatever its writer chose; nothing here reads past an array's end or trusts an index.
#include <cstddef>
#include <vector>

#include <osg/Array>
#include <osg/PrimitiveSet>
#include <osg/Vec2f>
#include <osg/Vec3d>
#include <osg/Vec3f>
#include <osg/Vec3ui>
#include <osg/Vec4f>

namespace PELK {

// Positions from a Vec3Array or Vec3dArray, as doubles so that a transform applies before they are
// narrowed; false for any other array.
bool readPositions(const osg::Array* array, std::vector<osg::Vec3d>& out);

// One normal per vertex from a Vec3Array or Vec3dArray: bound per vertex with at least
// vertexCount elements (the first vertexCount are taken), or bound overall (the first one for every
// vertex). False for other types, bindings or too short arrays.
bool readNormals(const osg::Array* array, size_t vertexCount, std::vector<osg::Vec3f>& out);

// One (u, v) per vertex from the first two components of a Vec2, Vec3 or Vec4 array of floats or
// doubles with at least vertexCount elements; false otherwise.
bool readTexCoords(const osg::Array* array, size_t vertexCount, std::vector<osg::Vec2f>& out);

// Colours (red, green, blue, alpha in 0..1) from a Vec3 or Vec4 array of floats or of unsigned
// bytes: bound overall, the first element alone; bound per vertex with at least vertexCount
// elements, the first vertexCount. False for other types, bindings or too short arrays.
bool readColors(const osg::Array* array, size_t vertexCount, std::vector<osg::Vec4f>& out);

struct TriangleReadResult {
    enum Status { Ok, NotTriangles, UnsupportedSet };
    Status status = Ok;
    size_t dropped = 0;  // triangles left out because an index was not below vertexCount
};

// Appends the triangles of a GL_TRIANGLES or GL_TRIANGLE_STRIP primitive set (DrawArrays,
// DrawArrayLengths or DrawElements of any index size). A list takes indices three at a time and
// ignores a remainder; a strip gives n - 2 triangles, every odd one with its last two corners
// swapped so that the whole strip faces one way. Triangles with repeated indices are kept.
TriangleReadResult readTriangles(const osg::PrimitiveSet& set, size_t vertexCount, std::vector<osg::Vec3ui>& out);

}  // namespace PELK
