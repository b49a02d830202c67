/*
 * Records each glog line written while an instance lives, with its severity, so tests can count
 * lines by severity and substring. The constructor adds the object as a log sink and the
 * destructor removes it. send and count lock one mutex, since glog may deliver lines from any
 * thread that logs while a test reads them.
 */
#pragma once
// The glog lines written while it lives, with their severity.
#include <glog/logging.h>

#include <mutex>
#include <string>
#include <vector>

namespace vantrel_test {

class LogLines : public google::LogSink {
public:
    LogLines() { google::AddLogSink(this); }
    ~LogLines() override { google::RemoveLogSink(this); }

    void send(google::LogSeverity severity, const char*, const char*, int, const google::LogMessageTime&,
              const char* message, size_t length) override {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back({severity, std::string(message, length)});
    }

    // Lines of that severity containing the text.
    size_t count(google::LogSeverity severity, const std::string& text = std::string()) const {
        std::lock_guard<std::mutex> lock(mutex_);
        size_t n = 0;
        // An empty text is found in every line, so the default counts all lines of that severity;
        // each bool adds 0 or 1.
        for (const auto& l : lines_) n += l.severity == severity && l.text.find(text) != std::string::npos;
        return n;
    }

private:
    struct Line {
        google::LogSeverity severity;
        std::string text;
    };
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
};

}  // namespace vantrel_test
