#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <osg/BoundingBox>

#include "platform/tiles/SpatialReference.h"

namespace PELK {

// The spatial reference of a task object's "srs" and "srsorigin" ("0,0,0" when the origin is
// missing or not a string); null when "srs" is not a string or the reference cannot be made.
std::shared_ptr<SpatialReference> createSpatialReference(const nlohmann::json& object);

// One element of the task's "inputs".
struct InputConfig {
    // Takes "file" (a string, required), the reference (required) and "maxLevel" (a
    // non-negative integer). False drops the input.
    bool parse(const nlohmann::json& element);
    // Reads the input's box without loading it and merges it into localBox and, through the
    // reference, into worldBox; returns worldBox (localBox without a reference), or the empty box
    // when the input reports none.
    osg::BoundingBoxd boundingBox();

    std::string file;  // local code page
    int32_t maxLevel = 18;
    std::shared_ptr<SpatialReference> srs;
    osg::BoundingBoxd localBox;
    osg::BoundingBoxd worldBox;
};

// The union of the inputs' local boxes expressed in the target reference (empty for a null
// target or when no input has a box).
osg::BoundingBoxd computeInputsBox(const std::vector<InputConfig>& inputs,
                                   const std::shared_ptr<SpatialReference>& target);

}  // namespace PELK
