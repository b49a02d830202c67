/*
 * Each RepeatedLine adds itself to one process-wide registry under a mutex as it is built, so
 * summariseAll() can reach every instance later. take() and summarise() share only the atomic
 * count, so they take no lock. write() logs through glog at the line's severity, inside an
 * InputWarningScope when the line is about input.
 */
#include "platform/util/RepeatedLine.h"

#include <mutex>
#include <optional>
#include <vector>

#include "platform/util/InputWarning.h"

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

void write(google::LogSeverity severity, bool aboutInput, const std::string& text) {
    std::optional<InputWarningScope> input;
    if (aboutInput) input.emplace();
    google::LogMessage(__FILE__, __LINE__, severity).stream() << text;
}

}  // namespace

RepeatedLine::RepeatedLine(const char* name, google::LogSeverity severity, size_t shown, bool aboutInput)
    : name_(name), severity_(severity), shown_(shown), aboutInput_(aboutInput) {
    std::lock_guard<std::mutex> lock(registryMutex());
    registry().push_back(this);
}

bool RepeatedLine::take() {
    // With shown_ 5, calls 1 to 5 return true, call 6 writes the note once and returns false, and
    // so do all later calls.
    const size_t n = ++count_;
    if (n == shown_ + 1)
        write(severity_, aboutInput_, std::string(name_) + ": further lines of this kind are counted, not shown");
    return n <= shown_;
}

void RepeatedLine::summarise() {
    // Reading and zeroing in one step means a take() racing with it is counted in either this
    // summary or the next one.
    const size_t n = count_.exchange(0);
    if (n > shown_)
        write(severity_, aboutInput_, std::string(name_) + ": " + std::to_string(n - shown_) + " more lines not shown");
}

void RepeatedLine::summariseAll() {
    std::lock_guard<std::mutex> lock(registryMutex());
    for (RepeatedLine* line : registry()) line->summarise();
}

}  // namespace PELK
