#include "spatial/NodeRebuild.h"

#include <algorithm>
#include <climits>

#include <glog/logging.h>

#include "core/Model.h"
#include "spatial/NextLevelRing.h"
#include "spatial/NodeMethods.h"
#include "spatial/SpatialIndexNode.h"
#include "spatial/SpatialMesh.h"

namespace PELK {

namespace {

constexpr float kCloudFov = 50.0f;
// Pieces reach this many pixels' worth of the cube's half extents past its faces, so that the
// surface is whole up to the faces before it is clipped there.
constexpr double kReconMarginPixels = 10.0;

}  // namespace

bool modelRecon(SpatialIndexNode& node, Model& model, const GeometryOptions& options, int32_t kind,
                const RebuildSteps& steps) {
    // Render pixels across about one cube edge; the views refuse sizes they cannot hold.
    const int res = int(std::clamp<int64_t>(int64_t(kind) * options.pixelSize * 2, 0, INT_MAX));
    const osg::Vec3d extent = model.bound._max - model.bound._min;
    const double cellSize = extent.length() / res;

    // Thinned into the same cells while it is rendered, so the 24 views' raw points are never held
    // at once; thinning it again then keeps every point.
    std::shared_ptr<PointCloud> cloud = steps.cloud(model, CloudRenderParams{res, kCloudFov, cellSize});
    if (!cloud) {
        LOG(ERROR) << "mesh to cloud  failed";
        return false;
    }
    steps.thin(*cloud, cellSize);
    std::shared_ptr<Mesh> surface = steps.reconstruct(*cloud, options.reconDepth, options.outputDir);
    cloud.reset();
    if (!surface) {
        LOG(ERROR) << "surfaceRecon  failed";
        return false;
    }
    const std::shared_ptr<Mesh> simplified =
        steps.simplify(*surface, SimplifyParams{options.simplifyError / float(res), 1});
    surface.reset();
    if (!simplified) {
        LOG(ERROR) << "mesh simply failed";
        return false;
    }
    const uint64_t sourceVertices = model.vertexCount();
    if (sourceVertices < simplified->vertices.size()) {
        LOG(WARNING) << "model->vertexCount() < result->vertices.size():" << sourceVertices << "<"
                     << simplified->vertices.size();
        return false;
    }
    const std::shared_ptr<SpatialMesh> clipped = interWithAABB(node.toWorld(simplified), node, 0.0);
    if (!clipped) {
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

bool reconFromCuted(SpatialIndexNode& node, const GeometryOptions& options, const RebuildSteps& steps) {
    const std::vector<std::shared_ptr<SpatialMesh>> pieces = node.loadCutedMeshes();
    if (pieces.empty()) return false;
    Model model;
    for (const auto& piece : pieces) {
        const std::shared_ptr<SpatialMesh> clipped = interWithAABB(piece, node, kReconMarginPixels / options.pixelSize);
        if (!clipped) {
            LOG(WARNING) << "SpatialMesh::interWithAABB failed";
            continue;
        }
        node.addMeshToModel(clipped, model, false);
    }
    model.computeBound();
    if (modelRecon(node, model, options, 1, steps)) {
        node.geometryMethod = GeometryProcessMethod::ReconFromCuted;
        return true;
    }
    return keepCuted(node, options);
}

bool reconFromChildren(SpatialIndexNode& node, const GeometryOptions& options, const RebuildSteps& steps) {
    Model model;
    for (const auto& next : loadNextLevelRing(node))
        if (!next->resultId.empty()) node.addMeshToModelById(next->resultId, model, false);
    model.computeBound();
    if (modelRecon(node, model, options, 2, steps)) {
        node.geometryMethod = GeometryProcessMethod::ReconFromChildren;
        return true;
    }
    return keepCuted(node, options);
}

}  // namespace PELK
