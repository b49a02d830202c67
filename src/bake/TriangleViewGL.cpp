/*
 * Draws the source model with the process-wide GL renderer as an orthographic view looking
 * straight at one target triangle, then reads the picture back and projects the triangle's corners
 * into its pixel rows. renderTriangleViewGL builds a frame from the triangle (x along P0 to P1, n
 * its normal, y in its plane toward P2) and sizes the viewport from the triangle's extent in
 * pixels. It then draws in two passes, meshes that are not transparent before transparent ones,
 * either through the node walk or through the source index's culled ranges. drawMeshGL and
 * uploadSourceGL hand the renderer the arrays meshArrays gathers, so meshes uploaded ahead of time
 * are the ones the views draw. state.nodeMatrix and state.material are set by whichever walk runs
 * and read by drawMeshGL.
 */
#include <algorithm>
#include <cmath>

#include "bake/SourceTexture.h"
#include "bake/TriangleView.h"
#include "render/OpenglRender.h"

namespace PELK {

namespace {

// Extra room around a view's volume when culling, in pixels and in radii: the culled triangles
// must lie clearly outside whatever rounding the GL transform makes.
const double kCullMarginPixels = 2.0;
const double kCullMarginRadius = 1e-3;

// Only a material can make a mesh transparent: a mesh without one counts as opaque.
bool transparent(const Material* material) {
    return material && (material->opacity < 1.0f || material->opacityTexture);
}

// The mesh takes part in this pass and can be drawn at all.
bool drawnInPass(const Mesh& mesh, bool opaquePass) {
    if (mesh.triangles.empty() || mesh.vertices.empty()) return false;
    // The opaque pass takes the meshes that are not transparent and the other pass takes the rest,
    // so each drawable mesh falls in exactly one pass.
    return transparent(mesh.material.get()) != opaquePass;
}

// The columns are the frame axes, so a point already moved to the frame origin comes out in frame
// coordinates; x, y and n must be unit and perpendicular for distances to keep their scale.
Matrixd frameRotation(const osg::Vec3d& x, const osg::Vec3d& y, const osg::Vec3d& n) {
    // Row vectors: p x R = (p . x, p . y, p . n).
    return Matrixd(x.x(), y.x(), n.x(), 0, x.y(), y.y(), n.y(), 0, x.z(), y.z(), n.z(), 0, 0, 0, 0, 1);
}

// What the renderer draws a mesh with: its arrays and the pixels of its textures. Texture
// coordinates or colours whose count differs from the vertex count are left out, as on the CPU
// path: (0, 0) and white.
struct MeshArrays {
    // Pointers into the mesh's and the textures' own storage, valid only while the mesh and its
    // material live.
    const float* uvs = nullptr;
    const float* colors = nullptr;
    const std::vector<uint32_t>* diffusePixels = nullptr;
    const std::vector<uint32_t>* alphaPixels = nullptr;
    int diffuseWidth = 0, diffuseHeight = 0, alphaWidth = 0, alphaHeight = 0;
    int vertexCount = 0, indexCount = 0;
};

MeshArrays meshArrays(const Mesh& mesh) {
    MeshArrays arrays;
    const Material* material = mesh.material.get();
    const Texture* diffuse = material ? usableTexture(material->diffuseTexture) : nullptr;
    const Texture* alpha = material ? usableTexture(material->opacityTexture) : nullptr;
    if (diffuse) {
        arrays.diffusePixels = &diffuse->pixels;
        arrays.diffuseWidth = diffuse->width;
        arrays.diffuseHeight = diffuse->height;
    }
    if (alpha) {
        arrays.alphaPixels = &alpha->pixels;
        arrays.alphaWidth = alpha->width;
        arrays.alphaHeight = alpha->height;
    }
    // Only arrays with one entry per vertex are passed: a mesh with 4 vertices and 3 texture
    // coordinates gets null uvs.
    if (mesh.uvs.size() == mesh.vertices.size()) arrays.uvs = mesh.uvs[0].ptr();
    if (mesh.colors.size() == mesh.vertices.size()) arrays.colors = mesh.colors[0].ptr();
    arrays.vertexCount = static_cast<int>(mesh.vertices.size());
    arrays.indexCount = static_cast<int>(3 * mesh.triangles.size());
    return arrays;
}

}  // namespace

void drawMeshGL(const Mesh& mesh, ViewRenderState& state, float depthOffset, bool opaquePass,
                const std::vector<TriangleRange>* ranges) {
    if (mesh.triangles.empty()) return;
    // The material is stored before the pass check, so the state carries this mesh's material even
    // when this pass skips the mesh.
    state.material = mesh.material;
    if (!drawnInPass(mesh, opaquePass)) return;
    OpenglRender* render = currentRender();
    if (!render) return;

    // Node matrix first, then view projection (row vectors), narrowed to float for the renderer.
    const Matrixf mvp(state.nodeMatrix * state.viewProjection);
    const Material* material = mesh.material.get();
    // A mesh without material draws opaque white, as on the CPU path.
    const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    // The material colour is used only without a diffuse texture; a diffuse texture that
    // usableTexture rejects leaves null pixels and this white, as the CPU path draws white in that
    // case.
    const float* colour = (material && !material->diffuseTexture) ? material->color.ptr() : white;
    const float opacity = material ? material->opacity : 1.0f;
    const uint32_t* indices = mesh.triangles[0].ptr();
    const MeshArrays a = meshArrays(mesh);
    if (!ranges) {
        render->draw(mesh.vertices[0].ptr(), a.uvs, indices, a.vertexCount, a.indexCount, a.diffusePixels,
                     a.diffuseWidth, a.diffuseHeight, a.alphaPixels, a.alphaWidth, a.alphaHeight, mvp, colour,
                     opacity, depthOffset, a.colors);
        return;
    }
    // The runs in one call: the mesh's index array is uploaded once and every view reuses it.
    std::vector<std::pair<uint32_t, uint32_t>> runs;
    runs.reserve(ranges->size());
    // Each range becomes one (first triangle, triangle count) run.
    for (const TriangleRange& range : *ranges) runs.emplace_back(range.first, range.count);
    render->drawRanges(mesh.vertices[0].ptr(), a.uvs, indices, a.vertexCount, a.indexCount, runs,
                       a.diffusePixels, a.diffuseWidth, a.diffuseHeight, a.alphaPixels, a.alphaWidth, a.alphaHeight,
                       mvp, colour, opacity, depthOffset, a.colors);
}

void uploadSourceGL(const SourceIndex& index) {
    OpenglRender* render = currentRender();
    if (!render) return;
    for (const SourceIndex::Instance& instance : index.instances()) {
        const Mesh& mesh = *instance.mesh;
        // The same two tests the indexed view applies before drawing, so only meshes some view can
        // draw are uploaded.
        if (!instance.indicesValid || !(drawnInPass(mesh, true) || drawnInPass(mesh, false))) continue;
        const MeshArrays a = meshArrays(mesh);
        render->upload(mesh.vertices[0].ptr(), a.uvs, mesh.triangles[0].ptr(), a.vertexCount, a.indexCount,
                       a.diffusePixels, a.diffuseWidth, a.diffuseHeight, a.alphaPixels, a.alphaWidth, a.alphaHeight,
                       a.colors);
    }
}

void drawNodeGL(const ModelNode* node, ViewRenderState& state, float depthOffset, bool opaquePass) {
    if (!node) return;
    // The node's matrix replaces the state's as it is, not combined with the parent's; the
    // children overwrite it only after this node's meshes are drawn.
    state.nodeMatrix = node->matrix;
    for (const auto& mesh : node->meshes)
        if (mesh) drawMeshGL(*mesh, state, depthOffset, opaquePass);
    for (const auto& child : node->children) drawNodeGL(child.get(), state, depthOffset, opaquePass);
}

TriangleView renderTriangleViewGL(const Model& model, const osg::Vec3d& P0, const osg::Vec3d& P1,
                                  const osg::Vec3d& P2, const TriangleViewParams& params, const SourceIndex* index) {
    TriangleView view;
    OpenglRender* render = currentRender();
    if (!render) return view;

    // The frame in single precision.
    const osg::Vec3f p0(P0), p1(P1), p2(P2);
    osg::Vec3f x = p1 - p0;
    const float len = x.length();
    x /= len;
    // Because x is unit, the length of across is P2's distance from the line P0P1, so height is
    // the triangle's height and n its unit normal; y = n ^ x lies in the plane on P2's side.
    const osg::Vec3f across = x ^ (p2 - p0);
    const float height = across.length();
    const osg::Vec3f n = across / height;
    osg::Vec3f y = n ^ x;
    y.normalize();
    const float ppu = static_cast<float>(params.pixelsPerUnit);
    const float r = static_cast<float>(params.radius);

    // Ten pixels of margin on each side: an edge of 1 unit at 100 pixels per unit gives w =
    // ceil(120) = 120.
    const float w = std::ceil(len * ppu + 20.0f);
    const float h = std::ceil(height * ppu + 20.0f);
    // Checked only after w and h because a degenerate triangle has divided by zero above, leaving
    // NaN or infinity in the frame; such a triangle gets an empty view.
    if (!(len > 0.0f) || !(height > 0.0f) || !(r > 0.0f) || !std::isfinite(w) || !std::isfinite(h) ||
        !std::isfinite(x.length2() + y.length2() + n.length2()))
        return view;
    // The margins back in model units: with len 1, ppu 100 and w 120, mx = 20 / 2 / 100 = 0.1, so
    // the projection spans x from -0.1 to 1.1.
    const float mx = (w - len * ppu) / 2.0f / ppu;
    const float my = (h - height * ppu) / 2.0f / ppu;
    const Matrixd projection = Matrixd::ortho(-mx, len + mx, -my, height + my, -r, r);

    // Too large for the surface: the same projection onto fewer pixels. The factor comes from
    // both sides in floating point, so neither side can end up beyond the surface.
    double width = w;
    double rows = h;
    if (width > render->width || rows > render->height) {
        // Example: 3000 x 1000 onto a 2048 x 2048 surface gives factor 3000 / 2048, width 2048 and
        // rows floor(682.67) = 682; the projection is unchanged, so the same area is drawn
        // coarser.
        const double factor = std::max(width / render->width, rows / render->height);
        width = std::min<double>(render->width, std::floor(width / factor));
        rows = std::min<double>(render->height, std::floor(rows / factor));
    }
    // The floor of 1 keeps a sliver from asking for zero pixels.
    const int iw = std::max(1, static_cast<int>(width));
    const int ih = std::max(1, static_cast<int>(rows));

    ViewRenderState state;
    state.viewProjection =
        Matrixd::translate(-osg::Vec3d(p0)) * frameRotation(osg::Vec3d(x), osg::Vec3d(y), osg::Vec3d(n)) * projection;
    state.width = iw;
    state.height = ih;
    // The projection maps -r..r to -1..1, so one unit of normalized depth is r model units and
    // texelSize / radius is one atlas texel of distance in that depth.
    const float depthOffset = static_cast<float>(params.texelSize / params.radius);

    // A viewport the renderer refuses gives an empty view.
    if (render->setViewport(iw, ih) != 0) return view;
    if (index) {
        ViewVolume volume;
        volume.origin = osg::Vec3d(p0);
        volume.x = osg::Vec3d(x);
        volume.y = osg::Vec3d(y);
        volume.n = osg::Vec3d(n);
        // Two of this view's pixels (the spanned width over the pixel count gives units per pixel)
        // plus a thousandth of the radius.
        const double marginX = kCullMarginPixels * (len + 2.0 * mx) / iw + kCullMarginRadius * r;
        const double marginY = kCullMarginPixels * (height + 2.0 * my) / ih + kCullMarginRadius * r;
        volume.min = osg::Vec3d(-mx - marginX, -my - marginY, -r * (1.0 + kCullMarginRadius));
        volume.max = osg::Vec3d(len + mx + marginX, height + my + marginY, r * (1.0 + kCullMarginRadius));
        std::vector<TriangleRange> ranges;
        // Every instance's opaque meshes before any transparent one, the same order as the two
        // node walks below.
        for (const bool opaquePass : {true, false}) {
            for (const SourceIndex::Instance& instance : index->instances()) {
                if (!instance.indicesValid || !drawnInPass(*instance.mesh, opaquePass)) continue;
                ranges.clear();
                index->query(instance, volume, ranges);
                if (ranges.empty()) continue;
                // An instance carries its own matrix, which replaces the one left by the previous
                // instance.
                state.nodeMatrix = instance.matrix;
                drawMeshGL(*instance.mesh, state, depthOffset, opaquePass, &ranges);
            }
        }
    } else {
        drawNodeGL(model.root.get(), state, depthOffset, true);
        drawNodeGL(model.root.get(), state, depthOffset, false);
    }

    view.image = makeImageBuffer(iw, ih);
    // A failed allocation or read-back drops the picture, so the caller sees a null image as when
    // there is no renderer.
    if (!view.image || render->readBack(iw, ih, *view.image) != 0) {
        view.image.reset();
        return view;
    }
    // Window pixel i spans [i, i + 1): its centre is the point i of the image.
    const Matrixd toWindow = state.viewProjection;
    osg::Vec3f* corners[3] = {&view.c0, &view.c1, &view.c2};
    const osg::Vec3d points[3] = {P0, P1, P2};
    for (int i = 0; i < 3; ++i) {
        // Example: P0 sits at frame (0, 0); with mx 0.1 and len 1 its ndc x is 2 x 0.1 / 1.2 - 1 =
        // -0.833, so with iw 120 xw is 10 and the corner lands on 9.5 after the half-pixel shift.
        const osg::Vec3d ndc = toWindow.preMult(points[i]);
        const double xw = (ndc.x() + 1.0) * iw / 2.0;
        const double yw = (ndc.y() + 1.0) * ih / 2.0;
        const double zw = (ndc.z() + 1.0) / 2.0;
        *corners[i] = osg::Vec3f(static_cast<float>(xw - 0.5), static_cast<float>(ih - yw - 0.5), static_cast<float>(zw));
    }
    return view;
}

}  // namespace PELK
