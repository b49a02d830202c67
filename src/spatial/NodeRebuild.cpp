#include "spatial/NodeRebuild.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <iomanip>
#include <sstream>

#include <glog/logging.h>

#include "spatial/NextLevelRing.h"
#include "spatial/NodeMethods.h"
#include "spatial/SpatialIndexNode.h"
#include "spatial/SpatialMesh.h"
#include "spatial/Surface.h"
#include "spatial/TileSetCheck.h"
#include "spatial/TilesOutput.h"

namespace PELK {

namespace {

constexpr float kCloudFov = 50.0f;
// Pieces reach this many pixels' worth of the cube's half extents past its faces, so that the
// surface is whole up to the faces before it is clipped there.
constexpr double kReconMarginPixels = 10.0;

// Render pixels across about one cube edge; the views refuse sizes they cannot hold.
int renderSize(const GeometryOptions& options, RebuildInput input) {
    const int64_t factor = input == RebuildInput::NextLevel ? 2 : 1;
    return int(std::clamp<int64_t>(factor * options.pixelSize * 2, 0, INT_MAX));
}

// A reconstruction follows its cloud within about a cell and the simplification moves it by up to
// its error: surfaces this many cells from where the pieces lie in a face plane of the cube are put
// there.
constexpr double kFaceReachCells = 2.0;

// The mesh brought back from the node's frame, surfaces within `reach` of the pieces' surface in a
// face plane put where it lies (FacePlaneSurface::putInto), and clipped to its cube; null when
// nothing remains.
std::shared_ptr<SpatialMesh> placeInCube(const LocalRoundTrip& trip, const std::shared_ptr<Mesh>& local,
                                         const FacePlaneSurface* inFaces = nullptr, double reach = 0.0) {
    std::vector<bool> exact;
    const std::shared_ptr<SpatialMesh> world = trip.toWorld(local, &exact);
    if (world && inFaces && reach > 0) {
        inFaces->putInto(world->vertices, world->triangles, exact, reach);
        world->computeBound();
    }
    std::shared_ptr<SpatialMesh> clipped = interWithAABB(world, trip.frame(), 0.0);
    // One that leaves no surface in the cube (hasSurface), such as slivers of a surface placed
    // beyond a face, is none.
    if (clipped && !hasSurface(clipped->view())) clipped.reset();
    if (!clipped) LOG(INFO) << "nothing of the surface remains in the cube: node:" << trip.frame().id;
    return clipped;
}

// The pieces within the cube in the node's frame, simplified as a rebuilt surface is.
std::shared_ptr<Mesh> simplifiedPieces(RebuildJob& job, const GeometryOptions& options, const RebuildSteps& steps) {
    auto inside = std::make_shared<SpatialMesh>();
    inside->vertices = job.within.vertices;
    inside->triangles = job.within.triangles;
    const std::shared_ptr<Mesh> local = job.trip.toLocal(inside);
    if (!local || local->triangles.empty()) return nullptr;
    const int res = renderSize(options, job.input);
    return steps.simplify(*local, SimplifyParams{options.simplifyError / float(res), 1});
}

std::string shares(const SurfaceFit& fit) {
    std::ostringstream text;
    text << std::setprecision(3) << "input " << (fit.inputArea > 0 ? fit.inputAway / fit.inputArea : 0.0)
         << " of " << fit.inputArea << " m2, surface " << (fit.resultArea > 0 ? fit.resultAway / fit.resultArea : 0.0)
         << " of " << fit.resultArea << " m2 farther than " << fit.tolerance << " m; " << fit.lostShare() << " of "
         << fit.inputSeen << " m2 the views along the axes see not covered";
    return text.str();
}

// Whether the result follows the pieces as the tile set check measures every tile made from it.
bool followsThePieces(RebuildJob& job, const SpatialMesh& result) {
    if (job.within.triangles.empty()) return true;
    job.fit = measureSurfaceFit(job.within.view(), result.view(), job.tolerance, job.trip.frame());
    LOG(INFO) << "measured against the pieces: " << shares(job.fit) << ", node:" << job.nodeId;
    return surfaceFits(job.fit);
}

}  // namespace

void prepareRebuild(SpatialIndexNode& node, const GeometryOptions& options, RebuildInput wanted, RebuildJob& job) {
    job = RebuildJob();
    job.nodeId = node.id;
    // A surface rebuilt from what lies around a node whose pieces leave no surface within its cube
    // would show its neighbours' surfaces again, where the finest tiles already do.
    if (!node.cutMeshes.empty() && !holdsSurfaceInCube(node)) {
        LOG(INFO) << "no surface within the cube, not rebuilt: node:" << node.id;
        job.input = RebuildInput::NoSurface;
        return;
    }
    job.trip = LocalRoundTrip(node);
    job.tolerance = rebuiltSurfaceTolerance(node.tileSize, options.pixelSize);
    // A node without pieces (made by hand) has nothing its result is measured against.
    const bool fromNextLevel = wanted == RebuildInput::NextLevel && hasNextLevel(node, options);
    const std::vector<std::shared_ptr<SpatialMesh>> pieces =
        node.cutMeshes.empty() && fromNextLevel ? std::vector<std::shared_ptr<SpatialMesh>>() : node.loadCutedMeshes();
    for (const auto& piece : pieces)
        if (const std::shared_ptr<SpatialMesh> inside = interWithAABB(piece, node, 0.0)) job.within.add(inside->view());
    job.inFaces = FacePlaneSurface(node);
    for (const auto& piece : pieces)
        if (piece) job.inFaces.add(piece->view());
    if (fromNextLevel) {
        for (const auto& next : loadNextLevelRing(node))
            if (!next->resultId.empty()) node.addMeshToModelById(next->resultId, job.model, false);
        job.input = RebuildInput::NextLevel;
    } else {
        if (pieces.empty()) return;
        for (const auto& piece : pieces) {
            const std::shared_ptr<SpatialMesh> clipped =
                interWithAABB(piece, node, kReconMarginPixels / options.pixelSize);
            if (!clipped) {
                LOG(WARNING) << "SpatialMesh::interWithAABB failed";
                continue;
            }
            job.trip.remember(*clipped);
            node.addMeshToModel(clipped, job.model, false);
        }
        job.input = RebuildInput::Pieces;
    }
    job.model.computeBound();
}

void runRebuildSteps(RebuildJob& job, const GeometryOptions& options, const RebuildSteps& steps,
                     const ReconGate& reconGate) {
    job.result.reset();
    job.simplifiedPieces = false;
    if (job.input != RebuildInput::Pieces && job.input != RebuildInput::NextLevel) return;
    Model& model = job.model;
    if (!model.root || model.meshes.empty()) {
        // Nothing to rebuild from (no result in the next level): no fault, the node keeps its pieces.
        LOG(WARNING) << "surfaceRecon  skipped, no points:" << job.nodeId;
        return;
    }
    const int res = renderSize(options, job.input);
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
    std::shared_ptr<SpatialMesh> result =
        placeInCube(job.trip, simplified, &job.inFaces, kFaceReachCells * cellSize * job.trip.frame().tileSize);
    simplified.reset();
    if (result && followsThePieces(job, *result)) {
        job.result = std::move(result);
        return;
    }
    // A surface that leaves nothing in the cube (a wall in a face plane rebuilt beyond it) falls
    // short as much as one that departs from the pieces.
    if (result)
        LOG(WARNING) << "rebuilt surface departs from the pieces (" << shares(job.fit)
                     << "), the pieces simplified instead: node:" << job.nodeId;
    else
        LOG(WARNING) << "rebuilt surface leaves no surface in the cube, the pieces simplified instead: node:"
                     << job.nodeId;
    const std::shared_ptr<Mesh> pieces = simplifiedPieces(job, options, steps);
    result = pieces && pieces->vertices.size() <= sourceVertices ? placeInCube(job.trip, pieces) : nullptr;
    if (result && followsThePieces(job, *result)) {
        job.result = std::move(result);
        job.simplifiedPieces = true;
        return;
    }
    LOG(WARNING) << "the pieces simplified depart from them too (" << shares(job.fit) << "): node:" << job.nodeId;
}

namespace {

bool storeResult(SpatialIndexNode& node, const std::shared_ptr<SpatialMesh>& result) {
    if (!result) return false;
    if (!saveSpatialMesh(node.cache(), result)) {
        LOG(ERROR) << "rebuilt result not stored, node:" << node.id;
        return false;
    }
    node.resultId = result->id;
    return true;
}

}  // namespace

bool finishRebuild(SpatialIndexNode& node, const GeometryOptions& options, RebuildJob& job) {
    const RebuildInput input = job.input;
    const bool simplified = job.simplifiedPieces;
    const bool stored = (input == RebuildInput::Pieces || input == RebuildInput::NextLevel) && storeResult(node, job.result);
    job = RebuildJob();
    job.input = input;
    switch (input) {
        case RebuildInput::None: return false;
        case RebuildInput::NoSurface: return keepPiecesAsResult(node);
        case RebuildInput::Pieces:
        case RebuildInput::NextLevel: break;
    }
    if (!stored) {
        LOG(WARNING) << "rebuild not used, the node keeps its pieces: node:" << node.id;
        return keepPiecesAsResult(node);
    }
    node.geometryMethod = input == RebuildInput::NextLevel && !simplified ? GeometryProcessMethod::ReconFromChildren
                                                                           : GeometryProcessMethod::ReconFromCuted;
    // Without a next level no finer tile holds the node's input triangles: its pieces stay, for
    // a tile of their own below the rebuilt surface. With one, pieces a reloaded record kept go.
    if (hasNextLevel(node, options))
        node.keptMeshes.clear();
    else
        keepPieces(node, node.loadCutedMeshes());
    return true;
}

bool reconFromCuted(SpatialIndexNode& node, const GeometryOptions& options, const RebuildSteps& steps) {
    RebuildJob job;
    prepareRebuild(node, options, RebuildInput::Pieces, job);
    runRebuildSteps(job, options, steps);
    return finishRebuild(node, options, job);
}

bool reconFromChildren(SpatialIndexNode& node, const GeometryOptions& options, const RebuildSteps& steps) {
    RebuildJob job;
    prepareRebuild(node, options, RebuildInput::NextLevel, job);
    runRebuildSteps(job, options, steps);
    return finishRebuild(node, options, job);
}

}  // namespace PELK
