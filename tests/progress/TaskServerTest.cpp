#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "progress/RepServer.h"
#include "progress/TaskReporter.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using vantrel_test::isFinal;
using vantrel_test::RepServer;
using Clock = std::chrono::steady_clock;

int countFinal(const RepServer::Messages& messages) {
    int n = 0;
    for (const auto& m : messages) n += isFinal(m.json) ? 1 : 0;
    return n;
}

bool hasFinal(const RepServer::Messages& messages) { return countFinal(messages) > 0; }

void expectRunningFields(const json& m) {
    ASSERT_TRUE(m.is_object()) << m;
    EXPECT_TRUE(m["name"].is_string()) << m;
    EXPECT_EQ(m["status"], 1) << m;
    ASSERT_TRUE(m.contains("stage")) << m;
    EXPECT_TRUE(m["stage"]["name"].is_string()) << m;
    EXPECT_TRUE(m["stage"]["percent"].is_number()) << m;
    ASSERT_TRUE(m.contains("progress")) << m;
    EXPECT_TRUE(m["progress"]["percent"].is_number()) << m;
    EXPECT_TRUE(m["progress"]["duration"].is_number_integer()) << m;
}

TEST(TaskServer, StatusEveryIntervalThenStoppedWhenDestroyedEarly) {
    RepServer server;
    auto reporter = std::make_unique<PELK::TaskReporter>(server.endpoint(), "pace");
    reporter->beginStage("work", 4);
    reporter->beginStage("part", 2, 0.5);
    ASSERT_TRUE(server.waitForCount(5, 5s));

    const auto messages = server.messages();
    // The first status may predate the first stage; the rest report the open stages.
    for (size_t i = 1; i < messages.size(); ++i) {
        expectRunningFields(messages[i].json);
        EXPECT_EQ(messages[i].json["name"], "pace");
        EXPECT_EQ(messages[i].json["stage"]["name"], "part");
    }
    // Gaps from the second status on: the first one waits for the connection.
    std::vector<double> gapsMs;
    for (size_t i = 2; i < 5; ++i) {
        gapsMs.push_back(std::chrono::duration<double, std::milli>(messages[i].at - messages[i - 1].at).count());
    }
    double mean = 0;
    for (double g : gapsMs) {
        EXPECT_GT(g, 250) << "statuses should not bunch up";
        EXPECT_LT(g, 1000) << "a status should follow every tick, not every other one";
        mean += g / gapsMs.size();
    }
    EXPECT_NEAR(mean, 500, 150);

    reporter.reset();  // the run never closed its stages
    ASSERT_TRUE(server.waitFor(hasFinal, 2s));
    std::this_thread::sleep_for(100ms);
    const auto all = server.messages();
    EXPECT_EQ(countFinal(all), 1);
    EXPECT_EQ(all.back().json, json({{"name", "pace"}, {"status", 2}}));
}

// The stage tree of a whole run with two inputs, with the weights the program uses. The import
// children are weighted per input while the import stage also steps once per input, so their
// sum passes the import stage's whole: the reported total must still only rise.
void runStageTree(const std::function<void()>& afterEachOp) {
    using PELK::beginStage;
    using PELK::endStage;
    using PELK::step;
    auto B = [&](const char* name, double steps, double weight) { beginStage(name, steps, weight); afterEachOp(); };
    auto E = [&] { endStage(); afterEachOp(); };
    auto S = [&](double n) { step(n); afterEachOp(); };
    auto pass = [&](const char* name, double weight, int nodes) {
        B(name, 1, weight);
        B(nodes > 0 ? "processGeometry:" : "processTexture:", nodes, 1.0);
        for (int i = 0; i < nodes; ++i) S(1);
        E();
        E();
    };
    auto processData = [&](const char* tree, double weight) {
        B(tree, 1, weight);
        B("process gemetry data:", 1, 0.4);
        pass("process gpKeepCuted data:", 0.1, 3);
        pass("process gpReconFromCuted data:", 0.4, 2);
        pass("process gpReconFromChildren data:", 0.5, 1);
        E();
        B("process texture data:", 1, 0.6);
        pass("process tpFromCuted data:", 0.5, 2);
        pass("process tpFromChildren data:", 0.5, 0);
        E();
        E();
    };

    B("globe", 1, 0);
    B("input config", 2, 0.01);
    S(1);
    S(1);
    E();
    B("import geometry:", 2, 0.09);
    for (int input = 0; input < 2; ++input) {
        B("cachModel:", 1, 0.1);
        B("cach Texture:", 2, 0.1);
        S(1);
        S(1);
        E();
        E();
        B("opaqueIndex->addModel:", 1000, 0.8);
        S(300);
        S(700);
        E();
        B("alphaIndex->addModel:", 1000, 0.1);
        S(0);
        E();
        S(1);
    }
    E();
    processData("process alpha data:", 0.1);
    processData("process opaque data:", 0.7);
    B("save b3dm:", 3, 0.1);
    S(1);
    S(1);
    S(1);
    E();
}

