#pragma once
#include <memory>
#include <vector>

#include <osg/Vec2f>
#include <osg/Vec3d>
#include <osg/Vec3f>
#include <osg/Vec4f>

#include "bake/SourceIndex.h"
#include "core/Material.h"
#include "core/Mesh.h"
#include "core/Model.h"
#include "core/ModelNode.h"
#include "platform/tiles/Matrix.h"
#include "render/Buffer.h"

namespace PELK {

// How a triangle view samples the source (one set per bake).
struct TriangleViewParams {
    double radius = 0;         // half the diagonal of the baked mesh's box
    double pixelsPerUnit = 0;  // view pixels per model unit
    double texelSize = 0;      // 2 x radius / atlas size
};

// An orthographic picture of the source model seen straight onto a triangle's plane, and the
// triangle's corners in it: pixel x, pixel y (in the image's own Buffer rows) and depth.
//
// Pixel (x, y) of the image shows the surface at the point (x, y) of the corners' coordinates,
// on both paths. Pixels where nothing was drawn hold 0. image is null when no picture could be
// made (no renderer, or a frame that degenerates).
struct TriangleView {
    std::shared_ptr<ImageBuffer> image;
    osg::Vec3f c0, c1, c2;
};

// What the node walk hands down.
struct ViewRenderState {
    Matrixd nodeMatrix;
    Matrixd viewProjection;
    int width = 0;
    int height = 0;
    std::shared_ptr<Material> material;
    bool vertexColors = false;                  // CPU path only: the corners' colours multiply the texel
    std::shared_ptr<DepthBuffer> depth;         // CPU path only
    std::shared_ptr<ImageBuffer> colour;        // CPU path only
};

// Through the process-wide GL renderer (render/OpenglRender.h), which must be current on this
// thread. With an index, only the triangles that can reach the view are drawn; the picture is the
// same.
TriangleView renderTriangleViewGL(const Model& model, const osg::Vec3d& P0, const osg::Vec3d& P1,
                                  const osg::Vec3d& P2, const TriangleViewParams& params,
                                  const SourceIndex* index = nullptr);

// Uploads every source mesh the GL views of this index can draw to the renderer current on this
// thread, as its views would upload them one by one.
void uploadSourceGL(const SourceIndex& index);

// On the CPU, into a square image with a double depth buffer; any thread.
TriangleView renderTriangleViewSoft(const Model& model, const osg::Vec3d& P0, const osg::Vec3d& P1,
                                    const osg::Vec3d& P2, const TriangleViewParams& params,
                                    const SourceIndex* index = nullptr);

// The GL node walk: every mesh of the pass (opaque meshes, or those with opacity < 1 or an opacity
// texture), drawn with the node's own matrix; ranges, when given, limit the triangles drawn.
void drawNodeGL(const ModelNode* node, ViewRenderState& state, float depthOffset, bool opaquePass);
void drawMeshGL(const Mesh& mesh, ViewRenderState& state, float depthOffset, bool opaquePass,
                const std::vector<TriangleRange>* ranges = nullptr);

// One corner of a source triangle on the CPU path.
struct SoftCorner {
    osg::Vec3f position;
    osg::Vec2f uv;
    osg::Vec3f color{1.0f, 1.0f, 1.0f};  // red, green, blue in 0..1
    osg::Vec4f transformed;  // (x, y, z, 1) x node matrix x view projection
};

void drawNodeSoft(const ModelNode* node, ViewRenderState& state);
void drawMeshSoft(const Mesh& mesh, ViewRenderState& state, const std::vector<TriangleRange>* ranges = nullptr);
void rasterizeTriangleSoft(const SoftCorner& c0, const SoftCorner& c1, const SoftCorner& c2, ViewRenderState& state);
// The colour of one pixel from its weights and the weights one pixel to the right (the lookup's
// footprint). Texture coordinates address the image as the GL renderer does: v = 0 is the last
// row of the texture's pixels. With vertex colours, the interpolated colour multiplies red, green
// and blue.
uint32_t shadeTexel(const SoftCorner& c0, const SoftCorner& c1, const SoftCorner& c2, const ViewRenderState& state,
                    const osg::Vec3f& weights, const osg::Vec3f& weightsRight);

}  // namespace PELK
