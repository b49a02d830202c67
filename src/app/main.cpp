#include <filesystem>
#include <fstream>
#include <sstream>

#include <glog/logging.h>
#include <nlohmann/json.hpp>

#include "app/Flags.h"
#include "app/Startup.h"

namespace {

constexpr int kExitNoTask = 1;
constexpr int kExitConfigFailed = -1;

// Minimal task reading until the task records provide readTask.
nlohmann::json loadTask() {
    if (FLAGS_task.empty()) return nullptr;
    // A folder opens as a file on Linux but throws on the first read.
    std::error_code error;
    std::ifstream file(FLAGS_task, std::ios::binary);
    if (!file || std::filesystem::is_directory(FLAGS_task, error)) {
        LOG(ERROR) << "任务文件打开失败";
        return nullptr;
    }
    // Copying the stream buffer turns a read error into an empty text rather than an exception.
    std::ostringstream text;
    text << file.rdbuf();
    nlohmann::json task = nlohmann::json::parse(text.str(), nullptr, false);
    if (task.is_discarded()) {
        LOG(ERROR) << "任务文件解析失败";
        return nullptr;
    }
    return task;
}

// Only a non-empty object has settings to run with; null, {} and [] mean "no task", and any other
// value has no keys to look up.
bool isRunnableTask(const nlohmann::json& task) {
    if (task.is_null() || task.empty()) return false;
    if (!task.is_object()) {
        LOG(ERROR) << "task is not a JSON object";
        return false;
    }
    return true;
}

int convert(nlohmann::json& task) {
    // Inputs, cache, progress reporter, index configuration, output, import, passes and save.
    LOG(ERROR) << "conversion is not available in this build";
    return kExitConfigFailed;
}

}  // namespace

int main(int argc, char** argv) {
    PELK::startProgram(argc, argv);

    nlohmann::json task = loadTask();
    if (!isRunnableTask(task)) return kExitNoTask;
    LOG(INFO) << "task config success:" << FLAGS_task;

    return convert(task);
}
