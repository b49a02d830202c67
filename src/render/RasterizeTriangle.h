#pragma once
#include <osg/Vec2d>
#include <osg/Vec3d>
#include <osg/Vec4d>

#include "render/Buffer.h"
#include "render/PointCloudShader.h"

namespace PELK {

// A projected triangle: per corner x, y in pixels, z the normalised depth, w the clip-space w.
struct ScreenTriangle {
    osg::Vec4d corner[3];
};

// An inclusive range of pixels.
struct PixelRect {
    int x0, y0, x1, y1;
};

// Barycentric weights of p in the triangle a, b, c; (-1, 1, 1) for a triangle without area.
osg::Vec3d triangleBarycentric(const osg::Vec2d& a, const osg::Vec2d& b, const osg::Vec2d& c, const osg::Vec2d& p);

// The pixels the triangle's box reaches (one pixel beyond it on each side) inside a width x
// height image; false when it reaches none or a corner is not a number.
bool trianglePixelBox(const ScreenTriangle& triangle, int width, int height, PixelRect& box);

// Writes the pixels the triangle covers that are nearer than the stored depth and not beyond 1:
// depth, the shader's colour, and the interpolated position and normal (either may be null).
// With clip, only pixels inside it are touched; drawing a mesh tile by tile uses that to give
// every pixel to one thread.
void rasterizeTrianglePointCloud(const ScreenTriangle& triangle, const PointCloudShader& shader, ImageBuffer& colour,
                                 DepthBuffer& depth, Vec3dBuffer* position, Vec3dBuffer* normal,
                                 const PixelRect* clip = nullptr);

// RGBA in 0..1 to a word with red in the low byte; a channel is truncated toward zero and one
// outside 0..255 after truncation becomes 255.
unsigned int packColour(const osg::Vec4d& colour);

}  // namespace PELK
