/*
 * Replays lists of stage operations on a task reporter whose endpoint is unusable, so its worker
 * ends at once and only the stage arithmetic and the status text are exercised. The table test
 * starts the process-wide reporter for each case, applies the operations through the free
 * functions, then checks the total progress, the status code, and the innermost open stage with
 * its percent in the parsed status message. Further tests cover the member forms, calls made
 * before any start, the message fields from creation to the end, and bytes that are not UTF-8.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "progress/TaskReporter.h"

namespace {

using nlohmann::json;

// An endpoint the worker cannot use: it ends at once and the stages are exercised alone.
const char* const kNoEndpoint = "not an endpoint";

// One recorded call: Begin uses name, count as the step count and weight; Step uses count as the
// amount; End uses nothing.
struct Op {
    enum Kind { Begin, End, Step } kind;
    std::string name;
    double count = 0;
    double weight = 0;
};
Op B(const std::string& name, double steps, double weight) { return {Op::Begin, name, steps, weight}; }
Op E() { return {Op::End, "", 0, 0}; }
Op S(double n) { return {Op::Step, "", n, 0}; }

// Expected outcome of a case: the reporter's progress, the message status (0 before any stage, 1
// while one is open, 3 once the outermost is closed, as the cases expect) and the innermost
// stage's name and percent.
struct StageCase {
    const char* what;
    std::vector<Op> ops;
    double progress;
    int status;
    const char* stage;  // null when no stage is open
    double stagePercent;
};

// Trace of the first case: B holds half of A, and one of its four steps gives 0.5 × 0.25 = 0.125;
// C holds a quarter of B, half done adds 0.5 × 0.25 × 0.5 = 0.0625, so 0.1875; closing C credits
// its full quarter of B, giving B 0.5 and the total 0.25. The deep pass is 0.7 × 0.4 × 0.4 × 1.0 ×
// 0.5 = 0.056.
TEST(StageArithmetic, Table) {
    const std::vector<StageCase> cases = {
        {"nested weighted stages",
         {B("A", 1, 0), B("B", 4, 0.5), S(1), B("C", 10, 0.25), S(5)}, 0.1875, 1, "C", 0.5},
        {"closing a child credits its share of the parent's whole",
         {B("A", 1, 0), B("B", 4, 0.5), S(1), B("C", 10, 0.25), S(5), E()}, 0.25, 1, "B", 0.5},
        {"a child's credit is capped at the parent's step count",
         {B("P", 2, 0), S(1.5), B("X", 1, 0.9), E()}, 1.0, 1, "P", 1.0},
        {"a weight of 0 is worth one step of the parent",
         {B("A", 4, 0), B("X", 5, 0), E()}, 0.25, 1, "A", 0.25},
        {"step 0 and -1 change nothing",
         {B("A", 4, 0), S(1), S(0), S(-1)}, 0.25, 1, "A", 0.25},
        {"step counts of 0 or less count as 1",
         {B("A", 0, 0), B("X", -3, 0.5), S(1)}, 0.5, 1, "X", 1.0},
        {"stepping past the step count shows the whole, not more",
         {B("A", 2, 0), S(5)}, 1.0, 1, "A", 1.0},
        {"children worth more than their parent's rest are held at the whole",
         {B("A", 1, 0), S(1), B("X", 1, 0.5), S(1)}, 1.0, 1, "X", 1.0},
        {"a deep pass of the opaque tree",
         {B("globe", 1, 0), B("process opaque data:", 1, 0.7), B("process gemetry data:", 1, 0.4),
          B("process gpReconFromCuted data:", 1, 0.4), B("processGeometry:", 10, 1.0), S(5)},
         0.056, 1, "processGeometry:", 0.5},
        {"closed top-level stages add their weights",
         {B("globe", 1, 0), B("input config", 3, 0.01), E(), B("import geometry:", 2, 0.09), E()},
         0.1, 1, "globe", 0.1},
        {"closing with no stage open does nothing", {E()}, 0.0, 0, nullptr, 0},
        {"closing the outermost stage finishes", {B("A", 1, 0), S(1), E()}, 0.0, 3, nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts its own reporter and finishes it at the end of the loop, so no stage or
        // progress carries over.
        PELK::startTaskReporter(kNoEndpoint, "table");
        for (const auto& op : c.ops) {
            switch (op.kind) {
                case Op::Begin: PELK::beginStage(op.name, op.count, op.weight); break;
                case Op::End: PELK::endStage(); break;
                case Op::Step: PELK::step(op.count); break;
            }
        }
        auto reporter = PELK::taskReporter();
        ASSERT_TRUE(reporter);
        EXPECT_NEAR(reporter->progress(), c.progress, 1e-12);
        const json message = json::parse(reporter->statusMessage());
        EXPECT_EQ(message["status"], c.status);
        if (c.stage) {
            EXPECT_EQ(message["stage"]["name"], c.stage);
            EXPECT_NEAR(message["stage"]["percent"].get<double>(), c.stagePercent, 1e-12);
        } else {
            EXPECT_FALSE(message.contains("stage"));
        }
        // The progress object appears only while running; statuses 0 and 3 carry just name and
        // status.
        EXPECT_EQ(message.contains("progress"), c.status == 1);
        if (c.status == 1) {
            EXPECT_NEAR(message["progress"]["percent"].get<double>(), c.progress, 1e-12);
        }
        PELK::finishTaskReporter();
    }
}

// Unlike the free functions, where a step count of 0 or less counts as 1, the member beginStage
// opens nothing for such counts and the status stays 0; afterwards b, with the default weight, is
// worth one step of a, giving 1/4.
TEST(StageArithmetic, MemberFormsOpenNothingForNonPositiveStepCounts) {
    PELK::TaskReporter reporter(kNoEndpoint, "members");
    reporter.beginStage("a", 0, 0.5);
    reporter.beginStage("b", -2);
    EXPECT_EQ(json::parse(reporter.statusMessage())["status"], 0);

    reporter.beginStage("a", 4);
    reporter.beginStage("b", 2);  // one step of "a"
    reporter.endStage();
    EXPECT_DOUBLE_EQ(reporter.progress(), 0.25);
}

TEST(StageArithmetic, FunctionsBeforeStartDoNothing) {
    // The free functions act on the process-wide reporter, so this check only means something when
    // none exists yet in this test process.
    if (PELK::taskReporter()) GTEST_SKIP() << "needs a process that has not started a reporter";
    PELK::beginStage("a", 1, 0);
    PELK::step(1);
    PELK::endStage();
    PELK::finishTaskReporter();
    EXPECT_FALSE(PELK::taskReporter());
}

TEST(StatusMessage, FieldsThroughALifetime) {
    PELK::TaskReporter reporter(kNoEndpoint, "任务 one");

    const std::string created = reporter.statusMessage();
    // The text is the four-space-indented dump with name first, which the rfind check pins down.
    EXPECT_EQ(created, json({{"name", "任务 one"}, {"status", 0}}).dump(4)) << created;
    EXPECT_EQ(created.rfind("{\n    \"name\": ", 0), 0u);
    EXPECT_EQ(json::parse(reporter.finalMessage()), json({{"name", "任务 one"}, {"status", 0}}));

    reporter.beginStage("导入 stage", 4);
    // The pause makes the reported integer duration at least 20.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    reporter.beginStage("inner", 2, 0.5);
    const json running = json::parse(reporter.statusMessage());
    EXPECT_EQ(running.size(), 4u);
    EXPECT_EQ(running["name"], "任务 one");
    EXPECT_EQ(running["status"], 1);
    EXPECT_EQ(running["stage"], json({{"name", "inner"}, {"percent", 0.0}}));
    EXPECT_EQ(running["progress"]["percent"], 0.0);
    ASSERT_TRUE(running["progress"]["duration"].is_number_integer());
    EXPECT_GE(running["progress"]["duration"].get<int64_t>(), 20);
    // A run still in progress at the end was stopped before the end.
    EXPECT_EQ(json::parse(reporter.finalMessage()), json({{"name", "任务 one"}, {"status", 2}}));

    reporter.endStage();
    reporter.endStage();
    // Closing both stages ends the run: status 3 in both messages, with no stage or progress
    // fields.
    EXPECT_EQ(json::parse(reporter.statusMessage()), json({{"name", "任务 one"}, {"status", 3}}));
    EXPECT_EQ(json::parse(reporter.finalMessage()), json({{"name", "任务 one"}, {"status", 3}}));
}

TEST(StatusMessage, TextThatIsNotUtf8IsReplacedNotThrown) {
    PELK::TaskReporter reporter(kNoEndpoint, "bad\xff name");
    // The bytes 0xff and 0xfe each come out as U+FFFD, encoded EF BF BD, instead of making the
    // dump throw.
    reporter.beginStage("stage\xfe", 1);
    std::string text;
    ASSERT_NO_THROW(text = reporter.statusMessage());
    const json message = json::parse(text);
    EXPECT_EQ(message["name"], "bad\xEF\xBF\xBD name");
    EXPECT_EQ(message["stage"]["name"], "stage\xEF\xBF\xBD");
}

}  // namespace
