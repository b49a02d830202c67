#include "progress/TaskReporter.h"

#include <algorithm>
#include <iostream>
#include <glog/logging.h>
#include <nlohmann/json.hpp>
#include <zmq.hpp>

#include "platform/util/InputWarning.h"
#include "platform/util/Util.h"
#include "progress/Console.h"
#include "progress/TaskEndpoint.h"

namespace PELK {

namespace {

// Per-call send timeout: a send never holds a tick up for long.
constexpr int kSendTimeoutMs = 100;
// How long the final status waits for the server: first for the reply to a status still in
// flight (a request socket sends nothing new before it), then for the reply to the final status.
constexpr int kFinalReplyWaitMs = 500;
// Bounds how long closing waits for statuses that were queued but never delivered, so a run
// without a server still ends promptly.
constexpr int kLingerMs = 500;
// Rounding slack before a stage sum counts as past its whole.
constexpr double kOvershootSlack = 1e-9;

using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10000000>>;

// A steady clock: the reported duration must not jump when the system time is set.
int64_t nowTicks() {
    return std::chrono::duration_cast<Ticks>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void addAtomic(std::atomic<double>& value, double n) {
    double old = value.load();
    while (!value.compare_exchange_weak(old, old + n)) {
    }
}

// Share of a stage done, held to [0, 1]: stepping past the step count, or children whose weights
// add up to more than the whole, must not show more than the whole or make the total fall later.
double doneFraction(const TaskReporter::Stage& stage) {
    return std::clamp(stage.step.load() / stage.stepcount, 0.0, 1.0);
}

// Text that is not valid UTF-8 is sent with replacement characters instead of ending the worker.
std::string dumpMessage(const nlohmann::ordered_json& message) {
    return message.dump(4, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

bool sendText(zmq::socket_t& socket, const std::string& text) {
    try {
        return socket.send(zmq::buffer(text), zmq::send_flags::none).has_value();
    } catch (const zmq::error_t&) {
        return false;
    }
}

// Receives and drops one reply; true when one came.
bool dropReply(zmq::socket_t& socket, zmq::recv_flags flags) {
    try {
        zmq::message_t reply;
        return socket.recv(reply, flags).has_value();
    } catch (const zmq::error_t&) {
        return false;
    }
}

std::shared_ptr<TaskReporter> gReporter;

void warnUnusable(const std::string& endpoint, const std::string& why) {
    LOG_INPUT_WARNING << "task server address \"" << endpoint << "\" not used (" << why
                      << "): no progress is reported";
}

}  // namespace

#if defined(__SANITIZE_THREAD__)
// libzmq is not built with ThreadSanitizer: the message buffers it hands between its own threads
// through lock-free queues look like races to it.
extern "C" const char* __tsan_default_suppressions() { return "called_from_lib:libzmq.so\n"; }
#endif

TaskReporter::TaskReporter(const std::string& endpoint, const std::string& name,
                           std::chrono::milliseconds interval)
    : startTicks(nowTicks()), name(name), interval(interval > std::chrono::milliseconds(0) ? interval : kStatusInterval) {
    const std::string problem = endpointProblem(endpoint);
    if (!problem.empty()) {
        warnUnusable(endpoint, problem);
        running = false;
        return;
    }
    worker = std::make_shared<std::thread>(&TaskReporter::run, this, endpoint);
}

TaskReporter::~TaskReporter() { stop(false); }

void TaskReporter::beginStage(const std::string& stageName, double stepcount, double percentInParent) {
    if (!(stepcount > 0)) return;
    std::lock_guard<std::mutex> guard(lock);
    if (current) {
        parents.insert(parents.begin(), current);
    } else {
        status = Running;
        startTicks = nowTicks();
    }
    current = std::make_shared<Stage>(stageName, stepcount, percentInParent);
}

void TaskReporter::beginStage(const std::string& stageName, double stepcount) {
    if (!(stepcount > 0)) return;
    double weight = 1.0;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (current) weight = 1.0 / current->stepcount;
    }
    beginStage(stageName, stepcount, weight);
}

void TaskReporter::endStage() {
    std::lock_guard<std::mutex> guard(lock);
    if (!current) return;
    if (parents.empty()) {
        current.reset();
        status = Finished;
        return;
    }
    std::shared_ptr<Stage> parent = parents.front();
    // Only the stage-owning thread writes steps, so load and store need no exchange loop.
    parent->step = std::min(parent->stepcount, parent->step.load() + current->percentInParent * parent->stepcount);
    current = parent;
    parents.erase(parents.begin());
}

void TaskReporter::addSteps(double n) {
    // Only the stage-owning thread replaces `current`, so it reads it without the lock.
    if (current && n > 0) addAtomic(current->step, n);
}

double TaskReporter::progress() {
    std::lock_guard<std::mutex> guard(lock);
    return progressLocked();
}

double TaskReporter::progressLocked() const {
    if (!current) return 0.0;
    double done = doneFraction(*current) * current->percentInParent;
    bool overshoot = false;
    for (const auto& parent : parents) {
        double total = done + doneFraction(*parent);
        if (total > 1.0 + kOvershootSlack) overshoot = true;
        done = std::min(total, 1.0) * parent->percentInParent;
    }
    if (overshoot) {
        // Children whose weights add up to more than their parent: show the stack for diagnosis.
        std::cout << "current:" << current->name << "  step:" << current->step.load()
                  << " stepcount:" << current->stepcount << " percentInParent:" << current->percentInParent
                  << '\n';
        for (const auto& parent : parents) {
            std::cout << parent->name << "  step:" << parent->step.load() << " stepcount:" << parent->stepcount
                      << " percentInParent:" << parent->percentInParent << '\n';
        }
        std::cout.flush();
    }
    return done;
}

std::vector<std::string> TaskReporter::stageNames() {
    std::lock_guard<std::mutex> guard(lock);
    std::vector<std::string> names;
    for (auto parent = parents.rbegin(); parent != parents.rend(); ++parent) names.push_back((*parent)->name);
    if (current) names.push_back(current->name);
    return names;
}

std::string TaskReporter::statusMessage() {
    std::lock_guard<std::mutex> guard(lock);
    return statusMessageLocked();
}

std::string TaskReporter::statusMessageLocked() const {
    nlohmann::ordered_json message;
    message["name"] = name;
    message["status"] = status.load();
    if (current) {
        message["stage"] = {{"name", Util::string_To_UTF8(current->name)}, {"percent", doneFraction(*current)}};
    }
    if (status == Running) {
        const int64_t durationMs = (nowTicks() - startTicks) / 10000;
        message["progress"] = {{"percent", progressLocked()}, {"duration", durationMs}};
    }
    return dumpMessage(message);
}

std::string TaskReporter::finalMessage() {
    std::lock_guard<std::mutex> guard(lock);
    return finalMessageLocked();
}

std::string TaskReporter::finalMessageLocked() const {
    nlohmann::ordered_json message;
    message["name"] = name;
    message["status"] = status == Running ? static_cast<int>(Stopped) : status.load();
    return dumpMessage(message);
}

void TaskReporter::run(std::string endpoint) {
    try {
        zmq::context_t context(1);
        zmq::socket_t socket(context, zmq::socket_type::req);
        // Before connecting, so that every way out of here closes with a bounded linger.
        socket.set(zmq::sockopt::linger, kLingerMs);
        socket.set(zmq::sockopt::sndtimeo, kSendTimeoutMs);
        // Relaxed and correlated: the final status can still go out when a slow server has not
        // answered the last periodic one in time; the late reply is then told apart and dropped.
        socket.set(zmq::sockopt::req_relaxed, 1);
        socket.set(zmq::sockopt::req_correlate, 1);
        try {
            socket.connect(endpoint);
        } catch (const zmq::error_t& error) {
            warnUnusable(endpoint, error.what());
            running = false;
            return;
        }

        // A request socket takes no new request before the reply to the last one, so a status is
        // sent only once the previous reply has been taken; a server that never answers gets no
        // further status, while the ticks go on.
        bool awaitingReply = false;
        auto nextTick = std::chrono::steady_clock::now();
        while (true) {
            if (awaitingReply) awaitingReply = !dropReply(socket, zmq::recv_flags::dontwait);
            std::string text;
            {
                std::lock_guard<std::mutex> guard(lock);
                if (!running) break;
                if (!awaitingReply) text = statusMessageLocked();
            }
            if (!text.empty()) awaitingReply = sendText(socket, text);

            nextTick = std::max(nextTick + interval, std::chrono::steady_clock::now());
            std::unique_lock<std::mutex> guard(lock);
            if (wake.wait_until(guard, nextTick, [this] { return !running; })) break;
        }

        socket.set(zmq::sockopt::rcvtimeo, kFinalReplyWaitMs);
        if (awaitingReply) dropReply(socket, zmq::recv_flags::none);
        std::string text;
        {
            std::lock_guard<std::mutex> guard(lock);
            text = finalMessageLocked();
        }
        // The reply is awaited so that the final status is taken by the server before the socket
        // closes; a server that does not answer in time is not waited for.
        if (sendText(socket, text)) dropReply(socket, zmq::recv_flags::none);
    } catch (const zmq::error_t&) {
        running = false;
    }
}

void TaskReporter::stop(bool finished) {
    {
        std::lock_guard<std::mutex> guard(lock);
        if (finished) status = Finished;
        running = false;
    }
    wake.notify_all();
    if (worker && worker->joinable()) worker->join();
    worker.reset();
}

void startTaskReporter(const std::string& endpoint, const std::string& name, std::chrono::milliseconds interval) {
    gReporter.reset();
    gReporter = std::make_shared<TaskReporter>(endpoint, name, interval);
}

void beginStage(const std::string& name, double stepCount, double weight) {
    if (!gReporter) return;
    if (!(stepCount > 0)) stepCount = 1;
    if (weight > 0) {
        gReporter->beginStage(name, stepCount, weight);
    } else {
        gReporter->beginStage(name, stepCount);
    }
    consoleProgressChanged(true);
}

void endStage() {
    if (!gReporter) return;
    gReporter->endStage();
    consoleProgressChanged(true);
}

void step(double n) {
    if (!gReporter) return;
    gReporter->addSteps(n);
    consoleProgressChanged(false);
}

void finishTaskReporter() {
    if (gReporter) gReporter->stop(true);
}

std::shared_ptr<TaskReporter> taskReporter() { return gReporter; }

}  // namespace PELK
