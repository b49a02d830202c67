#include "spatial/NodeRebuild.h"

#include <algorithm>
#include <climits>

#include <glog/logging.h>

#include "spatial/NextLevelRing.h"
#include "spatial/NodeMethods.h"
#include "spatial/SpatialIndexNode.h"
#include "spatial/SpatialMesh.h"
#include "spatial/Surface.h"

namespace PELK {

namespace {

constexpr float kCloudFov = 50.0f;
// Pieces reach this many pixels' worth of the cube's half extents past its faces, so that the
// surface is whole up to the faces before it is clipped there.
constexpr double kReconMarginPixels = 10.0;

// Render pixels across about one cube edge; the views refuse sizes they cannot hold.
int renderSize(const GeometryOptions& options, int32_t kind) {
    return int(std::clamp<int64_t>(int64_t(kind) * options.pixelSize * 2, 0, INT_MAX));
}

}  // namespace

void prepareRebuild(SpatialIndexNode& node, const GeometryOptions& options, int32_t kind, RebuildJob& job) {
    job = RebuildJob();
    job.nodeId = node.id;
    // A surface rebuilt from what lies around a node whose pieces leave no surface within its cube
    // would show its neighbours' surfaces again, where the finest tiles already do.
    if (!node.cutMeshes.empty() && !holdsSurfaceInCube(node)) {
        LOG(INFO) << "no surface within the cube, not rebuilt: node:" << node.id;
        job.kind = 1;
        job.ownSurface = false;
        return;
    }
    if (kind == 2 && !node.children.empty()) {
        for (const auto& next : loadNextLevelRing(node))
            if (!next->resultId.empty()) node.addMeshToModelById(next->resultId, job.model, false);
        job.kind = 2;
    } else {
        const std::vector<std::shared_ptr<SpatialMesh>> pieces = node.loadCutedMeshes();
        if (pieces.empty()) return;
        for (const auto& piece : pieces) {
            const std::shared_ptr<SpatialMesh> clipped =
                interWithAABB(piece, node, kReconMarginPixels / options.pixelSize);
            if (!clipped) {
                LOG(WARNING) << "SpatialMesh::interWithAABB failed";
                continue;
            }
            node.addMeshToModel(clipped, job.model, false);
        }
        job.kind = 1;
    }
    job.model.computeBound();
}

void runRebuildSteps(RebuildJob& job, const GeometryOptions& options, const RebuildSteps& steps,
                     const ReconGate& reconGate) {
    job.surface.reset();
    if (job.kind == 0 || !job.ownSurface) return;
    Model& model = job.model;
    if (!model.root || model.meshes.empty()) {
        // Nothing to rebuild from (no result in the next level): no fault, the node keeps its pieces.
        LOG(WARNING) << "surfaceRecon  skipped, no points:" << job.nodeId;
        return;
    }
    const int res = renderSize(options, job.kind);
    const osg::Vec3d extent = model.bound._max - model.bound._min;
    const double cellSize = extent.length() / res;

    // Thinned into the same cells while it is rendered, so the 24 views' raw points are never held
    // at once; thinning it again then keeps every point.
    std::shared_ptr<PointCloud> cloud = steps.cloud(model, CloudRenderParams{res, kCloudFov, cellSize});
    if (!cloud) {
        LOG(ERROR) << "mesh to cloud  failed";
        return;
    }
    steps.thin(*cloud, cellSize);
    job.cloudPoints = cloud->points.size();
    if (cloud->points.empty()) {
        LOG(WARNING) << "surfaceRecon  skipped, no points:" << job.nodeId;
        return;
    }
    const auto reconstruct = [&] { return steps.reconstruct(*cloud, options.reconDepth, options.outputDir); };
    std::shared_ptr<Mesh> surface = reconGate ? reconGate(job.cloudPoints, reconstruct) : reconstruct();
    cloud.reset();
    if (!surface) {
        LOG(ERROR) << "surfaceRecon  failed";
        return;
    }
    std::shared_ptr<Mesh> simplified = steps.simplify(*surface, SimplifyParams{options.simplifyError / float(res), 1});
    surface.reset();
    if (!simplified) {
        LOG(ERROR) << "mesh simply failed";
        return;
    }
    const uint64_t sourceVertices = model.vertexCount();
    if (sourceVertices < simplified->vertices.size()) {
        LOG(WARNING) << "model->vertexCount() < result->vertices.size():" << sourceVertices << "<"
                     << simplified->vertices.size();
        return;
    }
    job.surface = std::move(simplified);
}

namespace {

// Stores the rebuilt surface clipped to the cube as the node's result. One that leaves no surface
// in the cube (hasSurface), such as a wall along a face that the rebuild placed beyond it, is none.
bool storeRebuilt(SpatialIndexNode& node, const std::shared_ptr<Mesh>& surface) {
    if (!surface) return false;
    const std::shared_ptr<SpatialMesh> clipped = interWithAABB(node.toWorld(surface), node, 0.0);
    if (!clipped || !hasSurface(clipped->view())) {
        LOG(INFO) << "modelRecon interWithAABB failed";
        return false;
    }
    if (!saveSpatialMesh(clipped)) {
        LOG(ERROR) << "rebuilt result not stored, node:" << node.id;
        return false;
    }
    node.resultId = clipped->id;
    return true;
}

}  // namespace

bool finishRebuild(SpatialIndexNode& node, const GeometryOptions& options, RebuildJob& job) {
    if (job.kind == 0) return false;
    const bool rebuilt = storeRebuilt(node, job.surface);
    job.surface.reset();
    job.model = Model();
    if (!job.ownSurface) {
        GeometryOptions keep = options;
        keep.method = int32_t(GeometryProcessMethod::KeepCuted);
        return keepCuted(node, keep);
    }
    if (rebuilt) {
        node.geometryMethod =
            job.kind == 2 ? GeometryProcessMethod::ReconFromChildren : GeometryProcessMethod::ReconFromCuted;
        // Without a next level no finer tile holds the node's input triangles: its pieces stay, for
        // a tile of their own below the rebuilt surface. With one, pieces a reloaded record kept go.
        if (hasNextLevel(node, options))
            node.keptMeshes.clear();
        else
            keepPieces(node, node.loadCutedMeshes());
        return true;
    }
    return keepCuted(node, options);
}

bool modelRecon(SpatialIndexNode& node, Model& model, const GeometryOptions& options, int32_t kind,
                const RebuildSteps& steps) {
    RebuildJob job;
    job.nodeId = node.id;
    job.kind = kind;
    std::swap(job.model, model);
    runRebuildSteps(job, options, steps);
    std::swap(job.model, model);
    return storeRebuilt(node, job.surface);
}

bool reconFromCuted(SpatialIndexNode& node, const GeometryOptions& options, const RebuildSteps& steps) {
    RebuildJob job;
    prepareRebuild(node, options, 1, job);
    runRebuildSteps(job, options, steps);
    return finishRebuild(node, options, job);
}

bool reconFromChildren(SpatialIndexNode& node, const GeometryOptions& options, const RebuildSteps& steps) {
    RebuildJob job;
    prepareRebuild(node, options, 2, job);
    runRebuildSteps(job, options, steps);
    return finishRebuild(node, options, job);
}

}  // namespace PELK
