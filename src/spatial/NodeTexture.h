#pragma once
// Texturing a node's geometry result: atlases baked at growing sizes from the node's own pieces, or
// one atlas baked from the next level's textured results. The bake itself is handed in, so the
// stopping rules and the bookkeeping work without a GL context.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "spatial/ProcessOptions.h"

namespace PELK {

class Mesh;
class Model;
class SpatialIndexNode;
class SpatialMesh;

// One bake as the node methods ask for it; the bake's own settings are the bake's business.
struct BakeRequest {
    Model* source = nullptr;   // node-local, drawn from; not owned
    int32_t size = 0;          // atlas side limit in texels
    double texelsPerUnit = 0;  // 0: the bake estimates it
    double viewerPixel = 0;    // largest screen pixel a viewer draws the tile at, node-local units
    bool rgb = true;           // the texture declares three channels (opaque tree)
    int32_t maxSide = 0;       // largest atlas side in texels; 0: none
    std::string label;         // names the node and its inputs in the bake's ERROR lines
};

// Viewers draw a tile (at the default screen-space error of 16 pixels, as CesiumJS does) until its
// parent's geometric error, at most twice its own, spans 16 screen pixels: the largest screen pixel
// a tile of a node's atlas of side limit `size` is drawn at, in node-local units (cube edges).
constexpr double kViewerScreenSpaceError = 16.0;
double drawnPixelSize(const SpatialIndexNode& node, int32_t size);

// Gives a node-local mesh a UV atlas and a new material whose diffuse texture is baked from
// request.source. False leaves the mesh unchanged.
using TextureBake = std::function<bool(Mesh& mesh, BakeRequest& request)>;

// What generateTexture asks for.
struct TextureRequest {
    int32_t size = 0;          // atlas side limit in texels
    double texelsPerUnit = 0;  // 0: the bake estimates it
    bool unshare = false;      // each triangle gets its own vertices after the bake
    std::string label;         // for the bake's ERROR lines; empty: "node:" and the node's id
    // The node's result the mesh was made from (toLocal): the baked vertices at its vertices'
    // node-local positions get their exact positions back. Null: as toWorld places them.
    std::shared_ptr<const SpatialMesh> exact;
    int32_t maxSide = 0;  // largest atlas side (TextureOptions::maxPixelSize); 0: none
};

// Source texels behind a node's pieces ("sta" in the log texts).
struct TextureStatistics {
    // Pieces without a diffuse texture are left out (one WARNING naming the node and their count).
    // Textures are told apart by id, or by object when they have none.
    void add(const std::vector<std::shared_ptr<SpatialMesh>>& pieces, const std::string& node);

    double usePixels = 0;   // texture-space area of the textured pieces, in texels
    double refsPixels = 0;  // width x height summed over the distinct textures
    std::map<std::string, std::pair<int32_t, int32_t>> textures;
};

// Why a leaf gets no larger atlas after one of width x height texels (the next would have four
// times as many): more than all source textures hold (the kept pieces then get a tile of their
// own), more than the pieces use, or more than maxPixelSize squared. Products are 64-bit; a usePixels
// that is not a number never stops.
enum class AtlasBreak { None, RefsPixels, UsePixels, MaxPixels };
AtlasBreak nextAtlasBreak(int32_t width, int32_t height, const TextureStatistics& sta, int32_t maxPixelSize);

// Bakes `mesh` from `model` and stores the result as the node's next result. False when the model
// has no root, the bake fails or the result cannot be stored.
bool generateTexture(SpatialIndexNode& node, Model& model, const std::shared_ptr<Mesh>& mesh,
                     const TextureRequest& request, const TextureBake& bake);
// The piece clipped to the node's cube and stored (its new diffuse texture first), then appended
// to the node's results. False when nothing remains of it or it cannot be stored. saveLocalResult
// places a node-local mesh with toWorld first, and gives the vertices it shares with `exact` (the
// result it was made from, when given) their exact positions back.
bool saveResult(SpatialIndexNode& node, const std::shared_ptr<SpatialMesh>& piece);
bool saveLocalResult(SpatialIndexNode& node, const std::shared_ptr<Mesh>& mesh, const SpatialMesh* exact = nullptr);

// From the node's pieces: results at side limits pixelSize x 2^n until a larger atlas cannot
// gain detail (a node with children gets one). On success the node's results, us and
// textureMethod are replaced. On failure (nothing baked) they stay as they were, but for a node
// without results: it gets its geometry result, untextured, as its one result (WARNING naming the
// node, its inputs and the reason), so its triangles still have a tile.
bool textureFromCuted(SpatialIndexNode& node, const TextureOptions& options, const TextureBake& bake);
// From the largest results of the 64 next-level nodes in and around the cube: one result. On
// failure the node keeps its earlier results, or gets its untextured geometry result as above.
bool textureFromChildren(SpatialIndexNode& node, const TextureOptions& options, const TextureBake& bake);

}  // namespace PELK
