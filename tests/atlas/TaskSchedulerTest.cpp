// The per-atlas worker pool: sizes, every task run exactly once, nesting, inline fallback,
// wake-ups and quick create/destroy cycles.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "AtlasTestSupport.h"
#include "atlas/TaskScheduler.h"

using namespace atlas::internal;
using atlas_test::AtlasTest;

namespace {

class TaskSchedulerTest : public AtlasTest {
protected:
    void TearDown() override
    {
        // −1 removes any forced hardware count, so a value set by one test does not carry into the
        // next.
        overrideHardwareThreads(-1);
        AtlasTest::TearDown();
    }
};

TEST_F(TaskSchedulerTest, SizesFollowTheHardwareThreadCount)
{
    struct Case {
        uint32_t hardware, workers, groups;
    };
    // A count of 0 (unknown) behaves like one thread.
    for (const Case& c : {Case{0, 1, 4}, Case{1, 1, 4}, Case{2, 1, 8}, Case{3, 2, 12}, Case{9, 8, 36}}) {
        // Per the table, workers = max(1, hardware − 1) and groups = 4 × max(1, hardware); for
        // example, 3 hardware threads give 2 workers and 12 groups.
        TaskScheduler scheduler(c.hardware);
        EXPECT_EQ(scheduler.workerCount(), c.workers) << c.hardware;
        EXPECT_EQ(scheduler.groupCount(), c.groups) << c.hardware;
    }
    overrideHardwareThreads(0);
    EXPECT_EQ(hardwareThreadCount(), 1u);
    overrideHardwareThreads(5);
    EXPECT_EQ(hardwareThreadCount(), 5u);
    overrideHardwareThreads(-1);
    EXPECT_GE(hardwareThreadCount(), 1u);
}

struct CountTask {
    std::atomic<uint32_t>* counter;
};

void countOnce(void* userData)
{
    // The increment is atomic because workers and the caller may run tasks concurrently.
    static_cast<std::atomic<uint32_t>*>(userData)->fetch_add(1);
}

TEST_F(TaskSchedulerTest, EveryTaskRunsExactlyOnce)
{
    // 1, 2 and 8 workers.
    for (uint32_t hardware : {2u, 3u, 9u}) {
        TaskScheduler scheduler(hardware);
        const uint32_t count = 5000;
        std::vector<std::atomic<uint32_t>> runs(count);
        // The argument is the number of tasks to come. UINT32_MAX would mean no group is free.
        uint32_t group = scheduler.acquireGroup(count);
        ASSERT_NE(group, UINT32_MAX);
        for (uint32_t i = 0; i < count; i++)
            scheduler.queueTask(group, {countOnce, &runs[i]});
        scheduler.waitForGroup(group);
        // waitForGroup takes the group by reference, releases it and resets the handle to
        // UINT32_MAX.
        EXPECT_EQ(group, UINT32_MAX);
        for (uint32_t i = 0; i < count; i++)
            ASSERT_EQ(runs[i].load(), 1u) << "task " << i << " with " << hardware << " hardware threads";
    }
}

struct NestedTask {
    TaskScheduler* scheduler;
    std::atomic<uint32_t>* leaves;
    std::atomic<uint32_t>* outerDone;
    bool innerCompleteAtReturn;
};

void nestedOuter(void* userData)
{
    NestedTask* task = static_cast<NestedTask*>(userData);
    // The inner tasks count into this local, so the wait must not return before all 16 of them
    // have finished.
    std::atomic<uint32_t> innerRuns{0};
    // This runs inside a task, possibly on the only worker. A wait that merely blocked could then
    // never see its inner tasks run; with few groups, this acquire may also return UINT32_MAX, and
    // the inner tasks then run inline.
    uint32_t group = task->scheduler->acquireGroup();
    for (int i = 0; i < 16; i++)
        task->scheduler->queueTask(group, {countOnce, &innerRuns});
    task->scheduler->waitForGroup(group);
    task->innerCompleteAtReturn = innerRuns.load() == 16;
    task->leaves->fetch_add(innerRuns.load());
    task->outerDone->fetch_add(1);
}

TEST_F(TaskSchedulerTest, TasksMayWaitForNestedGroups)
{
    for (uint32_t hardware : {1u, 2u, 3u, 9u}) {
        TaskScheduler scheduler(hardware);
        std::atomic<uint32_t> leaves{0}, outerDone{0};
        std::vector<NestedTask> tasks(64, NestedTask{&scheduler, &leaves, &outerDone, false});
        uint32_t group = scheduler.acquireGroup();
        for (NestedTask& task : tasks)
            scheduler.queueTask(group, {nestedOuter, &task});
        scheduler.waitForGroup(group);
        EXPECT_EQ(outerDone.load(), 64u);
        EXPECT_EQ(leaves.load(), 64u * 16u);
        for (const NestedTask& task : tasks)
            EXPECT_TRUE(task.innerCompleteAtReturn);
    }
}

TEST_F(TaskSchedulerTest, TasksRunInlineWhenEveryGroupIsInUse)
{
    // A count of 0 reads as one thread, giving the smallest number of groups, 4.
    overrideHardwareThreads(0);
    TaskScheduler scheduler(hardwareThreadCount());
    std::vector<uint32_t> held;
    for (uint32_t i = 0; i < scheduler.groupCount(); i++)
        held.push_back(scheduler.acquireGroup());
    uint32_t none = scheduler.acquireGroup();
    ASSERT_EQ(none, UINT32_MAX);
    std::atomic<uint32_t> runs{0};
    // Without a group, queueTask runs the task in the calling thread before it returns.
    scheduler.queueTask(none, {countOnce, &runs});
    EXPECT_EQ(runs.load(), 1u);  // already run by the caller
    // Waiting on UINT32_MAX is accepted as a no-op.
    scheduler.waitForGroup(none);
    for (uint32_t& group : held)
        scheduler.waitForGroup(group);
    // Releasing the held groups makes them available to acquire again.
    EXPECT_NE(scheduler.acquireGroup(), UINT32_MAX);
}

void setFlag(void* userData)
{
    static_cast<std::atomic<bool>*>(userData)->store(true);
}

TEST_F(TaskSchedulerTest, AWorkerWakesForEveryQueuedTask)
{
    // The caller does not help here: only a woken worker can run the task.
    TaskScheduler scheduler(2);
    // The loop polls the flag and calls waitForGroup only afterwards. The 20 s deadline turns a
    // lost wake-up into a test failure instead of a hang.
    for (int round = 0; round < 2000; round++) {
        std::atomic<bool> ran{false};
        uint32_t group = scheduler.acquireGroup();
        scheduler.queueTask(group, {setFlag, &ran});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!ran.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        ASSERT_TRUE(ran.load()) << "lost wake-up in round " << round;
        scheduler.waitForGroup(group);
    }
}

TEST_F(TaskSchedulerTest, TenThousandCreateDestroyCyclesDoNotHang)
{
    std::atomic<uint32_t> runs{0};
    for (int i = 0; i < 10000; i++) {
        TaskScheduler scheduler(2);
        // Only even iterations queue work. The odd ones destroy a scheduler whose worker has never
        // run a task, so each shutdown path is exercised 5000 times.
        if (i % 2 == 0) {
            uint32_t group = scheduler.acquireGroup();
            scheduler.queueTask(group, {countOnce, &runs});
            scheduler.waitForGroup(group);
        }
    }
    EXPECT_EQ(runs.load(), 5000u);
}

}  // namespace
