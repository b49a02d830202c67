/*
 * Turns a model into a point cloud by software rendering it from 24 orbiting cameras into one
 * reused square target. Each view is cleared and drawn node by node. Without a cell size, every
 * view's points are appended to the cloud; with one, they are fed straight to a CellGrid, whose
 * ordered means become the cloud after the last view. An allocation failure during the views
 * leaves the cloud empty.
 */
#include "render/ModelToCloud.h"

#include <chrono>
#include <cmath>
#include <new>

#include <glog/logging.h>
#include <osg/Math>

#include "render/CellGrid.h"
#include "render/DrawMeshPointCloud.h"

namespace PELK {

namespace {

const double kHeadings[] = {0.0, 60.0, 120.0, 180.0, 240.0, 300.0};
const double kPitches[] = {0.0, -20.0, -40.0, -60.0};

}  // namespace

void drawNodeCloud(SoftRenderTarget& target, const ModelNode& node) {
    for (const auto& mesh : node.meshes)
        if (mesh) drawMeshPointCloudShader(target, *mesh, node.matrix);
    for (const auto& child : node.children)
        if (child) drawNodeCloud(target, *child);
}

std::vector<RenderCamera> cloudViewCameras(const osg::BoundingBoxd& box, const CloudRenderParams& params) {
    const osg::Vec3d extent = box._max - box._min;
    // r is half the box diagonal, the radius of a sphere around the box. d puts that sphere edge
    // to edge across the vertical field: fov 50 gives d = r / tan 25° ≈ 2.14 r.
    const double r = std::sqrt(extent.length2() * 0.25);
    const double d = r / std::tan(osg::DegreesToRadians(params.fov / 2.0));
    LOG(INFO) << "model randius:" << r << " pixelSize:" << params.pixelSize;
    RenderCamera camera;
    camera.fov = params.fov;
    // Both sides are pixelSize, so the aspect is 1.
    camera.aspect = static_cast<float>(params.pixelSize) / static_cast<float>(params.pixelSize);
    camera.near = 0.001;
    // The far plane at r + d reaches the far side of the sphere from the eye.
    camera.far = r + d;
    camera.target = box.center();
    camera.distance = d;
    std::vector<RenderCamera> cameras;
    // One camera is reused, and each push_back stores its state after updateView.
    for (double heading : kHeadings) {
        for (double pitch : kPitches) {
            camera.heading = heading;
            camera.pitch = pitch;
            camera.updateView();
            cameras.push_back(camera);
        }
    }
    return cameras;
}

std::shared_ptr<PointCloud> modelToCloudSoftRender(const Model& model, const CloudRenderParams& params) {
    const auto start = std::chrono::steady_clock::now();
    auto cloud = std::make_shared<PointCloud>();
    const int N = params.pixelSize;
    SoftRenderTarget target;
    if (!target.resize(N, N)) {
        LOG(ERROR) << "model to cloud: no render target of " << N << "x" << N;
        return cloud;
    }

    try {
        std::unique_ptr<CellGrid> grid;
        if (params.cellSize > 0.0) grid.reset(new CellGrid(params.cellSize));
        for (RenderCamera& camera : cloudViewCameras(model.bound, params)) {
            // The target points at the loop's camera, so it is reset to null once the loop ends.
            target.camera = &camera;
            target.clear();
            if (model.root) drawNodeCloud(target, *model.root);
            if (!grid) {
                target.collectPoints(*cloud);
                continue;
            }
            // Every pixel index of the colour image is offered. Pixels for which pointAt returns
            // false are left out and are not counted as skipped.
            grid->add(target.colour->count,
                      [&target](int64_t i, CloudPoint& point) { return target.pointAt(i, point); });
        }
        target.camera = nullptr;
        if (grid) {
            if (grid->skipped() > 0)
                LOG(WARNING) << "downsample skipped " << grid->skipped() << " points without a finite cell";
            cloud->points = grid->means();
            LOG(INFO) << "thinned while rendering to " << cloud->points.size() << " points";
        }
    } catch (const std::bad_alloc&) {
        LOG(ERROR) << "model to cloud: out of memory at " << cloud->points.size() << " points";
        // Replacing the vector discards the points collected before the failure.
        cloud->points = std::vector<CloudPoint>();
    }

    const auto elapsed = std::chrono::steady_clock::now() - start;
    LOG(INFO) << "render point cloud elapse time:"
              << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    // The render target's buffers are released before returning.
    target.release();
    return cloud;
}

}  // namespace PELK
