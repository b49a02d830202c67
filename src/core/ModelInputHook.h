#pragma once
#include <functional>
#include <string>

#include <osg/BoundingBox>

namespace PELK {

class Model;

// The model readers live in the input library, which builds on this one. It plugs its reader
// factory in here once at start-up, so that Model::load and readModelBound reach the readers
// without this library linking against them.
struct ModelInputHook {
    // Fills the model from path with the reader that fits it; false when none fits or the
    // reader fails (the factory and the readers log their own lines).
    std::function<bool(const std::string& path, Model& model)> load;
    // The input's box without a full load; the empty box when no reader fits.
    std::function<osg::BoundingBoxd(const std::string& path)> getBound;
};

void setModelInputHook(ModelInputHook hook);
const ModelInputHook& modelInputHook();

}  // namespace PELK
