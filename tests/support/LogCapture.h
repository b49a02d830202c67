/*
 * Registers itself as a glog sink for as long as it exists, and stores each message's severity and
 * text under a mutex, so lines logged from any thread end up in one list. The queries take a copy
 * of that list under the lock and search it for substrings.
 */
#pragma once
// Collects the glog lines written while it lives, with their severity.
#include <glog/logging.h>

#include <mutex>
#include <string>
#include <vector>

namespace vantrel_test {

class LogCapture : public google::LogSink {
public:
    struct Line {
        google::LogSeverity severity;
        std::string text;
    };

    LogCapture() { google::AddLogSink(this); }
    ~LogCapture() override { google::RemoveLogSink(this); }

    using google::LogSink::send;
    // Ignores the file, line and time arguments and keeps only the severity and the message,
    // copied by its given length.
    void send(google::LogSeverity severity, const char*, const char*, int, const google::LogMessageTime&,
              const char* message, size_t length) override {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back({severity, std::string(message, length)});
    }

    // Returns a copy, so callers can iterate without holding the lock while other threads keep
    // logging.
    std::vector<Line> lines() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    // Lines of that severity that contain the text.
    size_t count(google::LogSeverity severity, const std::string& text = std::string()) const {
        size_t n = 0;
        // An empty text matches every line, so count(severity) counts all lines of that severity.
        for (const auto& line : lines()) n += line.severity == severity && line.text.find(text) != std::string::npos;
        return n;
    }
    bool has(google::LogSeverity severity, const std::string& text) const { return count(severity, text) > 0; }
    // Whether one line of that severity contains every text.
    bool hasAll(google::LogSeverity severity, const std::vector<std::string>& texts) const {
        for (const auto& line : lines()) {
            if (line.severity != severity) continue;
            bool all = true;
            // An empty list of texts makes the first line of that severity a match.
            for (const auto& t : texts) all = all && line.text.find(t) != std::string::npos;
            if (all) return true;
        }
        return false;
    }
    bool empty() const { return lines().empty(); }

private:
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
};

}  // namespace vantrel_test
