#pragma once
#include <memory>
#include <string>
#include <vector>

#include <osg/BoundingBox>
#include <osg/Vec2f>
#include <osg/Vec3f>
#include <osg/Vec3ui>

#include "core/Material.h"

namespace PELK {

// Triangle mesh in single precision. normals, uvs and colors hold one entry per vertex or none;
// every operation checks that before reading them.
class Mesh {
public:
    virtual ~Mesh() = default;

    // One unit normal per triangle (zero for a degenerate one); nothing when already filled.
    void computeFaceNormals();
    // Gives every triangle its own three vertices, with the face normal as their normal.
    void unshareVertices();
    // bound = the box of vertices (empty without vertices).
    void computeBound();
    // Drops triangles with repeated indices, out-of-range indices or coincident corners; one
    // WARNING with their count and `owner` (e.g. "node:ID") when there were any.
    void removeInvalidTriangles(const std::string& owner = std::string());

    osg::BoundingBoxd bound;
    std::vector<osg::Vec3f> vertices;
    std::vector<osg::Vec3f> normals;
    std::vector<osg::Vec2f> uvs;
    std::vector<osg::Vec3f> colors;  // red, green, blue in 0..1
    std::vector<osg::Vec3f> faceNormals;
    std::vector<osg::Vec3ui> triangles;
    std::shared_ptr<Material> material;
};

}  // namespace PELK
