// The start-up check of numeric task values, and the configuration readers fed with any value.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "app/IndexConfig.h"
#include "app/InputConfig.h"
#include "app/TaskLimits.h"
#include "cach/CachManager.h"
#include "platform/tiles/cesium/Config.h"
#include "support/LogCapture.h"

using namespace PELK;
using namespace vantrel_test;
using nlohmann::json;

namespace {

// A task with every numeric key at a valid value.
json validTask() {
    // Every pass skip is 0 and import.skip is 0; the cases below refuse a pass skip that leaves
    // work out while the run imports, so this baseline keeps them all at 0.
    return json::parse(R"({
        "inputs": [{"file": "a.obj", "srs": "ENU:30,120", "maxLevel": 19}],
        "index": {"srs": "ENU:30,120", "minLevel": 17, "maxLevel": 19, "pixelSize": 256, "maxVertexCount": 800,
                  "maxTextureSize": 1024, "import": {"skip": 0},
                  "opaque": {"geometry": {"skipGpCuted": 0, "skipGpReconCuted": 0, "skipGpReconChildren": 0},
                             "texture": {"skipTpCuted": 0, "skipTpChildren": 0}},
                  "alpha": {"geometry": {"skipGpCuted": 0, "skipGpReconCuted": 0, "skipGpReconChildren": 0},
                            "texture": {"skipTpCuted": 0, "skipTpChildren": 0}}},
        "output": {"path": "out", "skip": 0},
        "cach": {"enable": true, "maxMemorySize": 2000},
        "3dtiles": {"jpegQuality": 90}
    })");
}

// Follows range.keys from the root and steps into the first element whenever the key is inputs, so
// {inputs, maxLevel} reaches task["inputs"][0]["maxLevel"]; operator[] on a non-const json creates
// a missing key as null, so the slot always exists.
json& at(json& task, const TaskValueRange& range) {
    json* v = &task;
    for (const char* key : range.keys) v = std::string(key) == "inputs" ? &(*v)["inputs"][0] : &(*v)[key];
    return *v;
}

// Builds the dotted name the check writes in its messages: {inputs, maxLevel} gives
// inputs[0].maxLevel and {index, pixelSize} gives index.pixelSize.
std::string nameOf(const TaskValueRange& range) {
    std::string name;
    for (const char* key : range.keys) name += name.empty() ? (std::string(key) == "inputs" ? "inputs[0]" : key)
                                                            : "." + std::string(key);
    return name;
}

// Every reader of the task, as a run calls them.
void readAll(json& task) {
    // Each reader gets its raw section, including values the check refused, so a reader that
    // throws fails the calling test.
    InputConfig input;
    input.parse(task["inputs"][0]);
    IndexConfig index;
    index.parse(task["index"]);
    Cesium::Config tiles;
    tiles.loadConfig(task["3dtiles"]);
    CachManager cache;
    // Without a store: the reader would open one in the current folder.
    json cachOnly = {{"cach", task["cach"]}};
    // Only this copy is switched off; the drawn maxMemorySize still reaches loadConfig.
    cachOnly["cach"]["enable"] = false;
    cache.loadConfig(cachOnly);
}

TEST(TaskLimits, ValidTaskPassesWithoutAWord) {
    LogCapture log;
    // The baseline passes silently, so any message in a later case comes from the one value that
    // case changes.
    EXPECT_TRUE(checkTaskValues(validTask()));
    EXPECT_EQ(log.count(google::GLOG_WARNING) + log.count(google::GLOG_ERROR), 0u);
}

