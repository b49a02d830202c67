/*
 * Software rasterizer for the point renderer. trianglePixelBox bounds a projected triangle to
 * pixels. rasterizeTrianglePointCloud tests each of those pixels with barycentric weights,
 * corrects the weights for perspective and depth-tests the pixel before writing colour, position
 * and normal. packColour turns the shader's RGBA into the stored word.
 */
#include "render/RasterizeTriangle.h"

#include <algorithm>
#include <cmath>

namespace PELK {

namespace {

// (int)(v) for the rule "(int)(xmin - 1)" clamped to [lo, hi], without converting a value an
// int cannot hold.
int truncateClamped(double v, int lo, int hi) {
    // The comparisons run in double first, so a value beyond int range never reaches the cast;
    // e.g. v = 3.7 with lo 0 and hi 10 gives 3, and v = -0.5 gives 0.
    if (v <= lo) return lo;
    if (v >= hi) return hi;
    return std::max(lo, std::min(hi, static_cast<int>(v)));
}

unsigned int channelByte(double c) {
    // NaN fails both comparisons and so also gives 255; e.g. c = 0.5 gives trunc(127.5) = 127, and
    // c = 1.2 gives 306, hence 255.
    const double scaled = std::trunc(c * 255.0);
    if (!(scaled >= 0.0 && scaled <= 255.0)) return 255u;
    return static_cast<unsigned int>(scaled);
}

osg::Vec3d perspectiveCorrect(const osg::Vec3d& b, const ScreenTriangle& t) {
    // Dividing each weight by its corner's clip w and renormalising interpolates in the triangle's
    // own plane, not across the screen; e.g. b = (0.5, 0.5, 0) with w of 1 and 3 gives (0.75,
    // 0.25, 0).
    const osg::Vec3d q(b.x() / t.corner[0].w(), b.y() / t.corner[1].w(), b.z() / t.corner[2].w());
    return q / (q.x() + q.y() + q.z());
}

}  // namespace

osg::Vec3d triangleBarycentric(const osg::Vec2d& a, const osg::Vec2d& b, const osg::Vec2d& c, const osg::Vec2d& p) {
    // In the cross product, z is twice the signed screen area, and y and x are the unnormalised
    // weights of b and c.
    const osg::Vec3d u = osg::Vec3d(c.x() - a.x(), b.x() - a.x(), a.x() - p.x()) ^
                         osg::Vec3d(c.y() - a.y(), b.y() - a.y(), a.y() - p.y());
    // When |u.z| is at most 0.01, the area is below 0.005 square pixels; the negative first weight
    // then makes the caller skip every pixel.
    if (std::fabs(u.z()) > 0.01) return osg::Vec3d(1.0 - (u.x() + u.y()) / u.z(), u.y() / u.z(), u.x() / u.z());
    return osg::Vec3d(-1.0, 1.0, 1.0);
}

bool trianglePixelBox(const ScreenTriangle& t, int width, int height, PixelRect& box) {
    const double xmin = std::min({t.corner[0].x(), t.corner[1].x(), t.corner[2].x()});
    const double xmax = std::max({t.corner[0].x(), t.corner[1].x(), t.corner[2].x()});
    const double ymin = std::min({t.corner[0].y(), t.corner[1].y(), t.corner[2].y()});
    const double ymax = std::max({t.corner[0].y(), t.corner[1].y(), t.corner[2].y()});
    // A NaN in any corner coordinate carries into the sum.
    if (std::isnan(xmin + xmax + ymin + ymax)) return false;
    // (int)(xmax + 1) < 0 is xmax + 1 <= -1; W < (int)(xmin - 1) is xmin - 1 >= W + 1.
    if (xmax + 1.0 <= -1.0 || xmin - 1.0 >= width + 1.0 || ymax + 1.0 <= -1.0 || ymin - 1.0 >= height + 1.0)
        return false;
    // The first pixel may come out one past the image, which leaves the range empty.
    box.x0 = truncateClamped(xmin - 1.0, 0, width);
    // The last pixel is clamped into the image; e.g. xmax 10.6 in a 10-wide image gives 11.6,
    // clamped to 9.
    box.x1 = truncateClamped(xmax + 1.0, 0, width - 1);
    box.y0 = truncateClamped(ymin - 1.0, 0, height);
    box.y1 = truncateClamped(ymax + 1.0, 0, height - 1);
    // e.g. width 10 and xmin 11.5 give x0 = 10 against x1 at most 9, so the box is empty and the
    // result false.
    return box.x0 <= box.x1 && box.y0 <= box.y1;
}

unsigned int packColour(const osg::Vec4d& c) {
    return channelByte(c.r()) | channelByte(c.g()) << 8 | channelByte(c.b()) << 16 | channelByte(c.a()) << 24;
}

void rasterizeTrianglePointCloud(const ScreenTriangle& t, const PointCloudShader& shader, ImageBuffer& colour,
                                 DepthBuffer& depth, Vec3dBuffer* position, Vec3dBuffer* normal,
                                 const PixelRect* clip) {
    PixelRect box;
    if (!trianglePixelBox(t, colour.width, colour.height, box)) return;
    // The clip may empty the box; the loops then do nothing.
    if (clip) {
        box.x0 = std::max(box.x0, clip->x0);
        box.x1 = std::min(box.x1, clip->x1);
        box.y0 = std::max(box.y0, clip->y0);
        box.y1 = std::min(box.y1, clip->y1);
    }
    const osg::Vec2d a(t.corner[0].x(), t.corner[0].y());
    const osg::Vec2d b(t.corner[1].x(), t.corner[1].y());
    const osg::Vec2d c(t.corner[2].x(), t.corner[2].y());
    // Pixels are sampled at their integer coordinates, not at their centres.
    for (int y = box.y0; y <= box.y1; ++y) {
        for (int x = box.x0; x <= box.x1; ++x) {
            osg::Vec3d w = triangleBarycentric(a, b, c, osg::Vec2d(x, y));
            // Any negative weight means the pixel lies outside; a degenerate triangle's (-1, 1, 1)
            // ends here too.
            if (w.x() < 0.0 || w.y() < 0.0 || w.z() < 0.0) continue;
            w = perspectiveCorrect(w, t);
            // Depth is interpolated with the perspective-corrected weights.
            const double z = w.x() * t.corner[0].z() + w.y() * t.corner[1].z() + w.z() * t.corner[2].z();
            double& stored = depth(x, y);
            // A NaN z fails too. On equal depths the stored value wins, so the first triangle
            // drawn keeps ties.
            if (!(z < stored && z <= 1.0)) continue;
            // The weights one pixel to the right, corrected the same way, give the texture
            // footprint; they may lie outside the triangle.
            const osg::Vec3d right = perspectiveCorrect(triangleBarycentric(a, b, c, osg::Vec2d(x + 1, y)), t);
            stored = z;
            // A result that packs to 0 looks like an empty pixel to SoftRenderTarget, which reads
            // colour word 0 as nothing drawn.
            colour(x, y) = packColour(shader.sampleColor(w, right));
            if (position)
                (*position)(x, y) =
                    shader.worldPos[0] * w.x() + shader.worldPos[1] * w.y() + shader.worldPos[2] * w.z();
            if (normal)
                (*normal)(x, y) = shader.normal[0] * w.x() + shader.normal[1] * w.y() + shader.normal[2] * w.z();
        }
    }
}

}  // namespace PELK
