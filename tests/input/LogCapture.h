#pragma once
// Collects the glog lines written while it lives, with their severity.
#include <glog/logging.h>

#include <mutex>
#include <string>
#include <vector>

namespace vantrel_test {

class LogCapture : public google::LogSink {
public:
    LogCapture() { google::AddLogSink(this); }
    ~LogCapture() override { google::RemoveLogSink(this); }

    void send(google::LogSeverity severity, const char*, const char*, int, const google::LogMessageTime&,
              const char* message, size_t length) override {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back({severity, std::string(message, length)});
    }

    // Whether a line of that severity contains every given text.
    bool has(google::LogSeverity severity, const std::vector<std::string>& texts) const {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& l : lines_) {
            if (l.severity != severity) continue;
            bool all = true;
            for (const auto& t : texts) all = all && l.text.find(t) != std::string::npos;
            if (all) return true;
        }
        return false;
    }
    size_t count(google::LogSeverity severity) const {
        std::lock_guard<std::mutex> lock(mutex_);
        size_t n = 0;
        for (const auto& l : lines_) n += l.severity == severity;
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
