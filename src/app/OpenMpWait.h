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
    std::string setting;  // "GOMP_SPINCOUNT=1000", both variables when the user set both
    std::string failure;  // with Default: why the run with the program's setting did not start
};

// First thing in main, with main's own argv: when neither variable is set, runs this executable
// again with the same arguments and the program's setting added. Returns only when it does not:
// a setting is in force (the user's, or ours in the run started here), or the new run could not
// start.
void settleOpenMpWait(char** argv);

// What settleOpenMpWait found in force.
OpenMpWait openMpWaitInForce();

}  // namespace PELK
