#include "platform/util/RepeatedLine.h"

#include <mutex>
#include <vector>

namespace PELK {

namespace {

std::mutex& registryMutex() {
    static std::mutex mutex;
    return mutex;
}

std::vector<RepeatedLine*>& registry() {
    static std::vector<RepeatedLine*> lines;
    return lines;
}

void write(google::LogSeverity severity, const std::string& text) {
    google::LogMessage(__FILE__, __LINE__, severity).stream() << text;
}

}  // namespace

RepeatedLine::RepeatedLine(const char* name, google::LogSeverity severity, size_t shown)
    : name_(name), severity_(severity), shown_(shown) {
    std::lock_guard<std::mutex> lock(registryMutex());
    registry().push_back(this);
}

bool RepeatedLine::take() {
    const size_t n = ++count_;
    if (n == shown_ + 1) write(severity_, std::string(name_) + ": further lines of this kind are counted, not shown");
    return n <= shown_;
}

void RepeatedLine::summarise() {
    const size_t n = count_.exchange(0);
    if (n > shown_) write(severity_, std::string(name_) + ": " + std::to_string(n - shown_) + " more lines not shown");
}

void RepeatedLine::summariseAll() {
    std::lock_guard<std::mutex> lock(registryMutex());
    for (RepeatedLine* line : registry()) line->summarise();
}

}  // namespace PELK
