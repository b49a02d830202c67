#include "progress/Console.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>

#include <glog/logging.h>

#include "progress/ConsoleProgress.h"
#include "progress/TaskReporter.h"

namespace PELK {

const char kConsolePrefix[] = "vantrel: ";

namespace {

// Guards the console's writes and the progress state: log lines come from any thread.
std::mutex gConsoleLock;
std::unique_ptr<ConsoleProgress> gProgress;
std::atomic<size_t> gWarnings{0};
// With --logtostderr or --alsologtostderr every log line goes there: no line is rewritten in place.
bool gGlogShowsAll = false;
thread_local int gWarningsShown = 0;

// Under gConsoleLock.
void writeLocked(const std::string& text) {
    if (text.empty()) return;
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

void writeLineLocked(const std::string& line) {
    const std::string around = gProgress ? gProgress->clear() : std::string();
    writeLocked(around + line + "\n" + (gProgress ? gProgress->redraw() : std::string()));
}

class ConsoleLogSink : public google::LogSink {
public:
    // Lines from `shownFrom` on (below FATAL) are shown; none when glog writes every line there.
    ConsoleLogSink(google::LogSeverity shownFrom, bool glogShowsAll)
        : shownFrom_(shownFrom), glogShowsAll_(glogShowsAll) {}

    using google::LogSink::send;
    void send(google::LogSeverity severity, const char*, const char* baseFilename, int line,
              const google::LogMessageTime& time, const char* message, size_t length) override {
        if (severity == google::GLOG_WARNING) ++gWarnings;
        if (glogShowsAll_) return;
        const bool shown = (severity >= shownFrom_ && severity < google::GLOG_FATAL) ||
                           (severity == google::GLOG_WARNING && gWarningsShown > 0);
        if (!shown) return;
        const std::string text = ToString(severity, baseFilename, line, time, message, length);
        std::lock_guard<std::mutex> guard(gConsoleLock);
        writeLineLocked(text);
    }

private:
    const google::LogSeverity shownFrom_;
    const bool glogShowsAll_;
};

}  // namespace

void showLogOnConsole() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    // glog writes its console lines before the sinks see them; it keeps only FATAL ones (written as
    // the process ends), the sink shows the rest below the threshold the user chose.
    gGlogShowsAll = FLAGS_logtostderr || FLAGS_alsologtostderr;
    const google::LogSeverity shownFrom = FLAGS_stderrthreshold;
    if (!gGlogShowsAll) FLAGS_stderrthreshold = google::GLOG_FATAL;
    static ConsoleLogSink sink(shownFrom, gGlogShowsAll);
    google::AddLogSink(&sink);
}

size_t loggedWarnings() { return gWarnings; }

ConsoleWarnings::ConsoleWarnings() { ++gWarningsShown; }
ConsoleWarnings::~ConsoleWarnings() { --gWarningsShown; }

void writeConsoleLine(const std::string& line) {
    std::lock_guard<std::mutex> guard(gConsoleLock);
    writeLineLocked(line);
}

void showProgressOnConsole(std::vector<std::pair<std::string, std::string>> names) {
    std::lock_guard<std::mutex> guard(gConsoleLock);
    gProgress = std::make_unique<ConsoleProgress>(::isatty(STDERR_FILENO) == 1 && !gGlogShowsAll, std::move(names));
}

void endProgressOnConsole() {
    std::lock_guard<std::mutex> guard(gConsoleLock);
    if (gProgress) writeLocked(gProgress->finish());
}

void consoleProgressChanged(bool stageChanged) {
    const auto now = ConsoleProgress::Clock::now();
    {
        std::lock_guard<std::mutex> guard(gConsoleLock);
        if (!gProgress || (!stageChanged && !gProgress->due(now))) return;
    }
    const std::shared_ptr<TaskReporter> reporter = taskReporter();
    if (!reporter) return;
    // Read before the console's lock: the reporter takes its own.
    const std::vector<std::string> stages = reporter->stageNames();
    const double fraction = reporter->progress();
    std::lock_guard<std::mutex> guard(gConsoleLock);
    if (gProgress) writeLocked(gProgress->update(stages, fraction, now));
}

}  // namespace PELK
