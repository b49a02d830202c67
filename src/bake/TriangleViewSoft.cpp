/*
 * Draws the same straight-on orthographic view as the GL path entirely on the CPU, into a square
 * colour image with a per-pixel depth buffer. renderTriangleViewSoft builds a frame centred on the
 * triangle, sizes the image from the edge P0P1, and walks either the node tree or the source
 * index's culled ranges. drawMeshSoft transforms each triangle's corners, rasterizeTriangleSoft
 * finds the pixels the triangle covers and keeps the surface nearest the plane, and shadeTexel
 * colours the pixel from the material, its texture and vertex colours. The ViewRenderState carries
 * matrices, buffers, the current material and the vertex-colour flag from the walk down to
 * shading, so drawMeshSoft sets material and vertexColors before rasterizing any of its triangles.
 */
#include <algorithm>
#include <cmath>

#include "bake/SourceTexture.h"
#include "bake/TriangleView.h"

namespace PELK {

namespace {

// Larger than any depth that is drawn (only depths below 1 are), so the first surface drawn on a
// pixel always replaces it.
const double kClearDepth = 100.0;
// Extra room around a view's volume when culling: pixels and radii.
const double kCullMarginPixels = 2.0;
const double kCullMarginRadius = 1e-3;

// Example: 0.5 scales to 127.5 and gives 127; NaN and negatives give 0, anything from 1 up gives
// 255.
uint32_t channelByte(float value) {
    // Truncated toward zero; kept inside the byte so one channel cannot spill into the next.
    const float scaled = value * 255.0f;
    if (!(scaled > 0.0f)) return 0;
    if (scaled >= 255.0f) return 255;
    return static_cast<uint32_t>(scaled);
}

// The texture's rows run from the top of the image, and getColor reads v = 0 from its first row;
// texture coordinates address the rows from the bottom, as the GL renderer and the tile writer
// read them. Row floor(v h) from the bottom is row h - 1 - floor(v h) from the top, which
// floor((1 - v) h) gives for every wrapped v above 0, and the largest value below 1 for v = 0.
float flippedV(float v) {
    // NaN and infinities pass through unchanged.
    if (!std::isfinite(v)) return v;
    const float wrapped = v - std::floor(v);
    // Example: v = 1.25 wraps to 0.25 and gives 0.75; v = 0 gives the float just below 1 instead
    // of 1.
    return std::min(1.0f - wrapped, std::nextafter(1.0f, 0.0f));
}

// Same frame matrix as the GL path: columns x, y and n.
Matrixd frameRotation(const osg::Vec3d& x, const osg::Vec3d& y, const osg::Vec3d& n) {
    return Matrixd(x.x(), y.x(), n.x(), 0, x.y(), y.y(), n.y(), 0, x.z(), y.z(), n.z(), 0, 0, 0, 0, 1);
}

// Weights of the pixel point (px, py); false outside the triangle or for a triangle without area
// in the image.
void pixelWeights(const SoftCorner& a, const SoftCorner& b, const SoftCorner& c, float px, float py, float uz,
                  osg::Vec3f& weights) {
    // Per axis: the edge to c, the edge to b and the offset from the point to a; the cross
    // product's z equals the caller's uz.
    const osg::Vec3f ex(c.transformed.x() - a.transformed.x(), b.transformed.x() - a.transformed.x(),
                        a.transformed.x() - px);
    const osg::Vec3f ey(c.transformed.y() - a.transformed.y(), b.transformed.y() - a.transformed.y(),
                        a.transformed.y() - py);
    const osg::Vec3f u = ex ^ ey;
    // u.x / uz and u.y / uz are c's and b's weights and a's is the rest, so the three always sum
    // to 1 and a point inside has none negative for either winding.
    weights.set(1.0f - (u.x() + u.y()) / uz, u.y() / uz, u.x() / uz);
}

// Perspective correction with the corners' fourth components.
void correct(const SoftCorner& a, const SoftCorner& b, const SoftCorner& c, osg::Vec3f& weights) {
    // With every w equal to 1, as under an affine matrix, the weights stay as they are; the
    // division by sum keeps them summing to 1.
    const float w0 = weights.x() / a.transformed.w();
    const float w1 = weights.y() / b.transformed.w();
    const float w2 = weights.z() / c.transformed.w();
    const float sum = w0 + w1 + w2;
    weights.set(w0 / sum, w1 / sum, w2 / sum);
}

// The word's red, green and blue times the colour, rounded as GL stores a product.
uint32_t modulate(uint32_t word, const osg::Vec3f& color) {
    // Alpha, the top byte, is kept; only the three low bytes are scaled, and a non-finite factor
    // counts as 1.
    uint32_t out = word & 0xFF000000u;
    for (int c = 0; c < 3; ++c) {
        const float factor = std::clamp(std::isfinite(color[c]) ? color[c] : 1.0f, 0.0f, 1.0f);
        const uint32_t byte = (word >> (8 * c)) & 0xFFu;
        // Example: byte 255 times 0.5 is 127.5, and adding 0.5 before truncation gives 128.
        out |= static_cast<uint32_t>(byte * factor + 0.5f) << (8 * c);
    }
    return out;
}

uint32_t shadeUncoloured(const SoftCorner& c0, const SoftCorner& c1, const SoftCorner& c2,
                         const ViewRenderState& state, const osg::Vec3f& weights, const osg::Vec3f& weightsRight) {
    const Material* material = state.material.get();
    // No material draws opaque white.
    if (!material) return 0xFFFFFFFFu;
    if (const Texture* texture = usableTexture(material->diffuseTexture)) {
        // The coordinate one pixel to the right gives the footprint: du and dv are how far u and v
        // move across one pixel.
        const osg::Vec2f uv = c0.uv * weights.x() + c1.uv * weights.y() + c2.uv * weights.z();
        const osg::Vec2f uvRight = c0.uv * weightsRight.x() + c1.uv * weightsRight.y() + c2.uv * weightsRight.z();
        const float du = std::fabs(uvRight.x() - uv.x());
        const float dv = std::fabs(uvRight.y() - uv.y());
        return texture->getColor(uv.x(), flippedV(uv.y()), du, dv);
    }
    // A diffuse texture that usableTexture rejects draws white, not the material colour, as on the
    // GL path.
    if (material->diffuseTexture) return 0xFFFFFFFFu;
    const osg::Vec4f& colour = material->color;
    // Red in the low byte, alpha in the high: colour (1, 0.5, 0, 1) packs to 0xFF007FFF.
    return channelByte(colour.r()) | channelByte(colour.g()) << 8 | channelByte(colour.b()) << 16 |
           channelByte(colour.a()) << 24;
}

}  // namespace

uint32_t shadeTexel(const SoftCorner& c0, const SoftCorner& c1, const SoftCorner& c2, const ViewRenderState& state,
                    const osg::Vec3f& weights, const osg::Vec3f& weightsRight) {
    const uint32_t word = shadeUncoloured(c0, c1, c2, state, weights, weightsRight);
    if (!state.vertexColors) return word;
    // The corners' colours are interpolated with the same perspective-corrected weights as the
    // texture coordinates.
    return modulate(word, c0.color * weights.x() + c1.color * weights.y() + c2.color * weights.z());
}

void rasterizeTriangleSoft(const SoftCorner& c0, const SoftCorner& c1, const SoftCorner& c2, ViewRenderState& state) {
    const float xmin = std::min({c0.transformed.x(), c1.transformed.x(), c2.transformed.x()});
    const float xmax = std::max({c0.transformed.x(), c1.transformed.x(), c2.transformed.x()});
    const float ymin = std::min({c0.transformed.y(), c1.transformed.y(), c2.transformed.y()});
    const float ymax = std::max({c0.transformed.y(), c1.transformed.y(), c2.transformed.y()});
    if (!std::isfinite(xmin + xmax + ymin + ymax)) return;
    const int W = state.width;
    const int H = state.height;
    // (int)(xmax + 1) < 0, W < (int)(xmin - 1) and the same for y, without converting huge values.
    if (xmax + 1.0f <= -1.0f || xmin - 1.0f >= W + 1.0f || ymax + 1.0f <= -1.0f || ymin - 1.0f >= H + 1.0f) return;
    // The box grows by one pixel each way and is clamped to the image; the early return above
    // keeps these conversions within int range.
    const int x0 = static_cast<int>(std::max(0.0f, xmin - 1.0f));
    const int x1 = static_cast<int>(std::min(static_cast<float>(W - 1), xmax + 1.0f));
    const int y0 = static_cast<int>(std::max(0.0f, ymin - 1.0f));
    const int y1 = static_cast<int>(std::min(static_cast<float>(H - 1), ymax + 1.0f));

    // The cross product's z does not depend on the pixel: a triangle without area covers nothing.
    const float uz = (c2.transformed.x() - c0.transformed.x()) * (c1.transformed.y() - c0.transformed.y()) -
                     (c1.transformed.x() - c0.transformed.x()) * (c2.transformed.y() - c0.transformed.y());
    // uz is twice the signed area in pixels squared, so slivers below 0.005 square pixels are
    // dropped as well, and a NaN area fails the comparison.
    if (!(std::fabs(uz) > 0.01f)) return;

    DepthBuffer& depthBuffer = *state.depth;
    ImageBuffer& colour = *state.colour;
    osg::Vec3f weights, weightsRight;
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            // Pixel x samples the point x itself, the point the GL path puts at a pixel's centre;
            // a point on an edge has weight 0 and is drawn, so triangles sharing an edge both
            // reach it and the depth test picks one.
            pixelWeights(c0, c1, c2, static_cast<float>(x), static_cast<float>(y), uz, weights);
            if (weights.x() < 0.0f || weights.y() < 0.0f || weights.z() < 0.0f) continue;
            // The right neighbour's weights are taken even outside the triangle; they only size
            // the texture footprint.
            pixelWeights(c0, c1, c2, static_cast<float>(x + 1), static_cast<float>(y), uz, weightsRight);
            correct(c0, c1, c2, weights);
            correct(c0, c1, c2, weightsRight);
            // z is the distance from the plane over r, so its absolute value ranks surfaces on
            // both sides of the plane by closeness, and 1 or more lies beyond r.
            const double depth = std::fabs(weights.x() * c0.transformed.z() + weights.y() * c1.transformed.z() +
                                           weights.z() * c2.transformed.z());
            double& stored = depthBuffer(x, y);
            // Strict comparison: of two surfaces at the same depth, the one drawn first keeps the
            // pixel.
            if (!(depth < 1.0) || !(depth < stored)) continue;
            stored = depth;
            colour(x, y) = shadeTexel(c0, c1, c2, state, weights, weightsRight);
        }
    }
}

