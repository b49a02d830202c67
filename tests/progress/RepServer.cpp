/*
 * A test reply server. It binds a ZeroMQ REP socket, on a free local TCP port unless an endpoint
 * is given, and answers each request with "ok" from its own thread. Every request is parsed as
 * JSON and stored with its arrival time under lock_. messages copies the stored requests, while
 * waitFor and waitForCount block on arrived_ until a condition on them holds or the timeout
 * passes.
 */
#include "progress/RepServer.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <string>

namespace vantrel_test {

RepServer::RepServer(std::chrono::milliseconds replyDelay, const std::string& endpoint)
    : context_(1), socket_(context_, zmq::socket_type::rep), replyDelay_(replyDelay) {
    // Linger 0 so closing the socket does not wait on unsent replies.
    socket_.set(zmq::sockopt::linger, 0);
    socket_.bind(endpoint.empty() ? "tcp://127.0.0.1:*" : endpoint);
    // Reads back the port chosen for "*", or the endpoint as bound.
    endpoint_ = socket_.get(zmq::sockopt::last_endpoint);
    // The thread starts last, once the socket is bound and endpoint_ is set.
    thread_ = std::thread(&RepServer::serve, this);
}

RepServer::~RepServer() {
    // serve checks running_ after each poll of at most 10 ms, so the join returns soon after (plus
    // any reply delay).
    running_ = false;
    thread_.join();
    // A local socket's file outlives the socket.
    const std::string ipc = "ipc://";
    if (endpoint_.rfind(ipc, 0) == 0) {
        std::error_code ignored;
        std::filesystem::remove(endpoint_.substr(ipc.size()), ignored);
    }
}

void RepServer::serve() {
    while (running_) {
        zmq::pollitem_t item{static_cast<void*>(socket_), 0, ZMQ_POLLIN, 0};
        zmq::poll(&item, 1, std::chrono::milliseconds(10));
        if (!(item.revents & ZMQ_POLLIN)) continue;
        zmq::message_t request;
        // Nonblocking: if nothing is read after all, the loop polls again.
        if (!socket_.recv(request, zmq::recv_flags::dontwait)) continue;
        // Parsing without exceptions: text that is not JSON is stored as a discarded value rather
        // than ending the thread.
        Message message{std::chrono::steady_clock::now(),
                        nlohmann::json::parse(request.to_string(), nullptr, false)};
        {
            std::lock_guard<std::mutex> guard(lock_);
            messages_.push_back(std::move(message));
        }
        arrived_.notify_all();
        // The reply is held back by the delay, keeping the client waiting; a REP socket must reply
        // before its next receive.
        if (replyDelay_.count() > 0) std::this_thread::sleep_for(replyDelay_);
        socket_.send(zmq::str_buffer("ok"), zmq::send_flags::none);
    }
}

RepServer::Messages RepServer::messages() const {
    std::lock_guard<std::mutex> guard(lock_);
    return messages_;
}

bool RepServer::waitFor(const std::function<bool(const Messages&)>& done, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> guard(lock_);
    // The condition is checked under the lock before waiting, so messages already stored can
    // satisfy it at once.
    return arrived_.wait_for(guard, timeout, [&] { return done(messages_); });
}

bool RepServer::waitForCount(size_t count, std::chrono::milliseconds timeout) const {
    return waitFor([count](const Messages& m) { return m.size() >= count; }, timeout);
}

std::string unusedEndpoint() {
    static std::atomic<unsigned> counter{0};
    static const unsigned salt = std::random_device{}();
    // Process id, a random salt and a counter keep names apart across processes and calls sharing
    // the temp folder.
    const std::string name = "vantrel-zmq-" + std::to_string(getpid()) + "-" + std::to_string(salt) + "-" +
                             std::to_string(counter++);
    return "ipc://" + (std::filesystem::temp_directory_path() / name).string();
}

// A status sent before the first stage has the same two keys, but the run has not started (0).
bool isFinal(const nlohmann::json& message) {
    return message.is_object() && message.size() == 2 && message.contains("name") && message.contains("status") &&
           message["status"] != 0;
}

}  // namespace vantrel_test
