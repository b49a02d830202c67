#pragma once
// A statically scheduled parallel loop whose body also gets the thread number (for per-thread
// caches). Short loops take fewer threads (each at least kMinIterationsPerThread iterations), and
// a loop left with one thread runs without a parallel region: many small regions cost more in
// barriers than their work.
//
// libgomp is not built for ThreadSanitizer: its hand-over of a loop to its pool threads shows up
// as races on the loop's own variables. Under ThreadSanitizer the same contiguous partition runs
// on threads it can follow, so it checks the loop bodies rather than the runtime.
#include <algorithm>
#include <cstdint>

#include <omp.h>

#if defined(__SANITIZE_THREAD__)
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>
#endif

namespace PELK {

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
    std::vector<std::thread> team;
    for (int t = 0; t < threads; ++t)
        team.emplace_back([&, t] {
            const int first = begin + int(int64_t(count) * t / threads);
            const int last = begin + int(int64_t(count) * (t + 1) / threads);
            for (int i = first; i < last; ++i) body(i, t);
        });
    for (std::thread& thread : team) thread.join();
#else
#pragma omp parallel num_threads(threads)
    {
        const int thread = omp_get_thread_num();
#pragma omp for schedule(static)
        for (int i = begin; i < end; ++i) body(i, thread);
    }
#endif
}

// Runs body(k) for k in [0, count) on `threads` threads, one task at a time each, without the
// minimum share of parallelFor: for a few tasks of much work each.
template <class Body>
void parallelTasks(int threads, int count, Body&& body) {
    threads = std::max(1, std::min(threads, count));
    if (threads == 1) {
        for (int k = 0; k < count; ++k) body(k);
        return;
    }
#if defined(__SANITIZE_THREAD__)
    std::vector<std::thread> team;
    for (int t = 0; t < threads; ++t)
        team.emplace_back([&, t] {
            for (int k = t; k < count; k += threads) body(k);
        });
    for (std::thread& thread : team) thread.join();
#else
#pragma omp parallel for num_threads(threads) schedule(static, 1)
    for (int k = 0; k < count; ++k) body(k);
#endif
}

// Runs body(k, thread) for k in [0, count) on `threads` threads, each taking the next chunk when
// done with one: for chunks of uneven work, each large enough to pay for being handed out.
template <class Body>
void parallelChunks(int threads, int count, Body&& body) {
    threads = std::max(1, std::min(threads, count));
    if (threads == 1) {
        for (int k = 0; k < count; ++k) body(k, 0);
        return;
    }
#if defined(__SANITIZE_THREAD__)
    std::atomic<int> next{0};
    std::vector<std::thread> team;
    for (int t = 0; t < threads; ++t)
        team.emplace_back([&, t] {
            for (int k = next++; k < count; k = next++) body(k, t);
        });
    for (std::thread& thread : team) thread.join();
#else
#pragma omp parallel num_threads(threads)
    {
        const int thread = omp_get_thread_num();
#pragma omp for schedule(dynamic, 1)
        for (int k = 0; k < count; ++k) body(k, thread);
    }
#endif
}

// Runs compute(k, thread) for k in [0, count) on `threads` threads, each taking the next chunk when
// done with one, and commit(k, thread) on the same thread after it, the commits in order of k (one
// at a time; a thread waits for the commits before its own while the others compute on).
template <class Compute, class Commit>
void parallelOrderedChunks(int threads, int count, Compute&& compute, Commit&& commit) {
    threads = std::max(1, std::min(threads, count));
    if (threads == 1) {
        for (int k = 0; k < count; ++k) {
            compute(k, 0);
            commit(k, 0);
        }
        return;
    }
#if defined(__SANITIZE_THREAD__)
    std::atomic<int> next{0};
    std::mutex mutex;
    std::condition_variable turn;
    int committed = 0;
    std::vector<std::thread> team;
    for (int t = 0; t < threads; ++t)
        team.emplace_back([&, t] {
            for (int k = next++; k < count; k = next++) {
                compute(k, t);
                std::unique_lock<std::mutex> lock(mutex);
                turn.wait(lock, [&] { return committed == k; });
                commit(k, t);
                ++committed;
                turn.notify_all();
            }
        });
    for (std::thread& thread : team) thread.join();
#else
#pragma omp parallel num_threads(threads)
    {
        const int thread = omp_get_thread_num();
#pragma omp for schedule(dynamic, 1) ordered
        for (int k = 0; k < count; ++k) {
            compute(k, thread);
#pragma omp ordered
            commit(k, thread);
        }
    }
#endif
}

}  // namespace PELK
