#include "support/SuiteSetUp.h"

#include <gtest/gtest.h>

namespace {

using vantrel_test::SuiteSetUp;

// A failure in a suite's set-up is kept, not reported where the set-up runs (where GoogleTest
// would skip the suite), and fails each test that checks it.
TEST(SuiteSetUp, AFailedSetUpFailsEachTest) {
    static SuiteSetUp failed, passed;
    failed.run([] {
        ASSERT_EQ(1, 2) << "forced set-up failure";
        ADD_FAILURE() << "not reached";
    });
    passed.run([] {});
    EXPECT_FALSE(HasFailure());
    EXPECT_FALSE(failed.passed());
    EXPECT_NE(failed.failures().find("forced set-up failure"), std::string::npos) << failed.failures();
    EXPECT_EQ(failed.failures().find("not reached"), std::string::npos) << failed.failures();
    EXPECT_FATAL_FAILURE(failed.check(), "forced set-up failure");
    EXPECT_TRUE(passed.passed());
    EXPECT_NO_FATAL_FAILURE(passed.check());
}

}  // namespace
