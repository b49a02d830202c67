#pragma once
#include <osg/Vec2f>
#include <osg/Vec3d>
#include <osg/Vec4d>

#include "core/Material.h"
#include "platform/tiles/Matrix.h"

namespace PELK {

// A shader of the software rasteriser. Held by value: every drawing thread works on its own copy,
// so the per-corner fields are private to the triangle that thread is drawing.
class IShader {
public:
    virtual ~IShader() = default;

    // The clip position of corner k; the base has none.
    virtual osg::Vec4d vertex(const osg::Vec3d& position, const osg::Vec3d& normal, int k);
    virtual osg::Vec4d fragment() = 0;

    osg::Vec4d defaultColour{1.0, 1.0, 1.0, 1.0};  // meshes without material
    Matrixd model;                                // mesh to model space
    Matrixd modelView;
    Matrixd modelViewProjection;
    osg::Vec3d normal[3];    // model space, unit
    osg::Vec3d worldPos[3];  // model space
    osg::Vec2f uv[3];
    osg::Vec3f color[3];        // red, green, blue in 0..1, read when vertexColors is set
    bool vertexColors = false;  // the corners' colours multiply the material's
    const Material* material = nullptr;  // not owned
};

}  // namespace PELK
