#pragma once
// The error and warning lines of one reconstruction. Its stages report here, from any of its
// threads, rather than to the process's error stream, so that reconstructions running at once each
// learn only of their own faults; the driver logs the lines when the stages are done.
#include <cstdarg>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace PELK {

class ReconErrors {
public:
    enum class Severity { Warning, Error };
    struct Line {
        Severity severity;
        std::string text;
    };
    // Lines kept of each severity: a warning of every sample must not fill the memory. The rest
    // are only counted.
    static constexpr size_t kMaxLinesKept = 100;

    ReconErrors() = default;
    ReconErrors(const ReconErrors&) = delete;
    ReconErrors& operator=(const ReconErrors&) = delete;

    // printf-style texts, without a severity prefix; a trailing line end is dropped. Any error
    // fails the reconstruction.
    void error(const char* format, ...) noexcept __attribute__((format(printf, 2, 3)));
    void warning(const char* format, ...) noexcept __attribute__((format(printf, 2, 3)));
    void report(Severity severity, const char* format, va_list args) noexcept;

    bool failed() const { return count(Severity::Error) > 0; }
    // Every line reported of that severity, kept or not.
    size_t count(Severity severity) const;
    // The kept lines, in the order they were reported.
    std::vector<Line> lines() const;
    // Whether a kept line of that severity contains the text.
    bool has(Severity severity, const std::string& text) const;
    // Forgets every line and count, for a sink that serves again.
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
    size_t counts_[2] = {0, 0};
    size_t kept_[2] = {0, 0};
};

}  // namespace PELK
