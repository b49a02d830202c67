#pragma once
#include <string>

namespace PELK {

// How OpenMP's idle threads wait. libgomp reads these when it is loaded, before main runs, so the
// program's own choice takes effect only in a process started with it.
extern const char kWaitPolicyVariable[];  // OMP_WAIT_POLICY
extern const char kSpinCountVariable[];   // GOMP_SPINCOUNT

struct OpenMpWait {
    enum Source { User, Program, Default };
    Source source = Default;
    // User, Program: what is in force, "GOMP_SPINCOUNT=1000" or both variables when the user set both.
    // Default: the program's setting, which is not.
    std::string setting;
    std::string ignored;       // the user's values that libgomp refuses and runs without
    std::string failure;       // with Default: why the program's setting is not in force
    bool startFailed = false;  // with Default: a new run was due and did not start; otherwise none could be
};

// First thing in main, with main's own argv: when neither variable is set, runs this program's own
// file again with the same arguments and the program's setting added. Returns only when it does
// not: a setting is in force (the user's, or ours in the run started here), the user set values
// that libgomp ignores, this process cannot start its program again (started through the dynamic
// loader), or the new run could not start.
void settleOpenMpWait(char** argv);

// What settleOpenMpWait found in force.
OpenMpWait openMpWaitInForce();

}  // namespace PELK
