#pragma once
#include "render/IShader.h"

namespace PELK {

// Shades the point renderer's pixels: the corners carry model-space positions and normals, and
// the colour comes from the material, times the corners' colours when the mesh has them.
class PointCloudShader : public IShader {
public:
    // Fills normal[k] and worldPos[k]; uv[k] and color[k] are set by the caller.
    osg::Vec4d vertex(const osg::Vec3d& position, const osg::Vec3d& normal, int k) override;
    osg::Vec4d fragment() override { return osg::Vec4d(1.0, 1.0, 1.0, 1.0); }

    // RGBA in 0..1 at the perspective-correct weights b; bRight are the weights one pixel to the
    // right, whose distance in texture space picks the texture level.
    osg::Vec4d sampleColor(const osg::Vec3d& b, const osg::Vec3d& bRight) const;

private:
    // The material's part: its texture, or its colour without one; alpha times its opacity.
    osg::Vec4d materialColor(const osg::Vec3d& b, const osg::Vec3d& bRight) const;
};

}  // namespace PELK
