#pragma once
#include <chrono>

#include <nlohmann/json.hpp>

#include "progress/TaskReporter.h"

namespace PELK {

// Converts the task: inputs, object cache, progress reporter (--taskserver, --taskname), index
// frame, tile-set output, import, the passes of both trees and the save. Returns the exit code:
// 0 when the tile set was written, -1 when a configuration step or the save failed (the reporter
// then reports the run as stopped). Model readers must be installed before.
int runTask(nlohmann::json& task, std::chrono::milliseconds statusInterval = TaskReporter::kStatusInterval);

}  // namespace PELK