void drawMeshSoft(const Mesh& mesh, ViewRenderState& state, const std::vector<TriangleRange>* ranges) {
    if (mesh.triangles.empty()) return;
    state.material = mesh.material;
    const Matrixd M = state.nodeMatrix * state.viewProjection;
    const bool withUvs = mesh.uvs.size() == mesh.vertices.size();
    // Both are per mesh and set before any triangle of this mesh is shaded.
    state.vertexColors = !mesh.colors.empty() && mesh.colors.size() == mesh.vertices.size();
    const size_t vertexCount = mesh.vertices.size();
    SoftCorner corners[3];
    auto drawRun = [&](uint32_t first, uint32_t count) {
        for (uint32_t t = first; t < first + count; ++t) {
            const osg::Vec3ui& triangle = mesh.triangles[t];
            // A triangle with an index past the vertex array is skipped, not read.
            if (triangle[0] >= vertexCount || triangle[1] >= vertexCount || triangle[2] >= vertexCount) continue;
            for (int i = 0; i < 3; ++i) {
                SoftCorner& corner = corners[i];
                corner.position = mesh.vertices[triangle[i]];
                corner.uv = withUvs ? mesh.uvs[triangle[i]] : osg::Vec2f(0.0f, 0.0f);
                // Without vertex colours a corner keeps whatever colour it had; shadeTexel does
                // not read it then.
                if (state.vertexColors) corner.color = mesh.colors[triangle[i]];
                const osg::Vec4d p(corner.position.x(), corner.position.y(), corner.position.z(), 1.0);
                // Node matrix then view projection, in double, narrowed to float afterwards.
                corner.transformed = osg::Vec4f(M.preMult(p));
            }
            rasterizeTriangleSoft(corners[0], corners[1], corners[2], state);
        }
    };
    if (!ranges) {
        drawRun(0, static_cast<uint32_t>(mesh.triangles.size()));
        return;
    }
    for (const TriangleRange& range : *ranges) drawRun(range.first, range.count);
}

