#pragma once
#include <functional>

namespace PELK {

// The environment variable that lowers the number of threads a run uses.
extern const char* const kThreadsVariable;

// The processors this process may run on (its CPU affinity). Never 0.
unsigned processorCount();

// Threads the parallel stages of a run use (texture bake views, hole fill, atlas, tile encoding):
// the processors this process may run on, or the positive number in VANTREL_THREADS (at most 256).
// Any other value of the variable is named in a WARNING, once while it stays the same.
// 1 keeps the views, the hole fill and the tile encoding on the calling thread. Never 0.
unsigned workerThreadCount();

// Replaces the count above for the rest of the process (tests and benchmarks); 0 removes the
// replacement. Call it while no parallel stage runs.
void setWorkerThreadCount(unsigned count);

// Runs work(index) on `threads` threads at once, index 0 on the calling thread and 1, 2, ... on
// threads started here, and returns when all have returned. When the system refuses a thread,
// the ones started so far (at least the calling one) do the work. An exception that leaves `work`
// on any thread (the first one) is thrown again here once all have returned.
void runOnThreads(unsigned threads, const std::function<void(unsigned index)>& work);

}  // namespace PELK
