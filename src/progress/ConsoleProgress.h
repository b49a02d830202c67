#pragma once
// What the console shows of a run's progress, and when: the percentage done and the stage, as
// "vantrel: 37% opaque tree: rebuild from pieces". A terminal gets one line rewritten in place;
// any other standard error (a file, a pipe) gets a line when a named stage opens and between those
// at most one a line interval.
#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace PELK {

class ConsoleProgress {
public:
    using Clock = std::chrono::steady_clock;
    // Between two lines of the same stage on a file or pipe.
    static constexpr std::chrono::seconds kLineInterval{10};
    // Between two rewrites of the terminal line for the same stage.
    static constexpr std::chrono::milliseconds kRewriteInterval{200};
    // The longest line, so that a rewrite never wraps on an 80-column terminal.
    static constexpr size_t kMaxLine = 79;

    // `names` gives the console text of the stages worth naming (by the stage's reporter name);
    // others are shown under their nearest named enclosing stage.
    ConsoleProgress(bool terminal, std::vector<std::pair<std::string, std::string>> names);

    // The text to write for the stages open (outermost first) and the fraction of the run done,
    // at `now`; empty when nothing is due. Nothing is shown while no named stage is open, nor when
    // a stage closes (back in the enclosing one, until a step is due).
    std::string update(const std::vector<std::string>& stages, double fraction, Clock::time_point now);
    // Whether a step, which changes no stage, could show anything at `now`.
    bool due(Clock::time_point now) const;
    // What erases the terminal line before another console line is written (empty otherwise);
    // redraw() writes it again after that line.
    std::string clear() const;
    std::string redraw() const;
    // What ends the terminal line for good, before the run's last console line; nothing is shown
    // after it.
    std::string finish();

    // The console text of the stages open: the named ones, joined with ": ".
    std::string shownStage(const std::vector<std::string>& stages) const;

private:
    const bool terminal_;
    const std::vector<std::pair<std::string, std::string>> names_;
    bool finished_ = false;
    bool shown_ = false;    // a line was written
    std::string line_;      // the last line written, without the line end
    std::string stage_;     // its stage text
    int percent_ = -1;      // its percentage
    Clock::time_point at_;  // when it was written
};

}  // namespace PELK
