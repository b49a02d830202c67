/*
 * Runs runInProcesses for several requested counts and checks which indices ran, where, and how
 * often. The forked processes record this in a SharedMemory block, since ordinary memory is copied
 * into each one. A second test kills one worker and checks what is counted. A third checks that
 * SharedMemory starts zeroed and which sizes it refuses.
 */
#include "platform/util/WorkerProcesses.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>

#include "platform/util/SharedMemory.h"
#include "platform/util/WorkerThreads.h"

using namespace PELK;

// No more processes than processors run, however many are asked for.
TEST(WorkerProcesses, EveryIndexRunsOnceTheFirstInTheCallerTheOthersInProcessesSeeingSharedMemory) {
    const unsigned processors = processorCount();
    for (const unsigned processes : {0u, 1u, 5u, processors, processors + 3}) {
        const unsigned slots = processors + 4;
        // Two arrays of slots entries: the process id that ran each index, then its run count;
        // four slots past the processors would catch any extra index.
        SharedMemory shared(2 * slots * sizeof(int64_t));
        ASSERT_NE(shared.data(), nullptr);
        int64_t* pids = static_cast<int64_t*>(shared.data());
        int64_t* runs = pids + slots;
        int local = 0;  // a copy in each forked process
        const unsigned ended = runInProcesses(processes, [&](unsigned index) {
            if (index >= slots) return;
            pids[index] = getpid();
            __atomic_fetch_add(&runs[index], 1, __ATOMIC_RELAXED);
            ++local;
        });
        // Example with 8 processors: asking 0 runs 1, asking 5 runs 5, asking 11 runs 8.
        const unsigned expected = std::min(std::max(processes, 1u), processors);
        // ended counts only the forked processes that returned, not the caller running index 0.
        EXPECT_EQ(ended, expected - 1) << processes;
        // Each fork changes its own copy, so the caller's local shows only index 0.
        EXPECT_EQ(local, 1) << processes;
        EXPECT_EQ(pids[0], getpid()) << processes;
        for (unsigned i = 0; i < slots; ++i) EXPECT_EQ(runs[i], i < expected ? 1 : 0) << processes << " index " << i;
        for (unsigned i = 1; i < expected; ++i) {
            EXPECT_NE(pids[i], getpid()) << i;
            for (unsigned j = 1; j < i; ++j) EXPECT_NE(pids[i], pids[j]) << i << " " << j;
        }
    }
}

TEST(WorkerProcesses, AProcessThatDiesIsNotCountedAndTheOthersFinish) {
    if (processorCount() < 4) GTEST_SKIP() << "needs 4 processors";
    SharedMemory shared(4 * sizeof(int64_t));
    ASSERT_NE(shared.data(), nullptr);
    int64_t* finished = static_cast<int64_t*>(shared.data());
    const unsigned ended = runInProcesses(4, [&](unsigned index) {
        // Index 2 dies in its own process, leaving indices 1 and 3 as the two that ended; index 0
        // ran in the caller.
        if (index == 2) raise(SIGKILL);
        finished[index] = 1;
    });
    EXPECT_EQ(ended, 2u);
    EXPECT_EQ(finished[0] + finished[1] + finished[2] + finished[3], 3);
    EXPECT_EQ(finished[2], 0);
}

TEST(SharedMemory, StartsZeroedAndRefusesNothingButImpossibleSizes) {
    SharedMemory memory(1 << 20);
    ASSERT_NE(memory.data(), nullptr);
    EXPECT_EQ(memory.size(), size_t(1) << 20);
    const unsigned char* bytes = static_cast<const unsigned char*>(memory.data());
    int nonZero = 0;
    for (size_t i = 0; i < memory.size(); ++i) nonZero += bytes[i] != 0;
    EXPECT_EQ(nonZero, 0);
    // Both a zero size and half the address space give no memory rather than throwing.
    EXPECT_EQ(SharedMemory(0).data(), nullptr);
    EXPECT_EQ(SharedMemory(SIZE_MAX / 2).data(), nullptr);
}