// The values of the reported cases and the ends of every range.
TEST(TaskLimits, EndsOfTheRangesAndReportedValues) {
    const struct {
        const char* key;
        json value;
        bool accepted;
    } cases[] = {
        {"pixelSize", 2147483647, false}, {"pixelSize", 16384, false}, {"pixelSize", 65536, false},
        {"pixelSize", 100000, false},     {"pixelSize", -1, false},    {"pixelSize", 0, false},
        {"pixelSize", 16, true},          {"pixelSize", 2048, true},   {"pixelSize", 2049, false},
        {"maxTextureSize", 0, false},     {"maxTextureSize", 4096, true}, {"maxTextureSize", 4097, false},
        {"maxVertexCount", 63, false},    {"maxVertexCount", 64, true}, {"maxVertexCount", -5, false},
        {"minLevel", -1, false},          {"minLevel", 31, false},     {"maxLevel", 30, true},
        {"maxLevel", 40, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.value.dump());
        json task = validTask();
        task["index"][c.key] = c.value;
        // For level keys maxLevel is first raised to 30, so minLevel values up to 30 are not
        // refused for being above it and minLevel 31 is refused by its own range; for maxLevel the
        // next line restores the drawn value, so 40 is checked against minLevel 17.
        if (std::string(c.key) == "minLevel" || std::string(c.key) == "maxLevel") task["index"]["maxLevel"] = 30;
        if (std::string(c.key) == "maxLevel") task["index"]["maxLevel"] = c.value;
        LogCapture log;
        EXPECT_EQ(checkTaskValues(task), c.accepted);
        // A refusal must name the dotted key, the value as JSON prints it and the word accepted,
        // as in index.pixelSize = 0 (accepted 16..2048).
        if (!c.accepted)
            EXPECT_TRUE(log.hasAll(google::GLOG_ERROR, {"index." + std::string(c.key), c.value.dump(), "accepted"}));
    }
    const struct {
        const char* name;
        const char* patch;
        bool accepted;
        const char* line;  // in an ERROR when refused, else in a WARNING
    } tasks[] = {
        {"input maxLevel 40", R"({"inputs":[{"file":"a","srs":"x","maxLevel":40}]})", false, "inputs[0].maxLevel = 40 (accepted 0..30)"},
        {"input maxLevel -1", R"({"inputs":[{"file":"a","srs":"x","maxLevel":-1}]})", false, "inputs[0].maxLevel = -1"},
        {"minLevel above maxLevel", R"({"index":{"minLevel":19,"maxLevel":17}})", false, "index.minLevel = 19 is above index.maxLevel = 17"},
        {"maxTextureSize below pixelSize", R"({"index":{"maxTextureSize":1}})", true, "index.maxTextureSize = 1 is below index.pixelSize = 256"},
        {"jpegQuality 0", R"({"3dtiles":{"jpegQuality":0}})", false, "3dtiles.jpegQuality = 0 (accepted 1..100)"},
        {"jpegQuality 1000", R"({"3dtiles":{"jpegQuality":1000}})", false, "3dtiles.jpegQuality = 1000"},
        {"maxLevel 18.0", R"({"inputs":[{"file":"a","srs":"x","maxLevel":18.0}]})", true, "inputs[0].maxLevel = 18.0 is not an integer, default 18 kept"},
        {"text pixelSize", R"({"index":{"pixelSize":"512"}})", true, "index.pixelSize = \"512\" is not an integer"},
        {"skip beyond 32 bits", R"({"output":{"skip":4294967296}})", false, "output.skip = 4294967296"},
        {"memory size negative", R"({"cach":{"maxMemorySize":-1}})", false, "cach.maxMemorySize = -1"},
        {"second input", R"({"inputs":[{"file":"a","srs":"x"},{"file":"b","srs":"x","maxLevel":99}]})", false, "inputs[1].maxLevel = 99"},
        // Pass skips keep stored work: a run that imports its inputs has none.
        {"pass left out on import", R"({"index":{"opaque":{"geometry":{"skipGpReconCuted":-1}}}})", false,
         "index.opaque.geometry.skipGpReconCuted = -1 leaves out the gpReconFromCuted pass of the opaque tree, but the run imports its inputs"},
        {"nodes left out on import", R"({"index":{"import":{"skip":3},"alpha":{"texture":{"skipTpChildren":2}}}})", false,
         "index.alpha.texture.skipTpChildren = 2 leaves out the first 2 nodes of the tpFromChildren pass of the alpha tree"},
        {"text import skip", R"({"index":{"import":{"skip":"-1"},"opaque":{"geometry":{"skipGpCuted":2}}}})", false,
         "index.opaque.geometry.skipGpCuted = 2 leaves out the first 2 nodes of the gpKeepCuted pass"},
    };
    for (const auto& c : tasks) {
        SCOPED_TRACE(c.name);
        json task = validTask();
        // merge_patch replaces arrays whole, so each inputs patch supplies complete input objects
        // with file and srs.
        task.merge_patch(json::parse(c.patch));
        LogCapture log;
        EXPECT_EQ(checkTaskValues(task), c.accepted);
        // Accepted cases must explain themselves in a WARNING and refused ones in an ERROR, each
        // carrying the given text.
        EXPECT_TRUE(log.has(c.accepted ? google::GLOG_WARNING : google::GLOG_ERROR, c.line));
    }
}

