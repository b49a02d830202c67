#pragma once
#include <memory>
#include <vector>

#include "core/Model.h"
#include "core/ModelNode.h"
#include "render/PointCloud.h"
#include "render/SoftRenderTarget.h"

namespace PELK {

struct CloudRenderParams {
    int pixelSize = 0;  // side of the square views in pixels, 1..SoftRenderTarget::kMaxSide
    float fov = 50.0f;  // vertical field of view, degrees
    // Above 0: each view is thinned into cells of this side as soon as it is drawn, straight from
    // its images, and the cloud comes back as PointCloud::downsample(cellSize) would leave the
    // unthinned one, bit for bit; besides the cells only one view is held. 0 keeps every point.
    double cellSize = 0.0;
};

// The coloured, oriented points of the model seen from 24 directions around its bound (which must
// be computed): six headings, each from level to 60 degrees above. Never null; empty when nothing
// was seen, and empty after an ERROR line when the views cannot be allocated.
std::shared_ptr<PointCloud> modelToCloudSoftRender(const Model& model, const CloudRenderParams& params);

// The 24 cameras of the views, in drawing order: headings 0 to 300 by 60 (outer), pitches 0, -20,
// -40 and -60 (inner), all aimed at the box's centre from the distance at which its bounding
// sphere fills the field of view.
std::vector<RenderCamera> cloudViewCameras(const osg::BoundingBoxd& bound, const CloudRenderParams& params);

// The node's meshes under its own matrix, then its children in order.
void drawNodeCloud(SoftRenderTarget& target, const ModelNode& node);

}  // namespace PELK
