#pragma once
// Rebuilding a node's geometry: its pieces, or the next level's results around it, rendered into a
// point cloud, thinned, reconstructed as a surface, simplified and clipped to the node's cube. The
// steps are handed in, so every failure path works without rendering or reconstructing.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "render/MeshSimply.h"
#include "render/ModelToCloud.h"
#include "render/PointCloud.h"
#include "spatial/ProcessOptions.h"

namespace PELK {

class Mesh;
class Model;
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

// Rebuilds the node's geometry from `model`, node-local with its bound computed. `kind` 1 (from
// pieces) renders at twice the pixel size, 2 (from the next level, twice the extent) at four times.
// True with the clipped surface stored as the node's result; false after a log line, the node
// unchanged.
bool modelRecon(SpatialIndexNode& node, Model& model, const GeometryOptions& options, int32_t kind,
                const RebuildSteps& steps);

// From the node's pieces, clipped with a margin so that the surface reaches past the cube's faces.
// A failed rebuild keeps the pieces (keepCuted). False only when that fails too.
bool reconFromCuted(SpatialIndexNode& node, const GeometryOptions& options, const RebuildSteps& steps);
// From the stored results of the 64 next-level nodes in and around the cube; falls back likewise.
bool reconFromChildren(SpatialIndexNode& node, const GeometryOptions& options, const RebuildSteps& steps);

}  // namespace PELK
