#include "app/InputConfig.h"

#include <glog/logging.h>

#include "app/TaskValues.h"
#include "core/Model.h"
#include "platform/tiles/SpatialTransform.h"
#include "platform/util/Util.h"

namespace PELK {

namespace {

template <class Map>
void mergeCorners(const osg::BoundingBoxd& box, osg::BoundingBoxd& into, Map map) {
    for (unsigned i = 0; i < 8; ++i) into.expandBy(map(box.corner(i)));
}

}  // namespace

std::shared_ptr<SpatialReference> createSpatialReference(const nlohmann::json& object) {
    std::string srs;
    if (!readTaskString(object, "srs", srs)) return nullptr;
    std::string origin = "0,0,0";
    readTaskString(object, "srsorigin", origin);
    return SpatialReference::create(srs, origin);
}

bool InputConfig::parse(const nlohmann::json& element) {
    std::string text;
    if (!readTaskString(element, "file", text)) return false;
    file = Util::UTF8_To_string(text);
    srs = createSpatialReference(element);
    if (!srs) {
        LOG(ERROR) << "create srs failed:" << text;
        return false;
    }
    readTaskUnsigned(element, "maxLevel", maxLevel);
    return true;
}

osg::BoundingBoxd InputConfig::boundingBox() {
    const osg::BoundingBoxd box = readModelBound(file);
    if (!box.valid()) return box;
    localBox.expandBy(box);
    if (!srs) return localBox;
    mergeCorners(box, worldBox, [this](const osg::Vec3d& p) { return srs->localToEarth(p); });
    return worldBox;
}

osg::BoundingBoxd computeInputsBox(const std::vector<InputConfig>& inputs,
                                   const std::shared_ptr<SpatialReference>& target) {
    osg::BoundingBoxd result;
    if (!target) return result;
    for (const InputConfig& input : inputs) {
        if (!input.localBox.valid()) continue;
        const auto transform = SpatialTransform::create(input.srs, target);
        if (!transform) {
            LOG(ERROR) << "SpatialTransform::create failed";
            continue;
        }
        mergeCorners(input.localBox, result, [&](const osg::Vec3d& p) { return transform->transformPoint(p); });
    }
    return result;
}

}  // namespace PELK
