/*
 * Settles how many worker threads a run uses, in this order: the count from setWorkerThreadCount,
 * then VANTREL_THREADS, then the processors this process may run on, each capped at 256. The
 * variable is read again on every call, and a bad value is warned about only when its text differs
 * from the last one warned. runOnThreads starts the threads and gathers the first exception.
 */
#include "platform/util/WorkerThreads.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <glog/logging.h>

#include "platform/util/InputWarning.h"

namespace PELK {

const char* const kThreadsVariable = "VANTREL_THREADS";

namespace {

// More would only cost memory: every bake thread holds a renderer of its own.
const unsigned kMostThreads = 256;

// 0 means no replacement is set.
std::atomic<unsigned> g_override{0};

unsigned allProcessors() {
    // The processor count is taken once, on the first call.
    static const unsigned count = std::min(processorCount(), kMostThreads);
    return count;
}

// Once for each value the variable is found with, not on every call.
void warnOnce(const std::string& text, const std::string& why) {
    static std::mutex mutex;
    static std::string warned;
    std::lock_guard<std::mutex> lock(mutex);
    if (text == warned) return;
    warned = text;
    LOG_INPUT_WARNING << kThreadsVariable << "=\"" << text << "\" " << why;
}

// 0 when unset or unusable.
unsigned fromEnvironment() {
    const char* text = std::getenv(kThreadsVariable);
    if (!text || !*text) return 0;
    char* end = nullptr;
    // strtol sets errno only on failure, so it is cleared first to tell a real range error from a
    // leftover one.
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    // "8x" stops at 'x', "" is ruled out above, and "0" or "-3" are not positive; each of them
    // falls back to all processors.
    if (end == text || *end != '\0' || (errno != 0 && errno != ERANGE) || value <= 0) {
        warnOnce(text, "is not a positive whole number: using all " + std::to_string(allProcessors()) +
                           " processors");
        return 0;
    }
    // An overflowing value sets ERANGE with LONG_MAX, so it is capped as well: "1000" gives 256.
    if (errno == ERANGE || value > long(kMostThreads)) {
        warnOnce(text, "is more than the most threads, " + std::to_string(kMostThreads) + ": using " +
                           std::to_string(kMostThreads));
        return kMostThreads;
    }
    return static_cast<unsigned>(value);
}

}  // namespace

// Honours CPU affinity (taskset, container CPU sets), which hardware_concurrency ignores.
unsigned processorCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<unsigned>(count);
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

unsigned workerThreadCount() {
    const unsigned override = g_override.load();
    // The replacement is capped at 256 but not at the processor count.
    if (override > 0) return std::min(override, kMostThreads);
    const unsigned set = fromEnvironment();
    if (set > 0) return set;
    return allProcessors();
}

void setWorkerThreadCount(unsigned count) { g_override.store(count); }

void runOnThreads(unsigned threads, const std::function<void(unsigned index)>& work) {
    std::mutex mutex;
    std::exception_ptr thrown;
    // Catching here keeps an exception from leaving a std::thread, which would end the process.
    // Only the first exception is kept.
    const auto guarded = [&](unsigned index) {
        try {
            work(index);
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex);
            if (!thrown) thrown = std::current_exception();
        }
    };
    std::vector<std::thread> pool;
    pool.reserve(threads > 1 ? threads - 1 : 0);
    for (unsigned index = 1; index < threads; ++index) {
        try {
            pool.emplace_back(guarded, index);
        } catch (const std::system_error&) {
            // std::thread throws system_error when it cannot start, and the threads already
            // started carry on.
            break;
        }
    }
    // Index 0 runs only after the others are started, so all run at once.
    guarded(0);
    for (std::thread& thread : pool) thread.join();
    // All threads are joined first, so none still uses `work` or the locals when the exception is
    // thrown again.
    if (thrown) std::rethrow_exception(thrown);
}

}  // namespace PELK
