#pragma once
#include <cstdint>
#include <string>

#include "atlas/Atlas.h"
#include "core/Mesh.h"
#include "core/Model.h"

namespace PELK {

// How a mesh gets its new texture.
struct TextureGenOptions {
    Model* source = nullptr;    // drawn into the per-triangle views; not owned
    double texelsPerUnit = 0;   // atlas texels per model unit; 0: size / radius, stored back here
    int size = 0;               // atlas side the bake aims at: chart size limit, view scale
    bool cpuRender = false;     // views by the CPU rasteriser instead of the GL renderer
    int padding = 1;            // texels around every chart, at least (see chartPadding)
    double viewerPixel = 0;     // largest screen pixel a viewer draws the texture at, in model units; 0: none
    bool debugDump = false;     // writes every view and the atlas so far as PNG files
    uint64_t maxPixels = 0;     // largest accepted atlas width x height; 0: no limit
    uint32_t maxSide = 0;       // largest atlas side viewers are asked to load (see kSidePackings); 0: none
    bool rgb = false;           // the texture declares three channels (its words keep their alpha)
    std::string label;          // names the mesh in ERROR lines (e.g. its node and inputs); may be empty
};

// A mesh of which nothing packs, whose half diagonal is below this, goes to the atlas again
// scaled up (see atlasInputScale).
constexpr double kAtlasInputRadius = 0.5;

// The power of two by which the positions of a mesh nothing of which packs are multiplied before
// the atlas sees them again: 1 for a radius of kAtlasInputRadius or more (or none that is finite
// and positive), else the smallest that brings the radius there. The density handed to packing
// is divided by it, so texel coordinates come out as at the mesh's own size wherever the atlas's
// absolute tolerances do not decide.
double atlasInputScale(double radius);

// Texels of padding the packer leaves around every chart, beyond the texels that bilinear filtering
// inside the chart reads, for a viewer whose screen pixel spans `pixelTexels` atlas texels: a
// multisampling viewer samples up to half a pixel outside a triangle, and the texels its filter
// reads there must lie nearer to their own chart than to the next (the bake fills the texels
// outside the charts from the nearest one) and away from the middle of the gap, across which a
// JPEG's colour at half resolution (one value per 2 x 2 texels, blended with the next when
// decoded) reaches two texels. At least `minimum`; at most kLargestChartPadding, past which the
// chart is a few pixels wide wherever the viewer draws it.
constexpr uint32_t kLargestChartPadding = 16;
uint32_t chartPadding(double pixelTexels, int minimum);

// An atlas packed wider or taller than options.maxSide is packed again at a density lowered by as
// much (the padding follows the density), up to kSidePackings packings in all; the last is kept,
// with a WARNING naming its size, when none fits.
constexpr int kSidePackings = 6;

// Gives the mesh a UV atlas and a texture baked from options.source: the mesh gets the atlas's
// vertices (positions, and normals and colours when it had one per vertex, through each atlas
// vertex's source vertex), texture coordinates in 0..1 (v = 0 at the texture's last row of
// pixels, as the GL renderer and the tile writer read it) and a new material whose diffuse
// texture is the baked image. False leaves the mesh unchanged (only texelsPerUnit may have been
// stored back). Main thread; the GL path needs the renderer current on it. The atlas and the
// views run on workerThreadCount() threads (GL views: processes, see bakeAtlasTexture).
bool meshGenerateTexture(Mesh& mesh, TextureGenOptions& options);

// The bake after packing: rewrites the mesh from the atlas's output mesh (texel coordinates on a
// width x height atlas) and bakes its texture; faces the atlas left out get vertices of their own
// at the place of a chart they share a vertex with. options.texelsPerUnit must be set. False, with the
// mesh unchanged, for an atlas the options or memory do not allow or an output mesh that does not
// fit the mesh.
//
// The views run on `threads` threads (no more than there are faces), the calling one among them;
// GL views run in as many processes instead, forked from this one, each drawing with its copy of
// the process-wide renderer (llvmpipe rasterises for one context of a process at a time). 0 takes
// workerThreadCount() for bakes with enough faces to pay for the threads or processes. The result
// is the same, byte for byte, on any number.
bool bakeAtlasTexture(Mesh& mesh, const atlas::AtlasOutputMesh& output, uint32_t width, uint32_t height,
                      const TextureGenOptions& options, unsigned threads = 0);

// Half the diagonal of the mesh's box (its bound, or its vertices' box when the bound is empty).
double meshRadius(const Mesh& mesh);

// ", " and options.label, or nothing when it is empty: how the bake's log lines name the mesh.
std::string bakeLabelSuffix(const TextureGenOptions& options);

// The atlas code's print hook: "\r", then the text, on standard output.
int atlasPrint(const char* format, ...);

}  // namespace PELK
