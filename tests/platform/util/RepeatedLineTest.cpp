#include "platform/util/RepeatedLine.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/LogCapture.h"

using namespace PELK;
using vantrel_test::LogCapture;

namespace {

// The first lines are written, the rest counted, and the count summarised once; then the next
// pass starts afresh.
TEST(RepeatedLine, ShowsAFewThenCountsAndSummarises) {
    static RepeatedLine splits("node split", google::GLOG_INFO, 3);
    LogCapture log;
    size_t shown = 0;
    for (int i = 0; i < 1000; ++i)
        if (splits.take()) ++shown;
    EXPECT_EQ(shown, 3u);
    EXPECT_EQ(log.count(google::GLOG_INFO, "node split: further lines of this kind are counted, not shown"), 1u);
    RepeatedLine::summariseAll();
    EXPECT_EQ(log.count(google::GLOG_INFO, "node split: 997 more lines not shown"), 1u);
    RepeatedLine::summariseAll();
    EXPECT_EQ(log.count(google::GLOG_INFO, "more lines not shown"), 1u);

    // Counted from any thread; a pass within the shown lines needs no summary.
    static RepeatedLine radius("mesh radius", google::GLOG_ERROR, 3);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 250; ++i) radius.take();
        });
    for (auto& t : threads) t.join();
    radius.summarise();
    EXPECT_EQ(log.count(google::GLOG_ERROR, "mesh radius: 997 more lines not shown"), 1u);
    EXPECT_TRUE(splits.take());
    splits.summarise();
    EXPECT_EQ(log.count(google::GLOG_INFO, "more lines not shown"), 1u);
}

}  // namespace