// Inputs whose maxLevel is shallower than the index's minLevel, given or derived, are named.
TEST(TaskLimits, ShallowInputsAreNamed) {
    std::vector<InputConfig> inputs(3);
    inputs[0].file = "zero.obj";
    inputs[0].maxLevel = 0;
    inputs[1].file = "default.obj";
    inputs[2].file = "deep.obj";
    inputs[2].maxLevel = 20;
    // inputs[1] keeps its default maxLevel, which the expected message shows as 18; inputs[2] at
    // 20 is not below 19, so exactly two WARNINGs are expected.
    IndexConfig index;
    index.minLevel = 19;
    LogCapture log;
    warnShallowInputs(inputs, index);
    EXPECT_TRUE(log.has(google::GLOG_WARNING, "task value changed: maxLevel = 0 of input zero.obj is below index.minLevel = 19"));
    EXPECT_TRUE(log.has(google::GLOG_WARNING, "maxLevel = 18 of input default.obj is below"));
    EXPECT_EQ(log.count(google::GLOG_WARNING), 2u);
}

// Random values for every numeric key: the check names the key whenever it refuses or ignores
// the value, accepts exactly the integers in range, and no reader fails on what it gets.
TEST(TaskLimits, RandomValuesForEveryKey) {
    // The fixed seed makes every run draw the same values, so a failure repeats.
    std::mt19937_64 random(29);
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    auto draw = [&](const TaskValueRange& range) -> json {
        // One kind per remainder: NaN, an infinity, a double far outside any range, a negative
        // integer, an unsigned 64-bit integer, min plus a seventh-step fraction, a string or bool,
        // min - 1, max + 1, and otherwise an integer inside the range; the fraction stays a JSON
        // float even when whole, as 14/7 gives 2.0.
        switch (random() % 10) {
            case 0: return nan;
            case 1: return random() % 2 ? inf : -inf;
            case 2: return double(int64_t(random())) * 1e10;
            case 3: return -int64_t(random() % 1000000) - 1;
            case 4: return uint64_t(random());
            case 5: return range.min + double(random() % 100) / 7.0;
            case 6: return random() % 2 ? json("12") : json(true);
            case 7: return range.min - 1;
            // max + 1 would overflow int64 when max is the int64 maximum, so that case is drawn as
            // the unsigned value 2^63.
            case 8: return range.max == std::numeric_limits<int64_t>::max() ? json(uint64_t(range.max) + 1)
                                                                           : json(range.max + 1);
            default: {
                // span + 1 counts the range's integers; over the full int64 range span is
                // UINT64_MAX and + 1 would wrap to 0, a modulo by zero, so span is used instead.
                const uint64_t span = uint64_t(range.max - range.min);
                return range.min + int64_t(random() % (span == UINT64_MAX ? span : span + 1));
            }
        }
    };
    for (const TaskValueRange& range : taskValueRanges()) {
        const std::string name = nameOf(range);
        for (int round = 0; round < 200; ++round) {
            json task = validTask();
            // Keep the levels' relation out of the way of the level being drawn.
            task["index"]["minLevel"] = 0;
            task["index"]["maxLevel"] = 0;
            // and the pass skips' relation to the import: a reload, which they are for.
            task["index"]["import"]["skip"] = -1;
            json& slot = at(task, range);
            slot = draw(range);
            const json value = slot;
            SCOPED_TRACE(name + " = " + value.dump());

            LogCapture log;
            const bool accepted = checkTaskValues(task);
            const bool integer = value.is_number_integer();
            bool inside = false;
            // is_number_integer holds for signed and unsigned values alike; an unsigned value is
            // compared with max as uint64, so any unsigned value above max counts as outside.
            if (value.is_number_unsigned())
                inside = value.get<uint64_t>() <= uint64_t(range.max) && int64_t(value.get<uint64_t>()) >= range.min;
            else if (integer)
                inside = value.get<int64_t>() >= range.min && value.get<int64_t>() <= range.max;
            // Strings and booleans are accepted with a WARNING naming the key and saying not an
            // integer.
            if (!value.is_number()) {
                EXPECT_TRUE(accepted);
                EXPECT_TRUE(log.hasAll(google::GLOG_WARNING, {name, "not an integer"}));
            } else if (integer) {
                EXPECT_EQ(accepted, inside);
                if (!inside) EXPECT_TRUE(log.hasAll(google::GLOG_ERROR, {name, "accepted"}));
            } else {
                // Floats, NaN and infinities included, are accepted only inside the range: NaN
                // fails both comparisons, so within is false and an ERROR is expected, while 2.0
                // in range passes with a WARNING.
                const double v = value.get<double>();
                const bool within = v >= double(range.min) && v <= double(range.max);
                EXPECT_EQ(accepted, within);
                EXPECT_TRUE(log.hasAll(within ? google::GLOG_WARNING : google::GLOG_ERROR, {name}));
            }
            // Every drawn task reaches the readers whether the check accepted it or not, so an
            // exception from any reader fails this test.
            readAll(task);
        }
    }
}

}  // namespace
