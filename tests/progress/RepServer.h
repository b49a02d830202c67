#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>
#include <zmq.hpp>

namespace vantrel_test {

// A task server for the tests: a REP socket on a loopback port that records every request with
// its arrival time and answers each, after `replyDelay`.
class RepServer {
public:
    struct Message {
        std::chrono::steady_clock::time_point at;
        nlohmann::json json;
    };
    using Messages = std::vector<Message>;

    // Binds `endpoint`, or a free loopback port when it is empty.
    explicit RepServer(std::chrono::milliseconds replyDelay = std::chrono::milliseconds(0),
                       const std::string& endpoint = "");
    ~RepServer();
    RepServer(const RepServer&) = delete;
    RepServer& operator=(const RepServer&) = delete;

    const std::string& endpoint() const { return endpoint_; }
    Messages messages() const;
    // Waits until `done` holds for the messages so far; false when `timeout` passes first.
    bool waitFor(const std::function<bool(const Messages&)>& done, std::chrono::milliseconds timeout) const;
    bool waitForCount(size_t count, std::chrono::milliseconds timeout) const;

private:
    void serve();

    zmq::context_t context_;
    zmq::socket_t socket_;
    std::string endpoint_;
    std::chrono::milliseconds replyDelay_;
    std::atomic<bool> running_{true};
    mutable std::mutex lock_;
    mutable std::condition_variable arrived_;
    Messages messages_;
    std::thread thread_;
};

// An endpoint on which nothing listens and that no other test can take: a fresh local socket
// path (a loopback port that was free a moment ago could be bound by a parallel test's server).
std::string unusedEndpoint();

// A final status: only "name" and "status".
bool isFinal(const nlohmann::json& message);

}  // namespace vantrel_test
