#pragma once
// Log lines of one node held back while other nodes' work runs, and written later in node order.
// What is held back is what glog writes to its log files; its copies to stderr and to log sinks
// go out when the line is written.
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <glog/logging.h>

namespace PELK {

class NodeLogBuffer {
public:
    // While it lives, the log-file lines this thread writes go into the buffer, provided that a
    // NodeLogHold lives.
    class Capture {
    public:
        explicit Capture(NodeLogBuffer& buffer);
        ~Capture();
        Capture(const Capture&) = delete;
        Capture& operator=(const Capture&) = delete;

    private:
        NodeLogBuffer* previous_;
    };

    // Writes the held lines to the log files in the order they came, and empties the buffer. Not
    // while a thread writes into it.
    void flush();
    bool empty() const { return entries_.empty(); }

    struct Entry {
        google::base::Logger* logger;
        bool forceFlush;
        time_t timestamp;
        std::string message;
    };

private:
    friend class NodeLogHold;
    std::vector<Entry> entries_;
};

// Puts a holding logger in front of glog's loggers for INFO, WARNING and ERROR while it lives; one
// at a time, made and ended while no other thread logs through a Capture.
class NodeLogHold {
public:
    NodeLogHold();
    ~NodeLogHold();
    NodeLogHold(const NodeLogHold&) = delete;
    NodeLogHold& operator=(const NodeLogHold&) = delete;

private:
    class Holding;
    std::vector<std::unique_ptr<Holding>> holding_;
};

}  // namespace PELK
