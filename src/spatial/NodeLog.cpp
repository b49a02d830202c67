/*
 * Defers glog's file output per thread. NodeLogHold puts a Holding logger in front of each of the
 * INFO, WARNING and ERROR loggers. A Holding passes each line on to the logger it replaced, unless
 * the calling thread has a Capture active; then it stores the line, with that logger, in the
 * thread's buffer. flush later replays the stored lines in the order they arrived.
 */
#include "spatial/NodeLog.h"

namespace PELK {

namespace {

// Set by the current thread's innermost Capture; null sends lines straight through.
thread_local NodeLogBuffer* t_buffer = nullptr;

}  // namespace

// glog calls Write under its own lock, so a buffer sees one writer at a time.
class NodeLogHold::Holding : public google::base::Logger {
public:
    Holding(google::LogSeverity severity, google::base::Logger* wrapped) : severity(severity), wrapped(wrapped) {}

    void Write(bool forceFlush, time_t timestamp, const char* message, size_t length) override {
        if (NodeLogBuffer* buffer = t_buffer)
            buffer->entries_.push_back({wrapped, forceFlush, timestamp, std::string(message, length)});
        else
            wrapped->Write(forceFlush, timestamp, message, length);
    }
    void Flush() override { wrapped->Flush(); }
    google::uint32 LogSize() override { return wrapped->LogSize(); }

    const google::LogSeverity severity;
    google::base::Logger* const wrapped;
};

// Captures nest: the destructor restores the saved buffer, so lines written after an inner Capture
// ends go to the outer buffer again.
NodeLogBuffer::Capture::Capture(NodeLogBuffer& buffer) : previous_(t_buffer) { t_buffer = &buffer; }

NodeLogBuffer::Capture::~Capture() { t_buffer = previous_; }

void NodeLogBuffer::flush() {
    // Each entry goes back to the logger it came from, so its severity is kept.
    for (const Entry& e : entries_) e.logger->Write(e.forceFlush, e.timestamp, e.message.data(), e.message.size());
    entries_.clear();
}

NodeLogHold::NodeLogHold() {
    for (google::LogSeverity severity : {google::GLOG_INFO, google::GLOG_WARNING, google::GLOG_ERROR}) {
        holding_.push_back(std::make_unique<Holding>(severity, google::base::GetLogger(severity)));
        google::base::SetLogger(severity, holding_.back().get());
    }
}

NodeLogHold::~NodeLogHold() {
    // Puts the original loggers back before holding_ destroys the Holding objects, so glog is no
    // longer pointing at them.
    for (const auto& h : holding_) google::base::SetLogger(h->severity, h->wrapped);
}

}  // namespace PELK