void drawNodeSoft(const ModelNode* node, ViewRenderState& state) {
    if (!node) return;
    // As on the GL path, the node's own matrix replaces the state's without combining it with the
    // parent's.
    state.nodeMatrix = node->matrix;
    for (const auto& mesh : node->meshes)
        if (mesh) drawMeshSoft(*mesh, state);
    for (const auto& child : node->children) drawNodeSoft(child.get(), state);
}

TriangleView renderTriangleViewSoft(const Model& model, const osg::Vec3d& P0, const osg::Vec3d& P1,
                                    const osg::Vec3d& P2, const TriangleViewParams& params, const SourceIndex* index) {
    TriangleView view;
    osg::Vec3d x = P1 - P0;
    const double len = x.length();
    // A zero-length edge or height leaves the vector unnormalized instead of dividing by zero.
    if (len > 0) x /= len;
    // The reverse of the GL path's normal, so y = n ^ x points from P2 toward the edge P0P1 and,
    // with rows following frame y, P2 lands in rows above the edge as in the GL picture.
    osg::Vec3d n = (P2 - P0) ^ x;
    const double height = n.length();
    if (height > 0) n /= height;
    osg::Vec3d y = n ^ x;
    if (y.length2() > 0) y.normalize();
    // The middle of the triangle's box in the frame: the edge sits at frame y = height / 2 and P2
    // at -height / 2.
    const osg::Vec3d origin = (P0 + P1) * 0.5 - y * (height / 2.0);

    const double pixels = len * params.pixelsPerUnit;
    // The image's int arithmetic must hold (N + 4)^2 texels.
    if (!(pixels >= 0.0) || pixels > 46000.0) return view;
    const int N = static_cast<int>(pixels);
    // Two pixels of margin each side: len 1 at 100 pixels per unit gives N 100, side 104, P0 at
    // column 2 and P1 at column 102; the side depends on the edge P0P1 alone.
    const int side = N + 4;
    // Model units to pixels; for a zero-length edge this is 0 / 0, which the culling below treats
    // as unbounded.
    const double scale = N / len;
    const double r = params.radius;

    ViewRenderState state;
    // Frame coordinates scaled to pixels in x and y and to distance over r in z, then shifted so
    // the origin lands at (side / 2, side / 2).
    state.viewProjection = Matrixd::translate(-origin) * frameRotation(x, y, n) * Matrixd::scale(scale, scale, 1.0 / r) *
                           Matrixd::translate(side / 2.0, side / 2.0, 0.0);
    state.width = side;
    state.height = side;
    state.depth = makeDepthBuffer(side, side);
    state.colour = makeImageBuffer(side, side);
    if (!state.depth || !state.colour) return view;
    std::fill(state.depth->data.get(), state.depth->data.get() + state.depth->count, kClearDepth);
    // 0 marks the pixels nothing is drawn on.
    std::fill(state.colour->data.get(), state.colour->data.get() + state.colour->count, 0u);

    if (index) {
        ViewVolume volume;
        volume.origin = origin;
        volume.x = x;
        volume.y = y;
        volume.n = n;
        // Pixel sample points run from 0 to side - 1; depth below 1 is within r of the plane.
        const double lo = (-kCullMarginPixels - side / 2.0) / scale;
        const double hi = (side - 1 + kCullMarginPixels - side / 2.0) / scale;
        const double reach = r * (1.0 + kCullMarginRadius);
        const bool bounded = scale > 0 && std::isfinite(lo) && std::isfinite(hi);
        volume.min = osg::Vec3d(bounded ? lo : -HUGE_VAL, bounded ? lo : -HUGE_VAL, -reach);
        volume.max = osg::Vec3d(bounded ? hi : HUGE_VAL, bounded ? hi : HUGE_VAL, reach);
        std::vector<TriangleRange> ranges;
        // One pass with no opaque or transparent split: the depth test alone orders the meshes,
        // and drawMeshSoft checks each triangle's indices itself.
        for (const SourceIndex::Instance& instance : index->instances()) {
            if (instance.mesh->triangles.empty()) continue;
            ranges.clear();
            index->query(instance, volume, ranges);
            if (ranges.empty()) continue;
            state.nodeMatrix = instance.matrix;
            drawMeshSoft(*instance.mesh, state, &ranges);
        }
    } else {
        drawNodeSoft(model.root.get(), state);
    }

    // The colour buffer itself becomes the picture; its 0 words are the pixels nothing drew.
    view.image = state.colour;
    // The corners go through the geometry's matrix, so P0 lands at column 2 in the example above,
    // and their z is 0 up to rounding since they lie on the plane.
    view.c0 = osg::Vec3f(state.viewProjection.preMult(P0));
    view.c1 = osg::Vec3f(state.viewProjection.preMult(P1));
    view.c2 = osg::Vec3f(state.viewProjection.preMult(P2));
    return view;
}

}  // namespace PELK
