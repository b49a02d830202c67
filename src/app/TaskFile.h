#pragma once
#include <string>

#include <nlohmann/json.hpp>

namespace PELK {

// The task JSON of the file at taskPath; null when the path is empty, the file cannot be opened
// (ERROR "任务文件打开失败" with the path and the reason) or its text is not valid JSON (ERROR
// "任务文件解析失败" with the path and the reader's position) or gives a key the format knows twice in
// one object (ERROR "task key given twice:" with the key's path and both values). When the task's
// "delete" is the boolean true the file is removed after it was read.
nlohmann::json readTask(const std::string& taskPath);

// The working folder of a run from the task's "output" value, with a trailing separator: the
// folder of "sqlite"."path" when "sqlite" is an object, else "path", else the current folder.
std::string outputDirectory(const nlohmann::json& output);

}  // namespace PELK
