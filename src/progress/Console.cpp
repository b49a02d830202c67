#include "progress/Console.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include <glog/logging.h>

#include "platform/util/InputWarning.h"
#include "progress/ConsoleProgress.h"
#include "progress/TaskReporter.h"

namespace PELK {

const char kConsolePrefix[] = "vantrel: ";

namespace {

// Guards the console's writes and the progress state: log lines come from any thread.
std::mutex gConsoleLock;
std::unique_ptr<ConsoleProgress> gProgress;
std::atomic<size_t> gInputWarnings{0};
// With --logtostderr or --alsologtostderr every log line goes there: no line is rewritten in place.
bool gGlogShowsAll = false;
// Set under gConsoleLock when a write to the console failed: nothing is written there after it.
std::atomic<bool> gClosed{false};
std::string gClosedReason;
// The log line saying so is still to be written (outside the console's lock and glog's).
std::atomic<bool> gClosedUnnoted{false};

// Whether the console's last write left a line open (the terminal's progress line): the
// interruption's line starts on a line of its own.
std::atomic<bool> gLineOpen{false};
// Read by the signal handler.
std::atomic<const char*> gInterruptNote{nullptr};
pid_t gConsoleProcess = 0;
// The interruption's line is the console's last: the handler sets gInterrupted and then waits out
// a write under way (gWriting); a writer sets gWriting and then writes only if not interrupted.
// Both are sequentially consistent, so one of the two always sees the other.
std::atomic<bool> gInterrupted{false};
std::atomic<bool> gWriting{false};

// Only what is safe in a signal handler: write(2), nanosleep, getpid, raise and plain memory.
extern "C" void endRunOnInterrupt(int signalNumber) {
    const int savedErrno = errno;
    if (::getpid() == gConsoleProcess) {
        gInterrupted = true;
        // Writers block both signals while writing: this thread is not one of them. A write stuck
        // on a console nobody reads does not keep the run from ending (at most a second).
        const timespec pause{0, 1000000};
        for (int waited = 0; gWriting && waited < 1000; ++waited) ::nanosleep(&pause, nullptr);
    }
    if (::getpid() == gConsoleProcess && !gClosed) {
        char line[512];
        size_t size = 0;
        const auto add = [&](const char* text) {
            while (text && *text && size < sizeof line - 1) line[size++] = *text++;
        };
        if (gLineOpen) add("\n");
        add(kConsolePrefix);
        add("the run was interrupted (");
        add(signalNumber == SIGINT ? "SIGINT" : "SIGTERM");
        add(")");
        const char* note = gInterruptNote;
        if (note && *note) {
            add("; ");
            add(note);
        }
        line[size++] = '\n';
        for (size_t done = 0; done < size;) {
            const ssize_t written = ::write(STDERR_FILENO, line + done, size - done);
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) break;
            done += size_t(written);
        }
    }
    errno = savedErrno;
    // The handler was reset on entry (SA_RESETHAND): the signal, blocked until the handler returns,
    // then ends the process.
    ::raise(signalNumber);
}

// Under gConsoleLock.
void closeLocked(const std::string& reason) {
    if (gClosed) return;
    gClosedReason = reason;
    gClosed = true;
    gClosedUnnoted = true;
}

// Under gConsoleLock.
void writeLocked(const std::string& text) {
    if (text.empty() || gClosed || gInterrupted) return;
    // The handler cannot run on this thread while it writes, and waits for the write to end.
    sigset_t interrupts, before;
    sigemptyset(&interrupts);
    sigaddset(&interrupts, SIGINT);
    sigaddset(&interrupts, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &interrupts, &before);
    gWriting = true;
    bool written = true;
    if (!gInterrupted) {
        errno = 0;
        written = std::fwrite(text.data(), 1, text.size(), stderr) == text.size() && std::fflush(stderr) == 0;
        if (written) gLineOpen = text.back() != '\n';
    }
    const int writeErrno = errno;
    gWriting = false;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (!written) closeLocked(writeErrno != 0 ? std::strerror(writeErrno) : "write failed");
}

void writeLineLocked(const std::string& line) {
    const std::string around = gProgress ? gProgress->clear() : std::string();
    writeLocked(around + line + "\n" + (gProgress ? gProgress->redraw() : std::string()));
}

// Where no lock is held: logs that the console closed, once.
void noteClosedConsole() {
    if (!gClosedUnnoted.exchange(false)) return;
    std::string reason;
    {
        std::lock_guard<std::mutex> guard(gConsoleLock);
        reason = gClosedReason;
    }
    LOG(WARNING) << "console closed (standard error: " << reason
                 << "): no more console lines, the run goes on";
}

class ConsoleLogSink : public google::LogSink {
public:
    // Lines from `shownFrom` on (below FATAL) are shown; none when glog writes every line there.
    ConsoleLogSink(google::LogSeverity shownFrom, bool glogShowsAll)
        : shownFrom_(shownFrom), glogShowsAll_(glogShowsAll) {}

    using google::LogSink::send;
    void send(google::LogSeverity severity, const char*, const char* baseFilename, int line,
              const google::LogMessageTime& time, const char* message, size_t length) override {
        const bool aboutInput = severity == google::GLOG_WARNING && inInputWarningScope();
        if (aboutInput) ++gInputWarnings;
        if (glogShowsAll_) {
            // glog wrote the line there just before.
            if (!gClosed && std::ferror(stderr)) {
                std::lock_guard<std::mutex> guard(gConsoleLock);
                closeLocked("glog's write failed");
            }
            return;
        }
        const bool shown = (severity >= shownFrom_ && severity < google::GLOG_FATAL) || aboutInput;
        if (!shown || gClosed) return;
        const std::string text = ToString(severity, baseFilename, line, time, message, length);
        std::lock_guard<std::mutex> guard(gConsoleLock);
        writeLineLocked(text);
    }

    // Called after send, outside glog's lock: a line may be logged here.
    void WaitTillSent() override { noteClosedConsole(); }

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

size_t loggedInputWarnings() { return gInputWarnings; }

void keepRunningWhenConsoleCloses() { std::signal(SIGPIPE, SIG_IGN); }

void showInterruptOnConsole() {
    gConsoleProcess = ::getpid();
    struct sigaction action {};
    action.sa_handler = endRunOnInterrupt;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    // One line, whichever signal comes first.
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    for (const int signalNumber : {SIGINT, SIGTERM}) {
        // A signal the run was started to ignore (a background job's SIGINT) stays ignored.
        struct sigaction before {};
        if (::sigaction(signalNumber, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        ::sigaction(signalNumber, &action, nullptr);
    }
}

void setInterruptNote(const char* note) { gInterruptNote = note; }

void writeConsoleLine(const std::string& line) {
    {
        std::lock_guard<std::mutex> guard(gConsoleLock);
        writeLineLocked(line);
    }
    noteClosedConsole();
}

void showProgressOnConsole(std::vector<std::pair<std::string, std::string>> names) {
    std::lock_guard<std::mutex> guard(gConsoleLock);
    gProgress = std::make_unique<ConsoleProgress>(::isatty(STDERR_FILENO) == 1 && !gGlogShowsAll, std::move(names));
}

void endProgressOnConsole() {
    {
        std::lock_guard<std::mutex> guard(gConsoleLock);
        if (gProgress) writeLocked(gProgress->finish());
    }
    noteClosedConsole();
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
    {
        std::lock_guard<std::mutex> guard(gConsoleLock);
        if (gProgress) writeLocked(gProgress->update(stages, fraction, now));
    }
    noteClosedConsole();
}

}  // namespace PELK
