#pragma once
// Worker-thread pool of one atlas. Tasks are queued into groups; the thread that waits
// for a group runs the group's untaken tasks itself, so every queue empties even when no
// worker wakes, and a task may acquire, fill and wait for a group of its own.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "atlas/Array.h"

namespace atlas {
namespace internal {

struct Task {
    void (*func)(void* userData);
    void* userData;
};

// The run's thread count (platform/util/WorkerThreads.h), or the override when one is set;
// never 0.
uint32_t hardwareThreadCount();
// Pretend the machine reports `count` hardware threads (tests); a negative count removes
// the override.
void overrideHardwareThreads(int count);

class TaskScheduler {
public:
    explicit TaskScheduler(uint32_t hardwareThreads);
    ~TaskScheduler();
    TaskScheduler(const TaskScheduler&) = delete;
    TaskScheduler& operator=(const TaskScheduler&) = delete;

    uint32_t workerCount() const { return m_workerCount; }
    uint32_t groupCount() const { return m_groupCount; }

    // UINT32_MAX when every group is in use; queueTask then runs tasks inline and
    // waitForGroup returns at once.
    uint32_t acquireGroup(uint32_t expectedTaskCount = 0);
    void queueTask(uint32_t group, Task task);
    // Runs the group's untaken tasks, waits for the running ones, frees the group and
    // sets the handle to UINT32_MAX.
    void waitForGroup(uint32_t& group);

private:
    class SpinLock {
    public:
        void lock()
        {
            while (m_word.fetch_or(1u) & 1u) {
            }
        }
        void unlock() { m_word.store(0u); }

    private:
        std::atomic<uint32_t> m_word{0};
    };

    struct TaskGroup {
        std::atomic<bool> free{true};
        Array<Task> queue;
        uint32_t head = 0;
        SpinLock queueLock;
        std::atomic<uint32_t> pending{0};  // queued or running tasks
    };

    struct Worker {
        std::thread thread;
        std::mutex mutex;
        std::condition_variable cv;
        std::atomic<bool> wakeup{false};
        // Set before the worker's last look for tasks, cleared when it runs one: a queued
        // task wakes only workers that could miss it.
        std::atomic<bool> idle{true};
    };

    bool takeTask(TaskGroup& group, Task& task);
    // Takes and runs one task of any group in use; false when there was none.
    bool runOneTask();
    // Wakes one idle worker that has no wake-up pending, if there is one.
    void wakeIdleWorker();
    void workerMain(Worker* worker);

    uint32_t m_groupCount;
    uint32_t m_workerCount;
    TaskGroup* m_groups;
    Worker* m_workers;
    std::atomic<bool> m_shutdown{false};
};

}  // namespace internal
}  // namespace atlas
