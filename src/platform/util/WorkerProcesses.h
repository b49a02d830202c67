#pragma once
#include <functional>

namespace PELK {

// Runs work(index) in `processes` processes at once, index 0 in the calling process and 1, 2, ...
// in processes forked here, and returns when all have ended. No more processes than processors
// (processorCount()) run: indices from there on are not run, so the work is shared out by the
// processes themselves. A forked process is a copy of this
// one at the call with the calling thread alone: it sees the memory as it was (SharedMemory to
// hand results back), must start no threads and must not wait for anything another thread of
// this process would do (locks, queues); it ends with work's return, running no exit handlers
// or destructors. When the system refuses a process, the ones started so far (at least the
// calling one) do the work. The number of forked processes that ended normally.
unsigned runInProcesses(unsigned processes, const std::function<void(unsigned index)>& work);

}  // namespace PELK