TEST(TaskServer, PercentRisesThroughTheStageTreeAndOneFinalStatusFollows) {
    RepServer server;
    PELK::startTaskReporter(server.endpoint(), "tree", 5ms);
    auto reporter = PELK::taskReporter();

    std::vector<double> direct;
    runStageTree([&] {
        direct.push_back(reporter->progress());
        // Let a status go out between operations so the server sees every phase.
        const size_t seen = server.messages().size();
        server.waitForCount(seen + 1, 1s);
    });
    // All top-level stages closed but the root: the whole is done.
    PELK::endStage();
    ASSERT_FALSE(direct.empty());
    EXPECT_NEAR(direct.back(), 1.0, 1e-9);
    for (size_t i = 1; i < direct.size(); ++i) {
        EXPECT_GE(direct[i], direct[i - 1]) << "operation " << i;
        EXPECT_LE(direct[i], 1.0) << "operation " << i;
    }

    PELK::finishTaskReporter();
    ASSERT_TRUE(server.waitFor(hasFinal, 2s));
    std::this_thread::sleep_for(100ms);
    const auto messages = server.messages();
    // Closing the root ends the run (status 3); statuses sent between that and the final one
    // already say so, and nothing comes after the final one.
    bool ended = false;
    for (const auto& m : messages) {
        if (ended) {
            EXPECT_EQ(m.json, json({{"name", "tree"}, {"status", 3}}));
        }
        ended = ended || m.json["status"] == 3;
    }
    double last = -1;
    int64_t lastDuration = -1;
    size_t running = 0;
    for (const auto& m : messages) {
        if (m.json["status"] != 1) continue;
        ++running;
        expectRunningFields(m.json);
        const double percent = m.json["progress"]["percent"];
        const int64_t duration = m.json["progress"]["duration"];
        EXPECT_GE(percent, last) << m.json;
        EXPECT_LE(percent, 1.0) << m.json;
        EXPECT_GE(duration, lastDuration);
        EXPECT_GE(m.json["stage"]["percent"].get<double>(), 0.0);
        EXPECT_LE(m.json["stage"]["percent"].get<double>(), 1.0);
        last = percent;
        lastDuration = duration;
    }
    EXPECT_GT(running, direct.size() / 2);
    EXPECT_EQ(messages.back().json, json({{"name", "tree"}, {"status", 3}}));
}

TEST(TaskServer, FinalStatusWaitsForTheReplyToAStatusInFlight) {
    // A slow server still holds the reply to the last periodic status when the run finishes: a
    // request socket refuses a new request until that reply is in.
    RepServer server(250ms);
    PELK::startTaskReporter(server.endpoint(), "slow", 10ms);
    PELK::beginStage("globe", 1, 0);
    PELK::beginStage("work", 2, 0.5);
    PELK::step(1);
    ASSERT_TRUE(server.waitFor(
        [](const RepServer::Messages& m) { return !m.empty() && m.back().json["status"] == 1; }, 2s));
    PELK::finishTaskReporter();

    ASSERT_TRUE(server.waitFor(hasFinal, 2s));
    const auto messages = server.messages();
    int finished = 0;
    for (const auto& m : messages) finished += m.json["status"] == 3 ? 1 : 0;
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(messages.back().json, json({{"name", "slow"}, {"status", 3}}));
    EXPECT_EQ(countFinal(messages), 1);
}

TEST(TaskServer, ServerStartedLaterGetsTheStatusesAndItsPortIsFree) {
    // The reporter only connects: the server can still bind the port after it, and the status
    // queued meanwhile arrives.
    const std::string endpoint = vantrel_test::unusedEndpoint();
    auto reporter = std::make_unique<PELK::TaskReporter>(endpoint, "late", 10ms);
    reporter->beginStage("work", 4);
    std::this_thread::sleep_for(50ms);
    std::unique_ptr<RepServer> server;
    ASSERT_NO_THROW(server = std::make_unique<RepServer>(0ms, endpoint));
    ASSERT_TRUE(server->waitForCount(3, 3s));
    EXPECT_EQ(server->messages()[2].json["stage"]["name"], "work");
    reporter.reset();
    EXPECT_TRUE(server->waitFor(hasFinal, 2s));
}

struct ChildRun {
    int exitCode = -1;
    double seconds = 0;
};

// Runs the reporter child process and waits at most 10 s for it.
ChildRun runChild(const std::string& endpoint, const char* mode) {
    std::vector<std::string> args = {REPORTER_CHILD, endpoint, mode};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ChildRun run;
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, REPORTER_CHILD, nullptr, nullptr, argv.data(), environ) != 0) return run;
    int wstatus = 0;
    while (waitpid(pid, &wstatus, WNOHANG) == 0) {
        if (Clock::now() - start > 10s) {
            kill(pid, SIGKILL);
            waitpid(pid, &wstatus, 0);
            break;
        }
        std::this_thread::sleep_for(5ms);
    }
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (WIFEXITED(wstatus)) run.exitCode = WEXITSTATUS(wstatus);
    return run;
}

TEST(TaskServer, WithoutAServerTheProcessEndsPromptly) {
    const std::string endpoint = vantrel_test::unusedEndpoint();
    const struct {
        const char* mode;
        int exitCode;
    } cases[] = {{"finish", 0}, {"abandon", 3}};
    for (const auto& c : cases) {
        const ChildRun run = runChild(endpoint, c.mode);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.mode;
        EXPECT_LT(run.seconds, 2.0) << c.mode;
    }
}

TEST(TaskServer, ProcessEndingBeforeTheEndReportsStopped) {
    RepServer server;
    const ChildRun run = runChild(server.endpoint(), "abandon");
    EXPECT_EQ(run.exitCode, 3);
    ASSERT_TRUE(server.waitFor(hasFinal, 2s));
    std::this_thread::sleep_for(50ms);
    const auto messages = server.messages();
    EXPECT_EQ(countFinal(messages), 1);
    EXPECT_EQ(messages.back().json, json({{"name", "child"}, {"status", 2}}));
}

}  // namespace
