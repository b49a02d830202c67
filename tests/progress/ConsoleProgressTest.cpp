/*
 * Drives ConsoleProgress with scripted update calls at fixed times and checks the exact text each
 * call returns. Output to a file and to a terminal are both covered. Stage stacks map to shown
 * names through kNames, and play measures every time from a default-constructed time_point, so
 * times are plain offsets. After each script, due, clear, redraw and finish are checked against
 * the state it left behind.
 */
#include "progress/ConsoleProgress.h"

#include <gtest/gtest.h>

using PELK::ConsoleProgress;

namespace {

using Stages = std::vector<std::string>;
using std::chrono::milliseconds;

// Stage label to shown name. "globe", "process gemetry data:" and "processGeometry:" have no entry
// and are left out, so kRebuild shows as "opaque tree: rebuild from pieces".
const std::vector<std::pair<std::string, std::string>> kNames = {
    {"process opaque data:", "opaque tree"},
    {"process gpReconFromCuted data:", "rebuild from pieces"},
    {"save b3dm:", "save tiles"},
};

const Stages kRoot = {"globe"};
const Stages kOpaque = {"globe", "process opaque data:"};
const Stages kRebuild = {"globe", "process opaque data:", "process gemetry data:", "process gpReconFromCuted data:",
                         "processGeometry:"};
const Stages kSave = {"globe", "save b3dm:"};

// One call of update at a time since the start, and what it writes.
struct Update {
    int atMs;
    Stages stages;
    double fraction;
    // The text update must return; empty means nothing is written.
    std::string written;
};

void play(ConsoleProgress& progress, const std::vector<Update>& updates) {
    // The clock's epoch: only the offsets added to it matter.
    const ConsoleProgress::Clock::time_point start;
    for (const Update& u : updates) {
        SCOPED_TRACE(u.atMs);
        EXPECT_EQ(progress.update(u.stages, u.fraction, start + milliseconds(u.atMs)), u.written);
    }
}

}  // namespace

TEST(ConsoleProgress, NamesTheNamedStagesOpen) {
    const ConsoleProgress progress(false, kNames);
    EXPECT_EQ(progress.shownStage(kRoot), "");
    EXPECT_EQ(progress.shownStage(kOpaque), "opaque tree");
    EXPECT_EQ(progress.shownStage(kRebuild), "opaque tree: rebuild from pieces");
}

// Off a terminal: a line when the shown stage changes, and between those at most one every 10 s,
// only when the percentage moved.
TEST(ConsoleProgress, AFileGetsALinePerStageAndAtMostOneEveryTenSeconds) {
    ConsoleProgress progress(false, kNames);
    // At 10200 ms, 10 s after the line at 200, 0.375 shows as 37%: the percentage rounds down. At
    // 25000 it is still 37, so nothing is written. At 25100 it reads 38, after 14.9 s, so it
    // shows. Back in kOpaque at 25200, 35000 is 9.9 s after 25100, too soon; 35100 is exactly 10
    // s.
    play(progress, {
                       {0, kRoot, 0.0, ""},
                       {100, kOpaque, 0.20, "vantrel: 20% opaque tree\n"},
                       {200, kRebuild, 0.20, "vantrel: 20% opaque tree: rebuild from pieces\n"},
                       {5000, kRebuild, 0.30, ""},
                       {9999, kRebuild, 0.35, ""},
                       {10200, kRebuild, 0.375, "vantrel: 37% opaque tree: rebuild from pieces\n"},
                       {25000, kRebuild, 0.3795, ""},
                       {25100, kRebuild, 0.385, "vantrel: 38% opaque tree: rebuild from pieces\n"},
                       // Back in the enclosing stage: its steps show, no sooner than ten seconds.
                       {25200, kOpaque, 0.80, ""},
                       {35000, kOpaque, 0.85, ""},
                       {35100, kOpaque, 0.86, "vantrel: 86% opaque tree\n"},
                       {35300, kSave, 0.90, "vantrel: 90% save tiles\n"},
                       {36000, kRoot, 1.0, ""},
                   });
    const ConsoleProgress::Clock::time_point start;
    // Off a terminal no line is kept open, so nothing is ever due, and clear, redraw and finish
    // write nothing.
    EXPECT_FALSE(progress.due(start + milliseconds(50000)));
    EXPECT_EQ(progress.clear(), "");
    EXPECT_EQ(progress.redraw(), "");
    EXPECT_EQ(progress.finish(), "");
}

// On a terminal: one line rewritten in place, at most every 200 ms within a stage; other console
// lines erase it and show it again; the end erases it for good.
TEST(ConsoleProgress, ATerminalLineIsRewrittenInPlace) {
    ConsoleProgress progress(true, kNames);
    const std::string rebuild37 = "vantrel: 37% opaque tree: rebuild from pieces";
    // The call at 100 ms is within 200 ms of the line at 0, so nothing is written. A stage change
    // shows at once. At 400 the 23-character text is padded with spaces to cover the longer
    // rebuild line.
    play(progress, {
                       {0, kOpaque, 0.2, "\rvantrel: 20% opaque tree"},
                       {100, kOpaque, 0.3, ""},
                       {300, kOpaque, 0.3, "\rvantrel: 30% opaque tree"},
                       {350, kRebuild, 0.375, "\r" + rebuild37},
                       {400, kSave, 0.9, "\rvantrel: 90% save tiles" + std::string(rebuild37.size() - 23, ' ')},
                   });
    const ConsoleProgress::Clock::time_point start;
    // Due once 200 ms have passed since the line at 400: not at 500, but at 600.
    EXPECT_FALSE(progress.due(start + milliseconds(500)));
    EXPECT_TRUE(progress.due(start + milliseconds(600)));
    // clear blanks the 23 shown characters and returns the cursor; redraw brings the text back
    // without "\r".
    EXPECT_EQ(progress.clear(), "\r" + std::string(23, ' ') + "\r");
    EXPECT_EQ(progress.redraw(), "vantrel: 90% save tiles");
    EXPECT_EQ(progress.finish(), "\r" + std::string(23, ' ') + "\r");
    // After finish, updates and redraws write nothing.
    EXPECT_EQ(progress.update(kSave, 0.95, start + milliseconds(5000)), "");
    EXPECT_EQ(progress.redraw(), "");
}

TEST(ConsoleProgress, PercentagesStayWithinTheWholeAndLinesWithinEightyColumns) {
    ConsoleProgress progress(false, {{"a", std::string(100, 'x')}, {"b", "b"}});
    const ConsoleProgress::Clock::time_point start;
    // Fractions are clamped to 0% and 100%; the second line comes 10 s after the first in the same
    // stage, so it is allowed.
    EXPECT_EQ(progress.update({"b"}, -0.5, start), "vantrel: 0% b\n");
    EXPECT_EQ(progress.update({"b"}, 1.7, start + std::chrono::seconds(10)), "vantrel: 100% b\n");
    // A new stage shows at once, and the line is cut to kMaxLine characters before its newline.
    const std::string line = progress.update({"a"}, 0.5, start + std::chrono::seconds(11));
    EXPECT_EQ(line, ("vantrel: 50% " + std::string(100, 'x')).substr(0, ConsoleProgress::kMaxLine) + "\n");
}
