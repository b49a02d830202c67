/*
 * Collects glog lines while it exists: the constructor registers it as a sink and the destructor
 * unregisters it. send stores each line's severity and text under a mutex, and queries work on a
 * copy of the lines.
 */
#pragma once
#include <mutex>
#include <string>
#include <vector>

#include <glog/logging.h>

namespace vantrel_test {

// Collects the log lines written while it exists.
class LogCapture : public google::LogSink {
public:
    struct Line {
        google::LogSeverity severity;
        std::string text;
    };

    LogCapture() { google::AddLogSink(this); }
    ~LogCapture() override { google::RemoveLogSink(this); }

    using google::LogSink::send;
    void send(google::LogSeverity severity, const char*, const char*, int, const google::LogMessageTime&,
              const char* message, size_t length) override {
        std::lock_guard<std::mutex> lock(mutex_);
        // The message is taken with its length, not as a NUL-terminated string.
        lines_.push_back({severity, std::string(message, length)});
    }

    std::vector<Line> lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    // Lines of that severity that begin with prefix.
    int count(google::LogSeverity severity, const std::string& prefix) {
        int n = 0;
        for (const auto& line : lines())
            if (line.severity == severity && line.text.compare(0, prefix.size(), prefix) == 0) ++n;
        return n;
    }
    bool has(google::LogSeverity severity, const std::string& text) { return count(severity, text) > 0; }
    bool empty() { return lines().empty(); }

private:
    std::mutex mutex_;
    std::vector<Line> lines_;
};

}  // namespace vantrel_test
