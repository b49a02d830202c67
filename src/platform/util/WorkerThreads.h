#pragma once

namespace PELK {

// The environment variable that lowers the number of threads a run uses.
extern const char* const kThreadsVariable;

// Threads the parallel stages of a run use (texture bake views, atlas, tile encoding): the
// processors this process may run on, or the positive number in VANTREL_THREADS. 1 keeps every
// stage on the calling thread. Never 0.
unsigned workerThreadCount();

// Replaces the count above for the rest of the process (tests and benchmarks); 0 removes the
// replacement. Call it while no parallel stage runs.
void setWorkerThreadCount(unsigned count);

}  // namespace PELK
