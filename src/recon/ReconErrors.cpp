/*
 * Thread-safe collector of formatted error and warning lines. Every report is counted, but only
 * the first kMaxLinesKept lines of each severity keep their text. Lines can be queried, searched
 * by substring and cleared.
 */
#include "recon/ReconErrors.h"

#include <cstdio>

namespace PELK {

void ReconErrors::error(const char* format, ...) noexcept {
    va_list args;
    va_start(args, format);
    report(Severity::Error, format, args);
    va_end(args);
}

void ReconErrors::warning(const char* format, ...) noexcept {
    va_list args;
    va_start(args, format);
    report(Severity::Warning, format, args);
    va_end(args);
}

void ReconErrors::report(Severity severity, const char* format, va_list args) noexcept {
    const int s = int(severity);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++counts_[s];
        // Once this cap is reached the count still grows, but the text is never formatted.
        if (kept_[s] >= kMaxLinesKept) return;
        ++kept_[s];
    }
    // Stages report from parallel loops and on memory shortage: nothing may escape from here.
    try {
        va_list copy;
        // The first vsnprintf uses up its va_list, so the measuring pass needs its own copy.
        va_copy(copy, args);
        const int n = std::vsnprintf(nullptr, 0, format, copy);
        va_end(copy);
        // A negative n (formatting error) gives an empty line that still gets stored.
        std::string text(size_t(n > 0 ? n : 0), '\0');
        // The size passed includes the slot for the terminating null.
        if (n > 0) std::vsnprintf(&text[0], text.size() + 1, format, args);
        while (!text.empty() && text.back() == '\n') text.pop_back();
        // The lock is released during formatting so other threads are not held up by it. If
        // anything throws after the count was raised, the count stays but the line is lost.
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back({severity, std::move(text)});
    } catch (...) {
    }
}

size_t ReconErrors::count(Severity severity) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return counts_[int(severity)];
}

std::vector<ReconErrors::Line> ReconErrors::lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

bool ReconErrors::has(Severity severity, const std::string& text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Line& line : lines_)
        if (line.severity == severity && line.text.find(text) != std::string::npos) return true;
    return false;
}

void ReconErrors::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
    // Both the totals and the per-severity caps are reset.
    counts_[0] = counts_[1] = kept_[0] = kept_[1] = 0;
}

}  // namespace PELK
