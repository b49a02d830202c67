/*
 * Checks the verdict text endpointProblem gives for malformed addresses and the empty verdict for
 * usable ones, and that starting a reporter with a bad address logs exactly one warning naming it
 * while the stages still compute progress.
 */
#include "progress/TaskEndpoint.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "progress/TaskReporter.h"
#include "support/LogCapture.h"

using namespace std::chrono_literals;

namespace {

// Addresses ZeroMQ refuses, and TCP addresses it takes but never connects to.
TEST(TaskEndpoint, AMalformedAddressIsNamedInOneWarningAndTheStagesStillWork) {
    const struct {
        const char* endpoint;
        const char* why;
    } cases[] = {
        {"garbage", "not of the form transport://address"},
        {"", "not of the form transport://address"},
        {"tcp://", "no port"},
        {"tcp://127.0.0.1", "no port"},
        {"tcp://:5555", "no host"},
        {"tcp://127.0.0.1:", "port \"\" is not a number"},
        {"tcp://127.0.0.1:55x", "port \"55x\" is not a number"},
        {"tcp://127.0.0.1:-1", "port \"-1\" is not a number"},
        {"tcp://127.0.0.1:*", "port \"*\" is not a number"},
        {"tcp://127.0.0.1:0", "port 0 outside 1..65535"},
        {"tcp://127.0.0.1:99999", "port 99999 outside 1..65535"},
        {"tcp://127.0.0.1:123456", "port \"123456\" is not a number"},
        {"tcp://[::1:5555", "host \"[::1\" has an unmatched bracket"},
        {"tcp://::1]:5555", "host \"::1]\" has an unmatched bracket"},
        {"tcp://[[::1]]:5555", "host \"[[::1]]\" has an unmatched bracket"},
        {"tcp://x[::1]:5555", "host \"x[::1]\" has an unmatched bracket"},
        {"tcp://[::1]:6000;[::1:5555", "host \"[::1]:6000;[::1\" has an unmatched bracket"},
        {"nosuch://host:1", ""},  // refused by ZeroMQ's connect, in the worker
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.endpoint + "\"");
        // An empty reason marks an address endpointProblem passes; only ZeroMQ's connect in the
        // worker rejects it, and the same single warning is still expected.
        if (*c.why) {
            EXPECT_EQ(PELK::endpointProblem(c.endpoint), c.why);
        }
        // Captures the log for this case only, so the counts see just this start and finish.
        vantrel_test::LogCapture log;
        PELK::startTaskReporter(c.endpoint, "bad", 5ms);
        PELK::beginStage("A", 2, 0);
        PELK::step(1);
        // One of two steps gives 0.5 even though no status can be sent.
        EXPECT_DOUBLE_EQ(PELK::taskReporter()->progress(), 0.5);
        PELK::finishTaskReporter();
        const std::string line = std::string("task server address \"") + c.endpoint + "\" not used (";
        EXPECT_EQ(log.count(google::GLOG_WARNING, line), 1u);
        // No other warning may appear, so the bad address is reported once rather than on every 5
        // ms tick.
        EXPECT_EQ(log.count(google::GLOG_WARNING), 1u);
    }
}

// An interface prefix, a bracketed IPv6 host, a source;destination pair, and the ipc and inproc
// transports all pass.
TEST(TaskEndpoint, UsableAddressesPass) {
    for (const char* endpoint : {"tcp://127.0.0.1:5555", "tcp://localhost:1", "tcp://[::1]:65535",
                                 "tcp://eth0;192.168.1.1:5555", "tcp://[::1]:6000;[::1]:5555", "ipc:///tmp/vantrel",
                                 "inproc://reporter"}) {
        EXPECT_EQ(PELK::endpointProblem(endpoint), "") << endpoint;
    }
}

}  // namespace
