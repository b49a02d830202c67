#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <osg/BoundingBox>

#include "platform/tiles/SpatialReference.h"

namespace PELK {

// Why a task value could not be used: the value's key and what is wrong with it ("is missing").
struct TaskValueProblem {
    std::string key;
    std::string text;
};

// Whether the object has no such key or holds null under it.
bool notGiven(const nlohmann::json& object, const char* key);

// The spatial reference of a task object's "srs" and "srsorigin" ("0,0,0" when the origin is
// missing or not a string); null when "srs" is not a string or the reference cannot be made, and
// then `problem` (when given) says which.
std::shared_ptr<SpatialReference> createSpatialReference(const nlohmann::json& object,
                                                         TaskValueProblem* problem = nullptr);

// Whether a task object's "srs" and "srsorigin" name an origin near the models: an ENU point, or
// a "srsorigin" other than 0,0,0. Otherwise the origin is that of the reference's own
// coordinates, where models lie at any distance from it.
bool originNearModels(const nlohmann::json& object);

// One element of the task's "inputs".
struct InputConfig {
    // Takes "file" (a string, required), the reference (required) and "maxLevel" (a
    // non-negative integer). False drops the input, and `problem` says why; a reference that
    // cannot be made is named in an ERROR ("create srs failed:" with the file and the reason).
    bool parse(const nlohmann::json& element);
    // Reads the input's box without loading it and merges it into localBox and, through the
    // reference, into worldBox; returns worldBox (localBox without a reference), or the empty box
    // when the input reports none.
    osg::BoundingBoxd boundingBox();

    std::string file;  // local code page
    int32_t maxLevel = 18;
    std::shared_ptr<SpatialReference> srs;
    bool originNearModel = false;  // originNearModels of the element
    osg::BoundingBoxd localBox;
    osg::BoundingBoxd worldBox;
    TaskValueProblem problem;  // set when parse refuses the element
};

// The inputs of the task's "inputs" that parse, in task order ("inputs" may also be an object,
// whose values are walked). When none does, `noInput` is one sentence that says so and why, each
// refused element named with its place in the list ("inputs[0]") and its file.
std::vector<InputConfig> readTaskInputs(const nlohmann::json& task, std::string& noInput);

// The union of the inputs' local boxes expressed in the target reference (empty for a null
// target or when no input has a box).
osg::BoundingBoxd computeInputsBox(const std::vector<InputConfig>& inputs,
                                   const std::shared_ptr<SpatialReference>& target);

}  // namespace PELK
