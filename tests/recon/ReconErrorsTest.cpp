/*
 * Checks the sink that collects a reconstruction's warnings and errors. Formatted lines must be
 * kept in the order reported, with their severity, counted per severity and found by text. Taking
 * them must empty the sink and clear the failed state. Under four OpenMP threads every report must
 * still be counted, while the kept lines are bounded and errors are never pushed out by warnings.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ReportedLines.h"
#include "recon/ReconErrors.h"

using PELK::ReconErrors;
using Severity = ReconErrors::Severity;

TEST(ReconErrors, KeepsFormattedLinesInOrderWithTheirSeverity) {
    ReconErrors errors;
    EXPECT_FALSE(errors.failed());
    errors.warning("Found zero-length normals: %d", 3);
    EXPECT_FALSE(errors.failed());
    errors.error("Edge not set %d: %d / %d\n", 1, 2, 4);  // a line end of its own is dropped
    // An empty formatted text still counts as an error and is kept as an empty line.
    errors.error("%s", "");
    EXPECT_TRUE(errors.failed());
    EXPECT_EQ(errors.count(Severity::Warning), 1u);
    EXPECT_EQ(errors.count(Severity::Error), 2u);
    EXPECT_TRUE(errors.has(Severity::Error, "Edge not set 1: 2 / 4"));
    // A warning's text is not found when errors are asked for.
    EXPECT_FALSE(errors.has(Severity::Error, "zero-length"));
    EXPECT_EQ(vantrel_test::takeReported(errors),
              "[WARNING] Found zero-length normals: 3\n[ERROR] Edge not set 1: 2 / 4\n[ERROR] \n");
    // Taking the reported lines clears them, and failed() clears with them.
    EXPECT_FALSE(errors.failed());
    EXPECT_TRUE(errors.lines().empty());
}

TEST(ReconErrors, ThreadsLoseNoCountAndKeepABoundedNumberOfLines) {
    ReconErrors errors;
    const int n = 20000;
#pragma omp parallel for num_threads(4)
    for (int i = 0; i < n; ++i) {
        errors.warning("Point is out of bounds: %d", i);
        if (i % 1000 == 7) errors.error("Node out of bounds: %d", i);
    }
    EXPECT_EQ(errors.count(Severity::Warning), size_t(n));
    // i % 1000 == 7 holds for 7, 1007, ..., 19007, which is 20 errors for n = 20000.
    EXPECT_EQ(errors.count(Severity::Error), size_t(n / 1000));
    EXPECT_TRUE(errors.failed());
    // Warnings beyond the bound do not push out the errors.
    size_t warnings = 0, failures = 0;
    for (const ReconErrors::Line& line : errors.lines()) {
        (line.severity == Severity::Error ? failures : warnings) += 1;
        // Each kept line must begin with the word its own severity was reported with, so text and
        // severity stay paired across threads.
        EXPECT_EQ(line.text.find(line.severity == Severity::Error ? "Node" : "Point"), 0u) << line.text;
    }
    // Exactly the bound of warnings is kept, beside all 20 errors.
    EXPECT_EQ(warnings, ReconErrors::kMaxLinesKept);
    EXPECT_EQ(failures, size_t(n / 1000));
}
