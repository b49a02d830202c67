#pragma once
// A statically scheduled OpenMP loop whose body also gets the thread number (for per-thread
// caches). Short loops take fewer threads (each at least kMinIterationsPerThread iterations), and
// a loop left with one thread runs without a parallel region: many small regions cost more in
// barriers than their work. libgomp hands a loop to its pool threads and closes it with barriers
// that ThreadSanitizer cannot see, so under it the loop's start and end are declared as
// release/acquire points on two fixed addresses (the loop's own variables would be read through
// libgomp's hand-over before they could be declared).
#include <algorithm>

#include <omp.h>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace PELK {

#if defined(__SANITIZE_THREAD__)
inline char tsanLoopStart = 0;
inline char tsanLoopEnd = 0;
#endif

constexpr int kMinIterationsPerThread = 256;

template <class Body>
void parallelFor(int threads, int begin, int end, Body&& body) {
    const int count = end - begin;
    threads = std::max(1, std::min(threads, count / kMinIterationsPerThread));
    if (threads == 1) {
        for (int i = begin; i < end; ++i) body(i, 0);
        return;
    }
#if defined(__SANITIZE_THREAD__)
    __tsan_release(&tsanLoopStart);
#endif
#pragma omp parallel num_threads(threads)
    {
#if defined(__SANITIZE_THREAD__)
        __tsan_acquire(&tsanLoopStart);
#endif
        const int thread = omp_get_thread_num();
#pragma omp for schedule(static)
        for (int i = begin; i < end; ++i) body(i, thread);
#if defined(__SANITIZE_THREAD__)
        __tsan_release(&tsanLoopEnd);
#endif
    }
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(&tsanLoopEnd);
#endif
}

}  // namespace PELK
