/*
 * Turns the list of open stages and the run's fraction done into console text, and decides when
 * any is due. update() compares each call with the last line written, its stage text, its
 * percentage and its time, then records the new ones. On a terminal it returns a carriage-return
 * rewrite padded over the previous line; elsewhere it returns a newline-ended line. clear() and
 * redraw() go around another console line, and after finish() every method returns empty. The
 * caller writes the returned strings.
 */
#include "progress/ConsoleProgress.h"

#include <algorithm>
#include <cmath>

#include "progress/Console.h"

namespace PELK {

ConsoleProgress::ConsoleProgress(bool terminal, std::vector<std::pair<std::string, std::string>> names)
    : terminal_(terminal), names_(std::move(names)) {}

// Stages missing from names_ are skipped, and the first matching pair wins: with names {run→A,
// read→B}, stages {"run", "load", "read"} give "A: B".
std::string ConsoleProgress::shownStage(const std::vector<std::string>& stages) const {
    std::string text;
    for (const std::string& stage : stages) {
        const auto named = std::find_if(names_.begin(), names_.end(), [&](const auto& n) { return n.first == stage; });
        if (named != names_.end()) text += (text.empty() ? "" : ": ") + named->second;
    }
    return text;
}

bool ConsoleProgress::due(Clock::time_point now) const {
    const Clock::duration interval = terminal_ ? Clock::duration(kRewriteInterval) : Clock::duration(kLineInterval);
    // It is false before any named stage has been seen and after finish(). The 200 ms or 10 s
    // interval counts from the last line written.
    return !finished_ && !stage_.empty() && now >= at_ + interval;
}

std::string ConsoleProgress::update(const std::vector<std::string>& stages, double fraction, Clock::time_point now) {
    if (finished_) return {};
    const std::string stage = shownStage(stages);
    // Back in an enclosing stage (or none named): its next stage says more than it would.
    if (stage.empty() || (stage_.size() > stage.size() && stage_.compare(0, stage.size() + 2, stage + ": ") == 0)) {
        // Only the stage text moves back; line_, percent_ and at_ stay. Matching against stage +
        // ": " keeps "A" from matching a stage named "AB: x".
        stage_ = stage;
        return {};
    }
    // NaN shows as 0: a fraction the reporter could not work out says nothing.
    const int percent = int(std::floor(std::clamp(std::isnan(fraction) ? 0.0 : fraction, 0.0, 1.0) * 100.0));
    // A changed stage is written at once. The same stage needs both a new percentage and the
    // interval passed.
    if (stage == stage_ && (percent == percent_ || !due(now))) return {};
    std::string line = kConsolePrefix + std::to_string(percent) + "% " + stage;
    if (line.size() > kMaxLine) line.resize(kMaxLine);
    std::string out;
    if (terminal_) {
        // The shorter line covers what is left of the longer one.
        out = "\r" + line + std::string(shown_ && line_.size() > line.size() ? line_.size() - line.size() : 0, ' ');
    } else {
        out = line + "\n";
    }
    shown_ = true;
    line_ = line;
    stage_ = stage;
    percent_ = percent;
    at_ = now;
    return out;
}

std::string ConsoleProgress::clear() const {
    if (!terminal_ || !shown_ || finished_) return {};
    return "\r" + std::string(line_.size(), ' ') + "\r";
}

// The line is returned without a carriage return or line end, so the next update's "\r" rewrites
// it.
std::string ConsoleProgress::redraw() const {
    if (!terminal_ || !shown_ || finished_) return {};
    return line_;
}

std::string ConsoleProgress::finish() {
    // clear() is taken before finished_ is set, because it returns nothing once finished.
    const std::string out = clear();
    finished_ = true;
    return out;
}

}  // namespace PELK
