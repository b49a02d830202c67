/*
 * Turns the task's "inputs" list into InputConfig records and measures the inputs' boxes.
 * readTaskInputs calls InputConfig::parse on each element and gathers one sentence naming every
 * refused element. parse relies on createSpatialReference, which sorts out why a reference could
 * not be made, and on originNearModels. Later, InputConfig::boundingBox reads a file's box into
 * localBox and worldBox, and computeInputsBox maps every local box into a target reference. Both
 * carry a box by its eight corners, so a rotating or curved mapping yields the axis-aligned box
 * around the mapped corners.
 */
#include "app/InputConfig.h"

#include <cctype>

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

bool notGiven(const nlohmann::json& object, const char* key) {
    const nlohmann::json* value = taskMember(object, key);
    return !value || value->is_null();
}

bool originNearModels(const nlohmann::json& object) {
    std::string srs, offsetText;
    readTaskString(object, "srs", srs);
    readTaskString(object, "srsorigin", offsetText);
    osg::Vec3d offset;
    if (SpatialReference::parseOrigin(offsetText, offset) && offset != osg::Vec3d()) return true;
    // The "ENU:" prefix is matched without regard to case, after leading whitespace: "
    // enu:48.2,16.37" counts. "EPSG:32650" with "srsorigin" 0,0,0 does not.
    const size_t start = srs.find_first_not_of(" \t\r\n");
    if (start == std::string::npos || srs.size() - start < 4) return false;
    std::string prefix = srs.substr(start, 4);
    for (char& c : prefix) c = char(std::toupper(static_cast<unsigned char>(c)));
    return prefix == "ENU:";
}

std::shared_ptr<SpatialReference> createSpatialReference(const nlohmann::json& object, TaskValueProblem* problem) {
    TaskValueProblem why;
    std::string srs;
    std::string origin = "0,0,0";
    std::shared_ptr<SpatialReference> reference;
    osg::Vec3d offset;
    if (!readTaskString(object, "srs", srs)) {
        why = {"srs", notGiven(object, "srs") ? "missing" : "not a string"};
    } else {
        readTaskString(object, "srsorigin", origin);
        reference = SpatialReference::create(srs, origin);
        // Reasons are tried in a fixed order: an unparsable origin first, then an ENU text with
        // non-decimal numbers, then one out of range, else an unknown text. The first that applies
        // is reported.
        if (reference) {
            // Made: nothing to say.
        } else if (!SpatialReference::parseOrigin(origin, offset)) {
            why = {"srsorigin", "not three numbers: \"" + origin + "\""};
        } else if (const std::string number = SpatialReference::enuNumberProblem(srs); !number.empty()) {
            why = {"srs", "not decimal: \"" + srs + "\" has " + number};
        } else if (const std::string range = SpatialReference::enuRangeProblem(srs); !range.empty()) {
            why = {"srs", "out of range: \"" + srs + "\" has " + range};
        } else {
            why = {"srs", "unknown: \"" + srs + "\" is not a reference"};
        }
    }
    // On success the problem written is empty, clearing any earlier one.
    if (problem) *problem = why;
    return reference;
}

bool InputConfig::parse(const nlohmann::json& element) {
    // A reused InputConfig starts without a stale reason.
    problem = {};
    if (!element.is_object()) {
        problem = {"", "not an object"};
        return false;
    }
    std::string text;
    if (!readTaskString(element, "file", text)) {
        problem = {"file", notGiven(element, "file") ? "missing" : "not a string"};
        return false;
    }
    // file is set before the reference is made, so a refused element is still named with its file.
    file = Util::UTF8_To_string(text);
    srs = createSpatialReference(element, &problem);
    if (!srs) {
        LOG(ERROR) << "create srs failed:" << text << " (\"" << problem.key << "\" " << problem.text << ")";
        return false;
    }
    originNearModel = originNearModels(element);
    // Without "maxLevel" the input keeps its default of 18.
    readTaskUnsigned(element, "maxLevel", maxLevel);
    return true;
}

std::vector<InputConfig> readTaskInputs(const nlohmann::json& task, std::string& noInput) {
    std::vector<InputConfig> inputs;
    noInput.clear();
    const nlohmann::json* list = taskMember(task, "inputs");
    if (!list || (!list->is_array() && !list->is_object())) {
        noInput = "at least one input is needed, and the task has no \"inputs\" list";
        return inputs;
    }
    std::string refused;
    // i counts every element, accepted or not, so "inputs[i]" matches the element's place in the
    // list.
    size_t i = 0;
    for (const nlohmann::json& element : *list) {
        InputConfig input;
        if (input.parse(element)) {
            inputs.push_back(input);
        } else {
            std::string name = "inputs[" + std::to_string(i) + "]";
            if (!input.file.empty()) name += " (" + input.file + ")";
            refused += refused.empty() ? "" : "; ";
            refused += input.problem.key.empty() ? name + " is " + input.problem.text
                                                 : "the \"" + input.problem.key + "\" of " + name + " is " +
                                                       input.problem.text;
        }
        ++i;
    }
    // When some inputs are accepted, noInput stays empty, and refused elements are not reported
    // here.
    if (inputs.empty())
        noInput = refused.empty() ? "at least one input is needed, and the task's \"inputs\" list is empty"
                                  : "at least one input is needed, and none could be used: " + refused;
    return inputs;
}

osg::BoundingBoxd InputConfig::boundingBox() {
    const osg::BoundingBoxd box = readModelBound(file);
    // A file that reports no box leaves both boxes unchanged. Each call expands rather than
    // replaces, so repeated calls accumulate.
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
        // Inputs whose box was never read, or that reported none, add nothing. A failed transform
        // is logged, and that input is skipped.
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
