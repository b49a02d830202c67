/*
 * Checks how workerThreadCount reads kThreadsVariable, caps it at 256, and yields to
 * setWorkerThreadCount. It also checks how runOnThreads spreads indices over threads and hands an
 * exception back to the caller. The environment test sets the variable itself and unsets it at the
 * end, so later tests see the plain processor count.
 */
#include "platform/util/WorkerThreads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>

#include "input/EndsInChild.h"
#include "support/LogCapture.h"

using namespace PELK;

// A value that cannot be used is named once, however often the count is asked for.
TEST(WorkerThreads, EnvironmentLowersTheCountUnusableValuesAreNamedAndTheOverrideWins) {
    unsetenv(kThreadsVariable);
    const unsigned processors = workerThreadCount();
    EXPECT_GE(processors, 1u);
    // With the variable unset, the count is the processors, capped at 256.
    EXPECT_EQ(processors, std::min(processorCount(), 256u));
    const std::string all = "is not a positive whole number: using all " + std::to_string(processors);
    const std::string most = "is more than the most threads, 256: using 256";
    // The cases cover the accepted forms, including a leading "+". An empty value acts as unset,
    // with no warning. Values above 256, however long, are clipped to 256 with a warning. Zero,
    // negatives, fractions, trailing text, a space and non-numbers fall back to all processors
    // with a warning.
    const struct {
        const char* text;
        unsigned expected;
        std::string warning;  // empty: none
    } cases[] = {{"3", 3, ""},          {"1", 1, ""},
                 {"256", 256, ""},      {"+4", 4, ""},
                 {"", processors, ""},  {"257", 256, most},
                 {"999999", 256, most}, {"99999999999999999999999", 256, most},
                 {"abc", processors, all}, {"0", processors, all},
                 {"-3", processors, all},  {"4x", processors, all},
                 {"2.5", processors, all}, {" ", processors, all},
                 {"-99999999999999999999999", processors, all}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        vantrel_test::LogCapture log;
        setenv(kThreadsVariable, c.text, 1);
        // Asked three times under one capture, so the single warning counted below also shows the
        // value is named once.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(workerThreadCount(), c.expected);
        if (c.warning.empty()) {
            EXPECT_EQ(log.count(google::GLOG_WARNING), 0u);
        } else {
            EXPECT_EQ(log.count(google::GLOG_WARNING), 1u);
            EXPECT_TRUE(log.hasAll(google::GLOG_WARNING, {std::string("VANTREL_THREADS=\"") + c.text + "\"", c.warning}));
        }
    }
    // An override of 5 wins over the variable's 3; setting 0 drops the override, and the count
    // goes back to the variable.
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
        // Zero threads still runs index 0, once, on the caller.
        const unsigned expected = threads == 0 ? 1u : threads;
        EXPECT_EQ(indices.size(), expected) << threads;
        // As many distinct thread ids as indices: no thread ran two indices.
        EXPECT_EQ(ids.size(), expected) << threads;
        EXPECT_EQ(first, std::this_thread::get_id()) << threads;
    }
}

// Memory that runs out in the work reaches the caller once every thread has returned, on the
// calling thread or a started one alike (in a child process: an exception that escaped a thread
// would end it).
TEST(WorkerThreads, RunOnThreadsHandsAnExceptionToTheCaller) {
    // Index 0 throws on the calling thread, index 3 on a started one.
    for (const unsigned failing : {0u, 3u}) {
        SCOPED_TRACE(failing);
        EXPECT_TRUE(vantrel_test::endsInChild([failing] {
            std::atomic<unsigned> ran{0};
            try {
                runOnThreads(4, [&](unsigned index) {
                    if (index == failing) throw std::bad_alloc();
                    ++ran;
                });
            } catch (const std::bad_alloc&) {
                // The exception is caught only after the other three indices have finished, so ran
                // must be 3.
                return ran == 3;
            }
            // Returning without the exception reaching the caller fails the child.
            return false;
        }));
    }
}
