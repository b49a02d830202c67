#include "app/TaskFile.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <glog/logging.h>

#include "app/TaskKeys.h"
#include "app/TaskValues.h"
#include "platform/util/InputWarning.h"
#include "platform/util/Util.h"

namespace PELK {

namespace {

// The reader's text without its exception id: "parse error at line 1, column 9: ...".
std::string parseReason(const nlohmann::json::parse_error& failure) {
    const std::string text = failure.what();
    const size_t id = text.find("] ");
    return id == std::string::npos ? text : text.substr(id + 2);
}

}  // namespace

nlohmann::json readTask(const std::string& taskPath) {
    if (taskPath.empty()) return nullptr;
    std::error_code error;
    // A folder opens as a stream on Linux but fails on the first read.
    std::ifstream file(taskPath, std::ios::binary);
    const int openError = errno;
    if (!file || std::filesystem::is_directory(taskPath, error)) {
        LOG(ERROR) << "任务文件打开失败:" << taskPath << " (" << (file ? "a folder" : std::strerror(openError)) << ")";
        return nullptr;
    }
    std::ostringstream text;
    text << file.rdbuf();
    file.close();
    // A text that is not valid JSON is no task at all: a value half read would run with
    // whatever settings happened to come before the error.
    nlohmann::json task;
    try {
        task = nlohmann::json::parse(text.str());
    } catch (const nlohmann::json::parse_error& failure) {
        LOG(ERROR) << "任务文件解析失败:" << taskPath << " (" << parseReason(failure) << ")";
        return nullptr;
    }
    // A key given twice holds two values of which the user meant one: which, no reader can tell.
    const std::string repeated = repeatedTaskKey(text.str());
    if (!repeated.empty()) {
        LOG(ERROR) << "task key given twice: " << repeated << "; keep the one meant, the task is refused:" << taskPath;
        return nullptr;
    }
    bool remove = false;
    if (readTaskBool(task, "delete", remove) && remove) {
        if (!std::filesystem::remove(taskPath, error)) LOG_INPUT_WARNING << "DeleteFile failed";
    }
    return task;
}

std::string outputDirectory(const nlohmann::json& output) {
    std::string folder;
    std::string text;
    const nlohmann::json* sqlite = taskMember(output, "sqlite");
    if (sqlite && sqlite->is_object()) {
        if (readTaskString(*sqlite, "path", text)) Util::pathSplit(Util::UTF8_To_string(text), &folder, nullptr, nullptr);
    } else if (readTaskString(output, "path", text)) {
        folder = Util::UTF8_To_string(text);
    }
    // No folder part means the current folder, not the root.
    if (folder.empty()) folder = ".";
    const std::string separator = Util::pathSeparator();
    if (folder.back() != '/' && folder.back() != '\\') folder += separator;
    return folder;
}

}  // namespace PELK
