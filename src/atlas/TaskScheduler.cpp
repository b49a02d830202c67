#include "atlas/TaskScheduler.h"

#include <algorithm>

#include "platform/util/WorkerThreads.h"

namespace atlas {
namespace internal {

namespace {
std::atomic<int> g_hardwareOverride{-1};
constexpr uint32_t kGroupsPerThread = 4;
}  // namespace

uint32_t hardwareThreadCount()
{
    const int override = g_hardwareOverride.load();
    // The run's thread setting, so that VANTREL_THREADS=1 keeps the atlas on one thread too.
    const uint32_t count = override >= 0 ? static_cast<uint32_t>(override) : PELK::workerThreadCount();
    // A platform may report 0 when it cannot tell.
    return std::max(1u, count);
}

void overrideHardwareThreads(int count)
{
    g_hardwareOverride.store(count);
}

TaskScheduler::TaskScheduler(uint32_t hardwareThreads)
{
    const uint32_t threads = std::max(1u, hardwareThreads);
    m_groupCount = kGroupsPerThread * threads;
    m_workerCount = std::max(1u, threads - 1);
    m_groups = static_cast<TaskGroup*>(reallocate(nullptr, sizeof(TaskGroup) * m_groupCount));
    for (uint32_t i = 0; i < m_groupCount; i++)
        new (&m_groups[i]) TaskGroup();
    m_workers = static_cast<Worker*>(reallocate(nullptr, sizeof(Worker) * m_workerCount));
    for (uint32_t i = 0; i < m_workerCount; i++)
        new (&m_workers[i]) Worker();
    for (uint32_t i = 0; i < m_workerCount; i++)
        m_workers[i].thread = std::thread(&TaskScheduler::workerMain, this, &m_workers[i]);
}

TaskScheduler::~TaskScheduler()
{
    m_shutdown.store(true);
    for (uint32_t i = 0; i < m_workerCount; i++) {
        Worker& worker = m_workers[i];
        {
            std::lock_guard<std::mutex> lock(worker.mutex);
            worker.wakeup.store(true);
        }
        worker.cv.notify_one();
        worker.thread.join();
    }
    for (uint32_t i = 0; i < m_workerCount; i++)
        m_workers[i].~Worker();
    release(m_workers);
    for (uint32_t i = 0; i < m_groupCount; i++)
        m_groups[i].~TaskGroup();
    release(m_groups);
}

uint32_t TaskScheduler::acquireGroup(uint32_t expectedTaskCount)
{
    for (uint32_t i = 0; i < m_groupCount; i++) {
        TaskGroup& group = m_groups[i];
        bool expected = true;
        if (!group.free.compare_exchange_strong(expected, false))
            continue;
        group.queueLock.lock();
        group.queue.clear();
        group.head = 0;
        if (expectedTaskCount > 0)
            group.queue.reserve(expectedTaskCount);
        group.queueLock.unlock();
        return i;
    }
    return UINT32_MAX;
}

void TaskScheduler::queueTask(uint32_t groupIndex, Task task)
{
    if (groupIndex == UINT32_MAX) {
        task.func(task.userData);
        return;
    }
    TaskGroup& group = m_groups[groupIndex];
    group.queueLock.lock();
    group.queue.push_back(task);
    // Raised before the unlock so a worker never finishes a task the count does not hold.
    group.pending.fetch_add(1);
    group.queueLock.unlock();
    wakeIdleWorker();
}

void TaskScheduler::wakeIdleWorker()
{
    // A busy worker looks for the next task on its own, and a worker with a wake-up pending
    // scans after clearing it, so neither needs waking. A worker that turns idle after this
    // check looks once more before it sleeps and finds the task then.
    for (uint32_t i = 0; i < m_workerCount; i++) {
        Worker& worker = m_workers[i];
        if (!worker.idle.load())
            continue;
        bool expected = false;
        if (!worker.wakeup.compare_exchange_strong(expected, true))
            continue;
        // The worker tests its flag under its mutex: taking it here means the worker either
        // has not tested yet or already waits for the signal.
        { std::lock_guard<std::mutex> lock(worker.mutex); }
        worker.cv.notify_one();
        return;
    }
}

bool TaskScheduler::takeTask(TaskGroup& group, Task& task)
{
    bool taken = false;
    group.queueLock.lock();
    if (group.head < group.queue.size()) {
        task = group.queue[group.head++];
        taken = true;
    }
    group.queueLock.unlock();
    return taken;
}

void TaskScheduler::waitForGroup(uint32_t& groupIndex)
{
    if (groupIndex == UINT32_MAX)
        return;
    TaskGroup& group = m_groups[groupIndex];
    Task task;
    while (takeTask(group, task)) {
        task.func(task.userData);
        group.pending.fetch_sub(1);
    }
    while (group.pending.load() != 0)
        std::this_thread::yield();
    group.free.store(true);
    groupIndex = UINT32_MAX;
}

void TaskScheduler::workerMain(Worker* worker)
{
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(worker->mutex);
            worker->cv.wait(lock, [worker] { return worker->wakeup.load(); });
            worker->wakeup.store(false);
        }
        if (m_shutdown.load())
            return;
        for (;;) {
            worker->idle.store(false);
            while (!m_shutdown.load() && runOneTask()) {
            }
            worker->idle.store(true);
            // A task queued while this worker was busy woke no one: look once more.
            if (m_shutdown.load() || !runOneTask())
                break;
        }
    }
}

bool TaskScheduler::runOneTask()
{
    for (uint32_t i = 0; i < m_groupCount; i++) {
        TaskGroup& group = m_groups[i];
        if (group.free.load() || group.pending.load() == 0)
            continue;
        Task task;
        if (!takeTask(group, task))
            continue;
        task.func(task.userData);
        group.pending.fetch_sub(1);
        return true;
    }
    return false;
}

}  // namespace internal
}  // namespace atlas
