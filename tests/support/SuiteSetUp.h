#pragma once
// A set-up that a suite's tests share (run in SetUpTestSuite) and that fails each of them when it
// fails. GoogleTest skips every test of a suite whose SetUpTestSuite reports a failure, and ctest
// counts skipped tests as passed: the set-up's failures are kept here instead, and each test's
// SetUp reports them.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace vantrel_test {

class SuiteSetUp {
public:
    // Runs `setUp` (a fatal failure ends it), keeping its failures.
    void run(const std::function<void()>& setUp) {
        ::testing::TestPartResultArray results;
        {
            ::testing::ScopedFakeTestPartResultReporter keep(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
            setUp();
        }
        failures_.clear();
        for (int i = 0; i < results.size(); ++i) {
            const ::testing::TestPartResult& result = results.GetTestPartResult(i);
            if (!result.failed()) continue;
            failures_ += std::string(result.file_name() ? result.file_name() : "?") + ":" +
                         std::to_string(result.line_number()) + ": " + result.message() + "\n";
        }
    }
    bool passed() const { return failures_.empty(); }
    const std::string& failures() const { return failures_; }
    // In each test's SetUp: fails the test (fatally) when the set-up failed.
    void check() const { ASSERT_TRUE(passed()) << "the suite's set-up failed:\n" << failures_; }

private:
    std::string failures_;
};

}  // namespace vantrel_test
