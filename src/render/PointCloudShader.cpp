/*
 * Shading for the point renderer. vertex stores each corner's world-space normal and position and
 * returns the corner's clip-space position. sampleColor later blends the material's colour with
 * the corners' colours at a pixel's weights. The base IShader::vertex returns zero.
 */
#include "render/PointCloudShader.h"

#include <algorithm>
#include <cmath>

#include "core/Texture.h"

namespace PELK {

osg::Vec4d IShader::vertex(const osg::Vec3d&, const osg::Vec3d&, int) { return osg::Vec4d(0.0, 0.0, 0.0, 0.0); }

osg::Vec4d PointCloudShader::vertex(const osg::Vec3d& position, const osg::Vec3d& n, int k) {
    // transform3x3 leaves out the model's translation, which a direction must not pick up.
    normal[k] = Matrixd::transform3x3(n, model);
    normal[k].normalize();
    worldPos[k] = position * model;
    return osg::Vec4d(position, 1.0) * modelViewProjection;
}

osg::Vec4d PointCloudShader::sampleColor(const osg::Vec3d& b, const osg::Vec3d& bRight) const {
    osg::Vec4d colour = material ? materialColor(b, bRight) : defaultColour;
    if (vertexColors) {
        const osg::Vec3d c = osg::Vec3d(color[0]) * b.x() + osg::Vec3d(color[1]) * b.y() + osg::Vec3d(color[2]) * b.z();
        // A non-finite interpolated channel leaves the material's channel as it is; others are
        // clamped to 0..1. Alpha is never scaled by vertex colours.
        for (int k = 0; k < 3; ++k) colour[k] *= std::isfinite(c[k]) ? std::clamp(c[k], 0.0, 1.0) : 1.0;
    }
    return colour;
}

osg::Vec4d PointCloudShader::materialColor(const osg::Vec3d& b, const osg::Vec3d& bRight) const {
    osg::Vec4d colour;
    if (const Texture* texture = material->diffuseTexture.get()) {
        const float b0 = static_cast<float>(b.x()), b1 = static_cast<float>(b.y()), b2 = static_cast<float>(b.z());
        const float r0 = static_cast<float>(bRight.x()), r1 = static_cast<float>(bRight.y()),
                    r2 = static_cast<float>(bRight.z());
        const float u = b0 * uv[0].x() + b1 * uv[1].x() + b2 * uv[2].x();
        const float v = b0 * uv[0].y() + b1 * uv[1].y() + b2 * uv[2].y();
        // du and dv are the texture-space step to the next pixel, from which getColor picks the
        // level.
        const float du = std::fabs(r0 * uv[0].x() + r1 * uv[1].x() + r2 * uv[2].x() - u);
        const float dv = std::fabs(r0 * uv[0].y() + r1 * uv[1].y() + r2 * uv[2].y() - v);
        const uint32_t texel = texture->getColor(u, v, du, dv);
        // The texel is unpacked with red in the low byte and alpha in the high one.
        colour.set((texel & 0xFF) / 255.0, ((texel >> 8) & 0xFF) / 255.0, ((texel >> 16) & 0xFF) / 255.0,
                   ((texel >> 24) & 0xFF) / 255.0);
    } else {
        const osg::Vec4f& c = material->color;
        colour.set(c.r(), c.g(), c.b(), c.a());
    }
    // Opacity scales alpha for both the textured and the plain-colour case.
    colour.a() *= material->opacity;
    return colour;
}

}  // namespace PELK
