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
#include "spatial/FacePlaneSurface.h"
#include "spatial/LocalRoundTrip.h"
#include "spatial/ProcessOptions.h"
#include "spatial/SurfaceFit.h"

namespace PELK {

class Mesh;
class SpatialIndexNode;
class SpatialMesh;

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

// What a node's rebuild starts from.
enum class RebuildInput {
    None,       // no piece loads: nothing is rebuilt, nothing kept
    NoSurface,  // the pieces leave no surface within the cube (holdsSurfaceInCube): not rebuilt, the
                // node keeps its pieces, which give it no tile
    Pieces,     // the pieces clipped with a margin, rendered at twice the pixel size
    NextLevel,  // the next level's results around the cube: twice the extent, four times the pixel size
};

// One node's rebuild, in three parts so that several nodes can run their steps at once while the
// object cache stays on the main thread: prepareRebuild gathers the node-local input (cache
// loads, main thread), runRebuildSteps renders, thins, reconstructs, simplifies, places the surface
// in the cube and measures it against the pieces (any thread, no cache), finishRebuild stores the
// surface or keeps the pieces (cache stores, main thread).
struct RebuildJob {
    std::string nodeId;
    RebuildInput input = RebuildInput::None;
    Model model;               // node-local, bound computed
    LocalRoundTrip trip;       // the node's frame; the model's exact positions (Pieces)
    FacePlaneSurface inFaces;  // the pieces' surface in the cube's face planes, where a rebuilt one goes
    // The node's pieces clipped to its cube: what the result shows within its geometric error
    // (`tolerance`). Empty for a node without pieces: its result is not measured.
    TriangleSurface within;
    double tolerance = 0;
    // The result in the index frame, clipped to the cube; null when a step failed or neither the
    // rebuilt surface nor the pieces simplified follow the pieces (its line is written).
    std::shared_ptr<SpatialMesh> result;
    bool simplifiedPieces = false;  // the result is the pieces simplified
    SurfaceFit fit;                 // of the last surface measured
    uint64_t cloudPoints = 0;       // the thinned cloud's points
};

// The input for `wanted` (Pieces or NextLevel): the node's pieces clipped with a margin, or the
// stored results of the next level's 64 cubes in and around the node's cube. A node without a next
// level (hasNextLevel) is rebuilt from its pieces. Either way the pieces' surface in the cube's face
// planes is gathered (inFaces), where a rebuilt surface near it is put. A node whose pieces leave no
// surface within its cube gets no input (INFO "no surface within the cube, not rebuilt: node:ID").
void prepareRebuild(SpatialIndexNode& node, const GeometryOptions& options, RebuildInput wanted, RebuildJob& job);
// The steps on the prepared model. `reconstruct` is called through `reconGate` when given, with
// the thinned cloud's point count, so that the caller can bound the reconstructions at once. The
// surface, clipped to the cube, is measured against the pieces within it as the tile set check
// measures every tile made from it (surfaceFits at rebuiltSurfaceTolerance); one that departs from
// them (WARNING naming the node and the shares) is replaced by the pieces simplified to the same
// error when those follow the pieces, else the node keeps its pieces (WARNING).
using ReconGate = std::function<std::shared_ptr<Mesh>(uint64_t points, const std::function<std::shared_ptr<Mesh>()>&)>;
void runRebuildSteps(RebuildJob& job, const GeometryOptions& options, const RebuildSteps& steps,
                     const ReconGate& reconGate = {});
// True with the clipped surface stored as the node's result and its method set (ReconFromCuted for
// the pieces simplified); a node without a next level also keeps its pieces clipped to its cube
// (keptMeshes), as no finer tile holds them; a node with one keeps none. Otherwise the node keeps
// its pieces (keepPiecesAsResult, WARNING "rebuild not used, the node keeps its pieces: node:ID"
// after a failed rebuild), and the result is that of keeping them. False without pieces.
bool finishRebuild(SpatialIndexNode& node, const GeometryOptions& options, RebuildJob& job);

// From the node's pieces, clipped with a margin so that the surface reaches past the cube's faces.
// A failed rebuild keeps the pieces (keepPiecesAsResult). False only when that fails too. A node
// without a next level keeps its pieces beside the surface as well (finishRebuild).
bool reconFromCuted(SpatialIndexNode& node, const GeometryOptions& options, const RebuildSteps& steps);
// From the stored results of the 64 next-level nodes in and around the cube; falls back likewise.
// A node without children is rebuilt from its pieces.
bool reconFromChildren(SpatialIndexNode& node, const GeometryOptions& options, const RebuildSteps& steps);

}  // namespace PELK
