/*
 * Checks a parsed task before it runs, logging every problem it finds rather than stopping at the
 * first. warnUnknownTaskKeys runs first and never fails the task. Each entry of taskValueRanges is
 * then looked up with findValues, which expands "inputs" to every element of the input list:
 * numbers out of range are ERRORs, and non-integers are WARNINGs. checkRelations then tests how
 * values relate to each other, and warnChangedValues runs only when everything passed.
 * warnShallowInputs is separate and works on configs that have already been read, not on the JSON.
 */
#include "app/TaskLimits.h"

#include <cmath>
#include <limits>
#include <sstream>
#include <string>

#include <glog/logging.h>

#include "app/TaskKeys.h"
#include "app/TaskValues.h"
#include "cach/CachManager.h"
#include "platform/tiles/cesium/Config.h"
#include "platform/util/InputWarning.h"

namespace PELK {

namespace {

using json = nlohmann::json;

// The 32-bit bounds are held as int64_t so that ranges for int32 fields compare directly with
// values read as int64_t.
constexpr int64_t kInt32Min = std::numeric_limits<int32_t>::min();
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();
constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();

// A value found under its keys, with its name as the messages show it ("inputs[2].maxLevel").
struct FoundValue {
    std::string name;
    // Points into the task JSON, so it is only valid while that task lives and is not modified.
    const json* value = nullptr;
};

// Appends each key to `name` with a "." between them, and with no leading dot when `name` is
// empty. For example, "inputs[2]" plus {"maxLevel"} gives "inputs[2].maxLevel", and "" plus
// {"index","minLevel"} gives "index.minLevel".
std::string joinKeys(std::vector<const char*>::const_iterator begin, std::vector<const char*>::const_iterator end,
                     std::string name) {
    for (auto it = begin; it != end; ++it) name += (name.empty() ? "" : ".") + std::string(*it);
    return name;
}

// The values present under the keys; "inputs" walks the input list as the run does.
std::vector<FoundValue> findValues(const json& task, const std::vector<const char*>& keys) {
    std::vector<FoundValue> found;
    std::vector<const json*> starts;
    std::vector<std::string> names;
    auto rest = keys.begin();
    // Reads keys.front(), so every key list passed in must be non-empty; every entry of
    // taskValueRanges is.
    if (std::string(keys.front()) == "inputs") {
        const json* list = taskMember(task, "inputs");
        // A missing list, or one of another type, yields nothing. Iterating an object visits its
        // values, which are still named by position ("inputs[0]").
        if (!list || (!list->is_array() && !list->is_object())) return found;
        size_t i = 0;
        for (const json& element : *list) {
            starts.push_back(&element);
            names.push_back("inputs[" + std::to_string(i++) + "]");
        }
        ++rest;
    } else {
        starts.push_back(&task);
        names.emplace_back();
    }
    for (size_t i = 0; i < starts.size(); ++i) {
        const json* v = starts[i];
        // The walk stops as soon as a key is missing or an intermediate value is not an object,
        // because taskMember then returns null.
        for (auto it = rest; it != keys.end() && v; ++it) v = taskMember(*v, *it);
        // A JSON null counts as absent, so it is neither range-checked nor warned about.
        if (v && !v->is_null()) found.push_back({joinKeys(rest, keys.end(), names[i]), v});
    }
    return found;
}

// For example, "0..30".
std::string rangeText(const TaskValueRange& range) {
    return std::to_string(range.min) + ".." + std::to_string(range.max);
}

// The stream writes non-finite doubles as nan or inf, whereas dump() would write null, which would
// hide the value that was refused.
std::string valueText(const json& value) {
    if (value.is_number_float() && !std::isfinite(value.get<double>())) {
        std::ostringstream text;
        text << value.get<double>();
        return text.str();
    }
    return value.dump();
}

// Tests by stored type. An unsigned value is compared as uint64_t, and the lower bound is skipped
// when min <= 0, because casting a negative min such as kInt32Min to uint64_t would give a huge
// bound that refuses every value.
bool inRange(const json& value, const TaskValueRange& range) {
    if (value.is_number_unsigned()) {
        const uint64_t v = value.get<uint64_t>();
        return v <= static_cast<uint64_t>(range.max) && (range.min <= 0 || v >= static_cast<uint64_t>(range.min));
    }
    if (value.is_number_integer()) {
        const int64_t v = value.get<int64_t>();
        return v >= range.min && v <= range.max;
    }
    // Floating values are compared as doubles, and a NaN fails both comparisons, so it is refused.
    // An in-range value such as 5.5 passes here and is then warned about as a non-integer.
    const double v = value.get<double>();
    return v >= static_cast<double>(range.min) && v <= static_cast<double>(range.max);
}

// An integer value of the task, or `fallback` when it is missing or not an integer.
int64_t integerOr(const json& task, const std::vector<const char*>& keys, int64_t fallback) {
    // Only the first found value is used, which for "inputs" keys would be inputs[0] alone.
    const std::vector<FoundValue> found = findValues(task, keys);
    // A float or non-number gives the fallback, as the typed readers keep their default.
    if (found.empty() || !found.front().value->is_number_integer()) return fallback;
    return found.front().value->get<int64_t>();
}

// Relations between values that are each in range.
bool checkRelations(const json& task) {
    const int64_t minLevel = integerOr(task, {"index", "minLevel"}, 0);
    const int64_t maxLevel = integerOr(task, {"index", "maxLevel"}, 0);
    // 0 stands for a level derived from the inputs.
    if (minLevel > 0 && maxLevel > 0 && minLevel > maxLevel) {
        LOG(ERROR) << "task value refused: index.minLevel = " << minLevel << " is above index.maxLevel = " << maxLevel
                   << " (required: minLevel <= maxLevel)";
        return false;
    }
    // A pass's skip count leaves its nodes as the stored trees have them; a run that imports its
    // inputs stores the trees anew, so a node left out would have no result and no tile.
    if (integerOr(task, {"index", "import", "skip"}, 0) >= 0) {
        // Each pass skip key, with its group and the pass name used in the message. This table is
        // consulted only when index.import.skip is missing, non-integer or >= 0, all of which
        // count as 0 by the fallback above.
        static const struct {
            const char* group;
            const char* key;
            const char* pass;
        } skips[] = {{"geometry", "skipGpCuted", "gpKeepCuted"},
                     {"geometry", "skipGpReconCuted", "gpReconFromCuted"},
                     {"geometry", "skipGpReconChildren", "gpReconFromChildren"},
                     {"texture", "skipTpCuted", "tpFromCuted"},
                     {"texture", "skipTpChildren", "tpFromChildren"}};
        bool usable = true;
        // Checks both trees against all five keys, ten values in total, and logs every nonzero
        // one, not just the first.
        for (const char* tree : {"alpha", "opaque"})
            for (const auto& s : skips) {
                const int64_t skip = integerOr(task, {"index", tree, s.group, s.key}, 0);
                // A value of 0 leaves out nothing. A negative value is reported as leaving out the
                // whole pass, and a positive one as leaving out that many nodes; for example, 3
                // reads "leaves out the first 3 nodes of the gpKeepCuted pass".
                if (skip == 0) continue;
                LOG(ERROR) << "task value refused: index." << tree << "." << s.group << "." << s.key << " = " << skip
                           << " leaves out "
                           << (skip < 0 ? std::string("the ") : "the first " + std::to_string(skip) + " nodes of the ")
                           << s.pass << " pass of the " << tree
                           << " tree, but the run imports its inputs, so those nodes would have no result"
                           << " (pass skips need index.import.skip < 0, a reload of the stored trees)";
                usable = false;
            }
        return usable;
    }
    return true;
}

// Only a task that runs has values changed: after a refusal this would describe a run that never
// happens, with the refused value in it.
void warnChangedValues(const json& task) {
    // Missing values fall back to a default-constructed IndexConfig, so the comparison matches
    // what the reader will use.
    const IndexConfig defaults;
    const int64_t pixelSize = integerOr(task, {"index", "pixelSize"}, defaults.pixelSize);
    const int64_t maxTextureSize = integerOr(task, {"index", "maxTextureSize"}, defaults.maxTextureSize);
    // For example, pixelSize 256 with maxTextureSize 128 warns that every node gets one atlas of
    // side 256.
    if (maxTextureSize < pixelSize)
        LOG_INPUT_WARNING << "task value changed: index.maxTextureSize = " << maxTextureSize
                          << " is below index.pixelSize = " << pixelSize << ", every node gets one atlas of side "
                          << pixelSize;
}

}  // namespace

// The locals `index` and `skip` supply the fallback column. They only matter on the first call,
// when the static table is initialised.
const std::vector<TaskValueRange>& taskValueRanges() {
    const IndexConfig index;
    const ProcessSkips skip;
    // Messages follow this order. "inputs" entries are checked once per input, and every key list
    // is non-empty, as findValues requires.
    static const std::vector<TaskValueRange> ranges = {
        {{"inputs", "maxLevel"}, 0, kMaxLevel, InputConfig().maxLevel},
        {{"index", "minLevel"}, 0, kMaxLevel, index.minLevel},
        {{"index", "maxLevel"}, 0, kMaxLevel, index.maxLevel},
        {{"index", "pixelSize"}, kMinPixelSize, kMaxPixelSize, index.pixelSize},
        {{"index", "maxVertexCount"}, kMinVertexCount, kInt32Max, index.maxVertexCount},
        {{"index", "maxTextureSize"}, 1, kMaxTextureSizeLimit, index.maxTextureSize},
        {{"index", "import", "skip"}, kInt32Min, kInt32Max, index.importSkip},
        {{"index", "alpha", "geometry", "skipGpCuted"}, kInt32Min, kInt32Max, skip.skipGpCuted},
        {{"index", "alpha", "geometry", "skipGpReconCuted"}, kInt32Min, kInt32Max, skip.skipGpReconCuted},
        {{"index", "alpha", "geometry", "skipGpReconChildren"}, kInt32Min, kInt32Max, skip.skipGpReconChildren},
        {{"index", "alpha", "texture", "skipTpCuted"}, kInt32Min, kInt32Max, skip.skipTpCuted},
        {{"index", "alpha", "texture", "skipTpChildren"}, kInt32Min, kInt32Max, skip.skipTpChildren},
        {{"index", "opaque", "geometry", "skipGpCuted"}, kInt32Min, kInt32Max, skip.skipGpCuted},
        {{"index", "opaque", "geometry", "skipGpReconCuted"}, kInt32Min, kInt32Max, skip.skipGpReconCuted},
        {{"index", "opaque", "geometry", "skipGpReconChildren"}, kInt32Min, kInt32Max, skip.skipGpReconChildren},
        {{"index", "opaque", "texture", "skipTpCuted"}, kInt32Min, kInt32Max, skip.skipTpCuted},
        {{"index", "opaque", "texture", "skipTpChildren"}, kInt32Min, kInt32Max, skip.skipTpChildren},
        {{"output", "skip"}, kInt32Min, kInt32Max, 0},
        {{"cach", "maxMemorySize"}, 0, kInt64Max, int64_t(CachManager().maxMemorySize)},
        {{"3dtiles", "jpegQuality"}, 1, 100, Cesium::Config::defaultJpegQuality},
    };
    return ranges;
}

bool checkTaskValues(const json& task) {
    // Unknown keys only warn; the count returned is discarded and never makes the task unusable.
    warnUnknownTaskKeys(task);
    bool usable = true;
    for (const TaskValueRange& range : taskValueRanges()) {
        for (const FoundValue& found : findValues(task, range.keys)) {
            const json& value = *found.value;
            // Non-numbers (strings, booleans, objects) skip the range test and fall into the
            // warning branch. An out-of-range float is refused rather than warned about, and only
            // in-range integers pass silently.
            if (value.is_number() && !inRange(value, range)) {
                LOG(ERROR) << "task value refused: " << found.name << " = " << valueText(value) << " (accepted "
                           << rangeText(range) << ")";
                usable = false;
            } else if (!value.is_number_integer()) {
                LOG_INPUT_WARNING << "task value ignored: " << found.name << " = " << valueText(value)
                                  << " is not an integer, default " << range.fallback << " kept";
            }
        }
    }
    // checkRelations is evaluated before `usable`, so its errors are logged even when a range
    // check has already failed.
    usable = checkRelations(task) && usable;
    if (usable) warnChangedValues(task);
    return usable;
}

// Logs nothing while index.minLevel is 0. For example, an input with maxLevel 12 against minLevel
// 15 is warned about once.
void warnShallowInputs(const std::vector<InputConfig>& inputs, const IndexConfig& index) {
    for (const InputConfig& input : inputs)
        if (input.maxLevel < index.minLevel)
            LOG_INPUT_WARNING << "task value changed: maxLevel = " << input.maxLevel << " of input " << input.file
                              << " is below index.minLevel = " << index.minLevel
                              << ", its nodes split no deeper than level " << index.minLevel;
}

}  // namespace PELK
