#pragma once
// Plain arrays of a mesh piece in the index frame, and a read-only view of them. The geometry
// algorithms (cutting, clipping, compaction, record coding) work on these so they can run without
// the object cache.
#include <array>
#include <cstdint>
#include <vector>

#include <osg/BoundingBox>
#include <osg/Vec2f>
#include <osg/Vec3d>
#include <osg/Vec3f>

namespace PELK {

using MeshTriangle = std::array<int32_t, 3>;

struct MeshArrays {
    std::vector<osg::Vec3d> vertices;
    std::vector<osg::Vec3f> normals;  // one per vertex, or empty
    std::vector<osg::Vec2f> uvs;      // one per vertex, or empty
    std::vector<MeshTriangle> triangles;
    std::vector<osg::Vec3f> colors;  // red, green, blue in 0..1, one per vertex, or empty
};

// Normals, texture coordinates or colours whose count differs from the vertex count are treated as absent,
// so nothing downstream reads past an array.
struct MeshView {
    const osg::Vec3d* vertices = nullptr;
    const osg::Vec3f* normals = nullptr;  // null: none
    const osg::Vec2f* uvs = nullptr;      // null: none
    const MeshTriangle* triangles = nullptr;
    const osg::Vec3f* colors = nullptr;  // null: none
    size_t vertexCount = 0;
    size_t triangleCount = 0;

    MeshView() = default;
    MeshView(const std::vector<osg::Vec3d>& v, const std::vector<osg::Vec3f>& n,
             const std::vector<osg::Vec2f>& t, const std::vector<MeshTriangle>& i)
        : vertices(v.data()),
          normals(!n.empty() && n.size() == v.size() ? n.data() : nullptr),
          uvs(!t.empty() && t.size() == v.size() ? t.data() : nullptr),
          triangles(i.data()),
          vertexCount(v.size()),
          triangleCount(i.size()) {}
    MeshView(const std::vector<osg::Vec3d>& v, const std::vector<osg::Vec3f>& n,
             const std::vector<osg::Vec2f>& t, const std::vector<MeshTriangle>& i, const std::vector<osg::Vec3f>& c)
        : MeshView(v, n, t, i) {
        colors = !c.empty() && c.size() == v.size() ? c.data() : nullptr;
    }
    explicit MeshView(const MeshArrays& m) : MeshView(m.vertices, m.normals, m.uvs, m.triangles, m.colors) {}
};

// Box of the positions; empty for no vertices.
osg::BoundingBoxd boundOf(const std::vector<osg::Vec3d>& vertices);

// Whether every index of every triangle is below the vertex count.
bool trianglesInRange(const MeshTriangle* triangles, size_t triangleCount, size_t vertexCount);

}  // namespace PELK
