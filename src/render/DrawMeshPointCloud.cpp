/*
 * Rasterises a mesh into a software target in two phases per batch of triangles. First, each
 * triangle is range-checked, culled and projected through a per-thread shader copy, and the kept
 * ones store their corners' attributes and pixel box in projected. Then each row of tiles
 * collects, in index order, the triangles whose box touches it. After that, one thread rasterises
 * each tile, clipped to its rectangle, so fragments reach every pixel in triangle order. projected
 * and tiles are reused, and each batch is finished before the next is projected.
 */
#include "render/DrawMeshPointCloud.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "render/RasterizeTriangle.h"

namespace PELK {

namespace {

// Triangles are projected in parallel a batch at a time, binned to square tiles of the image in
// index order, and each tile is rasterised by one thread in that order: every pixel then sees
// its fragments in the sequential order whatever the thread count.
const int kTileSide = 32;
// Triangle indices in a batch stay below 65536, so uint32_t tile entries hold them.
const size_t kBatchTriangles = 1 << 16;
// Less work than this stays on the calling thread: waking the team costs more than it saves.
const int64_t kParallelTriangles = 256;
// This is the total box area of a batch's drawn triangles above which rasterising goes parallel
// even when there are few triangles; for example, 10 boxes of 64 x 64 pixels give 40960.
const int64_t kParallelBoxPixels = 1 << 14;

struct ProjectedTriangle {
    ScreenTriangle screen;
    osg::Vec3d worldPos[3];
    osg::Vec3d normal;
    osg::Vec2f uv[3];
    osg::Vec3f color[3];
    PixelRect box;
    bool drawn;
};

// Tests whether a clip position lies in the view volume, with depth running from 0 to w.
bool inside(const osg::Vec4d& clip) {
    const double w = clip.w();
    return -w <= clip.x() && clip.x() <= w && -w <= clip.y() && clip.y() <= w && 0.0 <= clip.z() && clip.z() <= w;
}

}  // namespace

bool isBackFacing(const SoftRenderTarget& target, const osg::Vec3d& faceNormal, const osg::Vec3d& firstCorner,
                  const Matrixd& inverseNodeMatrix) {
    // The eye is brought into mesh space, so the face normal and corner are used untransformed; v
    // points from the corner to the eye.
    osg::Vec3d v = target.camera->eye * inverseNodeMatrix - firstCorner;
    v.normalize();
    return v * faceNormal <= 0.0;
}

void drawMeshPointCloudShader(SoftRenderTarget& target, const Mesh& mesh, const Matrixd& nodeMatrix) {
    // Only triangles that have both an index triple and a face normal are drawn; extra entries in
    // either list are ignored.
    const size_t triangleCount = std::min(mesh.triangles.size(), mesh.faceNormals.size());
    if (triangleCount == 0) return;
    const int W = target.colour->width;
    const int H = target.colour->height;

    PointCloudShader shader;
    shader.model = nodeMatrix;
    shader.modelView = nodeMatrix * target.camera->view;
    shader.modelViewProjection = shader.modelView * target.camera->projection;
    shader.material = mesh.material.get();
    const Matrixd inverse = Matrixd::inverse(nodeMatrix);
    const size_t vertexCount = mesh.vertices.size();
    // UVs are used only when there is one per vertex; otherwise every corner gets (0, 0).
    const bool withUvs = mesh.uvs.size() == vertexCount;
    shader.vertexColors = !mesh.colors.empty() && mesh.colors.size() == vertexCount;

    // This is ceiling division: W = 100 gives 4 tile columns.
    const int tilesX = (W + kTileSide - 1) / kTileSide;
    const int tilesY = (H + kTileSide - 1) / kTileSide;
    const int tileCount = tilesX * tilesY;
    std::vector<std::vector<uint32_t>> tiles(static_cast<size_t>(tileCount));
    std::vector<ProjectedTriangle> projected;

    for (size_t first = 0; first < triangleCount; first += kBatchTriangles) {
        // The last batch holds the remainder; 70000 triangles make batches of 65536 and 4464.
        const int64_t count = static_cast<int64_t>(std::min(kBatchTriangles, triangleCount - first));
        projected.resize(static_cast<size_t>(count));

        int64_t drawn = 0;
        int64_t boxPixels = 0;
#pragma omp parallel if (count >= kParallelTriangles)
        {
            // vertex writes the per-corner fields, so each thread works on its own copy.
            PointCloudShader local = shader;
#pragma omp for schedule(dynamic, 64) reduction(+ : drawn, boxPixels)
            for (int64_t j = 0; j < count; ++j) {
                ProjectedTriangle& out = projected[j];
                // The entry is reset because projected keeps entries from the previous batch.
                out.drawn = false;
                const size_t i = first + static_cast<size_t>(j);
                const osg::Vec3ui& t = mesh.triangles[i];
                if (t[0] >= vertexCount || t[1] >= vertexCount || t[2] >= vertexCount) continue;
                const osg::Vec3d faceNormal(mesh.faceNormals[i]);
                const osg::Vec3d p0(mesh.vertices[t[0]]);
                if (isBackFacing(target, faceNormal, p0, inverse)) continue;
                bool anyInside = false;
                for (int k = 0; k < 3; ++k) {
                    local.uv[k] = withUvs ? mesh.uvs[t[k]] : osg::Vec2f(0.0f, 0.0f);
                    if (local.vertexColors) local.color[k] = mesh.colors[t[k]];
                    const osg::Vec4d clip = local.vertex(osg::Vec3d(mesh.vertices[t[k]]), faceNormal, k);
                    anyInside = anyInside || inside(clip);
                    const double w = clip.w();
                    // The perspective divide is followed by the viewport map: x/w = -1 maps to
                    // pixel 0.5 and +1 to W + 0.5. z/w and w are kept in the corner.
                    out.screen.corner[k].set((clip.x() / w + 1.0) * W * 0.5 + 0.5, (clip.y() / w + 1.0) * H * 0.5 + 0.5,
                                             clip.z() / w, w);
                }
                // A triangle is dropped when no corner lies in the view volume, or when
                // trianglePixelBox gives no box in the W x H image.
                if (!anyInside || !trianglePixelBox(out.screen, W, H, out.box)) continue;
                for (int k = 0; k < 3; ++k) {
                    out.worldPos[k] = local.worldPos[k];
                    out.uv[k] = local.uv[k];
                    out.color[k] = local.color[k];
                }
                // Only the first corner's normal is kept; the raster pass gives it to all three
                // corners.
                out.normal = local.normal[0];
                out.drawn = true;
                ++drawn;
                // The box is inclusive, so x 10..41 and y 0..9 count 32 * 10 = 320 pixels.
                boxPixels += int64_t(out.box.x1 - out.box.x0 + 1) * (out.box.y1 - out.box.y0 + 1);
            }
        }
        // When nothing in the batch survived, there is nothing to bin or rasterise.
        if (drawn == 0) continue;

#pragma omp parallel if (drawn >= kParallelTriangles || boxPixels >= kParallelBoxPixels)
        {
            PointCloudShader local = shader;
            // Each row of tiles is binned by one thread, scanning the batch in index order.
#pragma omp for schedule(dynamic, 1)
            for (int ty = 0; ty < tilesY; ++ty) {
                // The thread that owns the row clears that row's tile lists, so no other thread
                // writes them.
                for (int tx = 0; tx < tilesX; ++tx) tiles[ty * tilesX + tx].clear();
                for (int64_t j = 0; j < count; ++j) {
                    const ProjectedTriangle& p = projected[j];
                    // Dividing the box rows by the tile side gives its tile rows; y 30..70 covers
                    // tile rows 0 to 2.
                    if (!p.drawn || p.box.y0 / kTileSide > ty || p.box.y1 / kTileSide < ty) continue;
                    for (int tx = p.box.x0 / kTileSide; tx <= p.box.x1 / kTileSide; ++tx)
                        tiles[ty * tilesX + tx].push_back(static_cast<uint32_t>(j));
                }
            }
#pragma omp for schedule(dynamic, 1)
            // The barrier at the end of the binning loop ensures every list is complete before any
            // tile is drawn.
            for (int tileIndex = 0; tileIndex < tileCount; ++tileIndex) {
                const int tx = tileIndex % tilesX;
                const int ty = tileIndex / tilesX;
                // The last column and row are cut at the image edge: W = 100 gives x 96..99 for tx
                // = 3.
                const PixelRect clip{tx * kTileSide, ty * kTileSide, std::min(W, (tx + 1) * kTileSide) - 1,
                                     std::min(H, (ty + 1) * kTileSide) - 1};
                for (uint32_t j : tiles[tileIndex]) {
                    const ProjectedTriangle& p = projected[j];
                    for (int k = 0; k < 3; ++k) {
                        local.worldPos[k] = p.worldPos[k];
                        local.normal[k] = p.normal;
                        local.uv[k] = p.uv[k];
                        local.color[k] = p.color[k];
                    }
                    // The clip rectangle limits a triangle that spans several tiles, so in each
                    // tile it writes only that tile's pixels, and one thread owns each pixel.
                    rasterizeTrianglePointCloud(p.screen, local, *target.colour, *target.depth, target.position.get(),
                                                target.normal.get(), &clip);
                }
            }
        }
    }
}

}  // namespace PELK
