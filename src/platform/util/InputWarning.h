#pragma once
// WARNING lines about the user's input (the task, its files and textures, the flags and the
// environment settings): what a user can act on. The console shows them, as it shows ERROR lines,
// and the run's last line counts them; every other WARNING line goes to the log only.
#include <glog/logging.h>

namespace PELK {

// While one lives, the WARNING lines its thread logs are about the user's input.
class InputWarningScope {
public:
    InputWarningScope();
    ~InputWarningScope();
    InputWarningScope(const InputWarningScope&) = delete;
    InputWarningScope& operator=(const InputWarningScope&) = delete;
};

// Whether a WARNING line this thread logs now is about the user's input.
bool inInputWarningScope();

}  // namespace PELK

// LOG(WARNING) for a line about the user's input: LOG_INPUT_WARNING << "texture file not read:" << file;
// the scope lives until glog has sent the line, at the end of the statement.
#define LOG_INPUT_WARNING (::PELK::InputWarningScope(), LOG(WARNING))
