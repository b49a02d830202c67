#pragma once
#include <chrono>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "progress/TaskReporter.h"

namespace PELK {

// What a run that converted made, for its last console line.
struct RunSummary {
    uint64_t tiles = 0;  // content tiles of the tile set
    std::string folder;  // the output folder
};

// Converts the task: inputs, progress reporter (--taskserver, --taskname), index frame, tile-set
// output, the lock on the output folder, object cache, import, the passes of both trees and the
// save. Returns the exit code: 0 when the tile set was written (inputs that failed among others
// that converted are named in one ERROR line), -1 when a configuration step failed, the folder is
// in use by another run, nothing was converted, the cache lost a record, the save failed or memory
// ran out on the calling thread or a worker thread (the reporter then reports the run as stopped,
// and the folder's earlier tile set stays as it was).
// Model readers must be installed before. A run that ends with 0 fills `summary` when given.
int runTask(nlohmann::json& task, std::chrono::milliseconds statusInterval = TaskReporter::kStatusInterval,
            RunSummary* summary = nullptr);

}  // namespace PELK
