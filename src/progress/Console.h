#pragma once
// The program's console (standard error), which a run otherwise leaves silent for minutes: whole
// lines, the log lines shown there too, a count of the log's WARNING lines and the run's progress.
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace PELK {

// Begins every line the program itself writes on the console.
extern const char kConsolePrefix[];

// Shows ERROR lines of the log on the console (as glog would) through a log sink, so that they
// never land inside the progress line, and counts the log's WARNING lines. Call once, after the
// flags are parsed: glog's --stderrthreshold keeps its meaning, and with --logtostderr or
// --alsologtostderr glog writes the console itself.
void showLogOnConsole();
// WARNING lines logged so far (since showLogOnConsole).
size_t loggedWarnings();

// While one lives, the WARNING lines its thread logs are shown on the console too: warnings about
// the task, which a user must see before the result, not only in the log.
class ConsoleWarnings {
public:
    ConsoleWarnings();
    ~ConsoleWarnings();
    ConsoleWarnings(const ConsoleWarnings&) = delete;
    ConsoleWarnings& operator=(const ConsoleWarnings&) = delete;
};

// Writes one line (a line end is added), erasing the progress line first and showing it again
// after.
void writeConsoleLine(const std::string& line);

// Shows the run's progress (the process-wide task reporter's stages and fraction) on the console
// from here on; `names` gives the console texts of the stages (ConsoleProgress). A terminal gets
// one line rewritten in place.
void showProgressOnConsole(std::vector<std::pair<std::string, std::string>> names);
// Ends the progress on the console, before the run's last line.
void endProgressOnConsole();
// Called by the reporter's stage functions: a stage opened or closed, or steps were added.
void consoleProgressChanged(bool stageChanged);

}  // namespace PELK
