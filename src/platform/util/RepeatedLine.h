#pragma once
// A log line that a run writes once per node: the first few are written in full, the rest only
// counted until summariseAll() writes how many were held back, so the log grows with the kinds of
// trouble rather than with the size of the tree.
#include <atomic>
#include <cstddef>
#include <string>

#include <glog/logging.h>

namespace PELK {

class RepeatedLine {
public:
    static constexpr size_t kShown = 5;

    // `name` heads the summary; instances live as long as the process (function-local statics).
    // With `aboutInput`, the note and the summary are WARNING lines about the user's input, as the
    // line itself is (LOG_INPUT_WARNING).
    RepeatedLine(const char* name, google::LogSeverity severity, size_t shown = kShown, bool aboutInput = false);
    RepeatedLine(const RepeatedLine&) = delete;
    RepeatedLine& operator=(const RepeatedLine&) = delete;

    // Counts one occurrence; true when it is to be written in full. The first one held back
    // writes a note that further lines of this kind are counted. Safe from any thread.
    bool take();
    // Writes "<name>: n more lines not shown" at the line's severity when lines were held back,
    // and starts counting afresh.
    void summarise();
    // summarise() of every repeated line of the process.
    static void summariseAll();

private:
    const char* name_;
    google::LogSeverity severity_;
    size_t shown_;
    bool aboutInput_;
    std::atomic<size_t> count_{0};
};

}  // namespace PELK
