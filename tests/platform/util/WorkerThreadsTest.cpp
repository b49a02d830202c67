#include "platform/util/WorkerThreads.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>

using namespace PELK;

TEST(WorkerThreads, EnvironmentLowersTheCountAndTheOverrideWins) {
    unsetenv(kThreadsVariable);
    const unsigned processors = workerThreadCount();
    EXPECT_GE(processors, 1u);
    const struct {
        const char* text;
        unsigned expected;
    } cases[] = {{"3", 3}, {"1", 1}, {"999", 256}, {"0", processors}, {"-2", processors},
                 {"4x", processors}, {"", processors}};
    for (const auto& c : cases) {
        setenv(kThreadsVariable, c.text, 1);
        EXPECT_EQ(workerThreadCount(), c.expected) << '"' << c.text << '"';
    }
    setenv(kThreadsVariable, "3", 1);
    setWorkerThreadCount(5);
    EXPECT_EQ(workerThreadCount(), 5u);
    setWorkerThreadCount(0);
    EXPECT_EQ(workerThreadCount(), 3u);
    unsetenv(kThreadsVariable);
}

TEST(WorkerThreads, RunOnThreadsGivesEveryIndexOneThreadTheFirstOnTheCaller) {
    for (const unsigned threads : {0u, 1u, 4u}) {
        std::mutex mutex;
        std::set<unsigned> indices;
        std::set<std::thread::id> ids;
        std::thread::id first;
        runOnThreads(threads, [&](unsigned index) {
            std::lock_guard<std::mutex> lock(mutex);
            indices.insert(index);
            ids.insert(std::this_thread::get_id());
            if (index == 0) first = std::this_thread::get_id();
        });
        const unsigned expected = threads == 0 ? 1u : threads;
        EXPECT_EQ(indices.size(), expected) << threads;
        EXPECT_EQ(ids.size(), expected) << threads;
        EXPECT_EQ(first, std::this_thread::get_id()) << threads;
    }
}
