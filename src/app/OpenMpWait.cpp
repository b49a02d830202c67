#include "app/OpenMpWait.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace PELK {

const char kWaitPolicyVariable[] = "OMP_WAIT_POLICY";
const char kSpinCountVariable[] = "GOMP_SPINCOUNT";

namespace {

// libgomp's default spins up to 300000 times before a waiting thread sleeps, taking the cores that
// the threads it waits for, and other processes, need. Two solver tests beside other builds (load
// 21 to 23 on 8 cores): default 30 s (one run); six runs each of passive 10.5 to 16.0 s and of
// 1000 spins 8.9 to 14.8 s, faster than passive in every pair. A short spin also spares a quiet
// machine the sleep and wake-up of every wait.
const char* const kOwnVariable = kSpinCountVariable;
const char kOwnValue[] = "1000";
// Marks the run started here: its setting is the program's, and it never starts another.
const char kRestartedVariable[] = "VANTREL_OPENMP_WAIT_SET";

OpenMpWait g_inForce;

bool isSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

std::string settingsInForce() {
    std::string text;
    for (const char* name : {kWaitPolicyVariable, kSpinCountVariable})
        if (isSet(name)) text += (text.empty() ? "" : " ") + std::string(name) + "=" + std::getenv(name);
    return text;
}

// The file itself rather than /proc/self/exe, whose name the new process would show (ps, top) as
// "exe"; the link serves when the file is gone.
std::string executablePath() {
    const char* const self = "/proc/self/exe";
    std::error_code error;
    const std::string path = std::filesystem::read_symlink(self, error).string();
    if (error || path.empty() || ::access(path.c_str(), X_OK) != 0) return self;
    return path;
}

}  // namespace

void settleOpenMpWait(char** argv) {
    const bool restarted = std::getenv(kRestartedVariable) != nullptr;
    // Nothing the program starts later inherits the mark.
    unsetenv(kRestartedVariable);
    if (isSet(kWaitPolicyVariable) || isSet(kSpinCountVariable)) {
        g_inForce.source = restarted ? OpenMpWait::Program : OpenMpWait::User;
        g_inForce.setting = settingsInForce();
        return;
    }
    g_inForce.source = OpenMpWait::Default;
    g_inForce.setting = std::string(kOwnVariable) + "=" + kOwnValue;
    if (restarted) {
        g_inForce.failure = "the new run came without it";
        return;
    }
    if (setenv(kOwnVariable, kOwnValue, 1) != 0 || setenv(kRestartedVariable, "1", 1) != 0) {
        g_inForce.failure = std::strerror(errno);
    } else {
        const std::string program = executablePath();
        execv(program.c_str(), argv);
        g_inForce.failure = program + ": " + std::strerror(errno);
    }
    unsetenv(kOwnVariable);
    unsetenv(kRestartedVariable);
}

OpenMpWait openMpWaitInForce() { return g_inForce; }

}  // namespace PELK
