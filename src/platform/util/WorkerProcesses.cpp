#include "platform/util/WorkerProcesses.h"

#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <vector>

#include <glog/logging.h>

#include "platform/util/WorkerThreads.h"

namespace PELK {

unsigned runInProcesses(unsigned processes, const std::function<void(unsigned index)>& work) {
    // More processes than processors only take turns on them, each with its own memory.
    processes = std::min(processes, processorCount());
    const pid_t parent = getpid();
    std::vector<pid_t> children;
    children.reserve(processes > 1 ? processes - 1 : 0);
    for (unsigned index = 1; index < processes; ++index) {
        const pid_t child = fork();
        if (child < 0) break;
        if (child == 0) {
            // A worker outlives no parent: its results would go nowhere.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(1);
            work(index);
            // Exit handlers, destructors and buffered output belong to the parent.
            _exit(0);
        }
        children.push_back(child);
    }
    work(0);
    unsigned ended = 0;
    for (const pid_t child : children) {
        int status = 0;
        pid_t waited;
        do {
            waited = waitpid(child, &status, 0);
        } while (waited < 0 && errno == EINTR);
        if (waited == child && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            ++ended;
        } else {
            LOG(WARNING) << "worker process " << child << " ended abnormally, status " << status;
        }
    }
    return ended;
}

}  // namespace PELK
