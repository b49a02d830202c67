#pragma once
// The accepted range of every numeric task value, checked once before a run starts: a run that
// went on with a value it cannot honour would crash, never end or quietly use a default.
#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/IndexConfig.h"
#include "app/InputConfig.h"

namespace PELK {

// One numeric task value: its keys from the task's top level ("inputs" stands for every element
// of the input list), its range and the default a reader keeps when the value is not an integer.
struct TaskValueRange {
    std::vector<const char*> keys;
    int64_t min = 0;
    int64_t max = 0;
    int64_t fallback = 0;
};

// Every numeric value a task can hold, in the order of the task file's description.
const std::vector<TaskValueRange>& taskValueRanges();

// Sizes and levels the program can work with; the README lists them with the keys. Larger atlases
// take minutes per node to pack and bake; budgets below a few triangles' pieces split every leaf
// down to maxLevel.
constexpr int64_t kMaxLevel = 30;
constexpr int64_t kMinPixelSize = 16;
constexpr int64_t kMaxPixelSize = 2048;
constexpr int64_t kMaxTextureSizeLimit = 4096;
constexpr int64_t kMinVertexCount = 64;

// Checks the task's keys and every numeric value; its WARNING lines are shown on the console too
// (LOG_INPUT_WARNING), as ERROR lines are. A key the task format does not know logs a
// WARNING naming it (warnUnknownTaskKeys). A number outside its range (or not a number at all,
// such as NaN) logs an ERROR naming the key, the value and the range, and so do levels that
// contradict each other (minLevel above maxLevel); the result is then false and the task must not
// run. A value of another JSON type than an integer logs a WARNING naming the key: its reader
// keeps the default. A maxTextureSize below pixelSize, which the bake cannot honour, logs a
// WARNING naming the key when the task is accepted.
bool checkTaskValues(const nlohmann::json& task);

// A WARNING (on the console too) for every input whose maxLevel is shallower than the index's
// (given or derived) minLevel: its nodes never split, as if its maxLevel were minLevel.
void warnShallowInputs(const std::vector<InputConfig>& inputs, const IndexConfig& index);

}  // namespace PELK
