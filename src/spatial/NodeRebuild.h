#pragma once
// Rebuilding a node's geometry: its pieces, or the next level's results around it, rendered into a
// point cloud, thinned, reconstructed as a surface, simplified and clipped to the node's cube. The
// steps are handed in, so every failure path works without rendering or reconstructing.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/Model.h"
#include "render/MeshSimply.h"
#include "render/ModelToCloud.h"
#include "render/PointCloud.h"
#include "spatial/ProcessOptions.h"

namespace PELK {

class Mesh;
class SpatialIndexNode;

// A reconstruction from a thinned cloud: null when the cloud yields no surface.
std::shared_ptr<Mesh> reconstructSurface(const PointCloud& cloud, int32_t depth, const std::string& tempDir);
// PointCloud::downsample as a step.
bool thinCloud(PointCloud& cloud, double cellSize);

// The steps of one rebuild, the program's by default. A null cloud, surface or simplified mesh fails
// the rebuild; the thinning's result is not examined (an empty cloud fails the reconstruction).
struct RebuildSteps {
    std::function<std::shared_ptr<PointCloud>(const Model&, const CloudRenderParams&)> cloud = modelToCloudSoftRender;
    std::function<bool(PointCloud&, double cellSize)> thin = thinCloud;
    std::function<std::shared_ptr<Mesh>(const PointCloud&, int32_t depth, const std::string& tempDir)> reconstruct =
        reconstructSurface;
    std::function<std::shared_ptr<Mesh>(const Mesh&, const SimplifyParams&)> simplify = meshSimply;
};

// One node's rebuild, in three parts so that several nodes can run their steps at once while the
// object cache stays on the main thread: prepareRebuild gathers the node-local input (cache
// loads, main thread), runRebuildSteps renders, thins, reconstructs and simplifies (any thread, no
// cache), finishRebuild stores the surface or keeps the pieces (cache stores, main thread).
struct RebuildJob {
    std::string nodeId;
    // 1 from the pieces (twice the pixel size), 2 from the next level (twice the extent, four
    // times the pixel size); 0 when no piece loads and nothing is rebuilt.
    int32_t kind = 0;
    Model model;  // node-local, bound computed
    // The node-local surface, simplified; null when a step failed (its line is written).
    std::shared_ptr<Mesh> surface;
    uint64_t cloudPoints = 0;  // the thinned cloud's points
    // False when the node's pieces leave no surface within its cube (holdsSurfaceInCube): it is not
    // rebuilt, and keeps its pieces, which give it no tile.
    bool ownSurface = true;
};

// The input of a rebuild of `kind`: the node's pieces clipped with a margin, or the stored results
// of the next level's 64 cubes in and around the node's cube. A node without children has no next
// level and is rebuilt from its pieces. A node whose pieces leave no surface within its cube gets
// no input (INFO "no surface within the cube, not rebuilt: node:ID").
void prepareRebuild(SpatialIndexNode& node, const GeometryOptions& options, int32_t kind, RebuildJob& job);
// The steps on the prepared model. `reconstruct` is called through `reconGate` when given, with
// the thinned cloud's point count, so that the caller can bound the reconstructions at once.
using ReconGate = std::function<std::shared_ptr<Mesh>(uint64_t points, const std::function<std::shared_ptr<Mesh>()>&)>;
void runRebuildSteps(RebuildJob& job, const GeometryOptions& options, const RebuildSteps& steps,
                     const ReconGate& reconGate = {});
// True with the clipped surface stored as the node's result and its method set; a node without a
// next level also keeps its pieces clipped to its cube (keptMeshes), as no finer tile holds them;
// a node with one keeps none. Otherwise the node keeps its pieces (keepCuted), and the result is keepCuted's. False without
// pieces.
bool finishRebuild(SpatialIndexNode& node, const GeometryOptions& options, RebuildJob& job);

// Rebuilds the node's geometry from `model`, node-local with its bound computed. `kind` 1 (from
// pieces) renders at twice the pixel size, 2 (from the next level, twice the extent) at four times.
// True with the clipped surface stored as the node's result; false after a log line, the node
// unchanged.
bool modelRecon(SpatialIndexNode& node, Model& model, const GeometryOptions& options, int32_t kind,
                const RebuildSteps& steps);

// From the node's pieces, clipped with a margin so that the surface reaches past the cube's faces.
// A failed rebuild keeps the pieces (keepCuted). False only when that fails too. A node without a
// next level keeps its pieces beside the surface as well (finishRebuild).
bool reconFromCuted(SpatialIndexNode& node, const GeometryOptions& options, const RebuildSteps& steps);
// From the stored results of the 64 next-level nodes in and around the cube; falls back likewise.
// A node without children is rebuilt from its pieces.
bool reconFromChildren(SpatialIndexNode& node, const GeometryOptions& options, const RebuildSteps& steps);

}  // namespace PELK
