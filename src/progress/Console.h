#pragma once
// The program's console (standard error), which a run otherwise leaves silent for minutes: whole
// lines, the log lines shown there too, a count of the WARNING lines about the user's input and
// the run's progress.
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace PELK {

// Begins every line the program itself writes on the console.
extern const char kConsolePrefix[];

// A reader of the console that goes away (`vantrel ... 2>&1 | head`) must not end the run: every
// write to standard output or error then fails (EPIPE) instead of raising SIGPIPE. First thing in
// main: forked workers and the program started again inherit it.
void keepRunningWhenConsoleCloses();

// From here on SIGINT and SIGTERM end the run with a last console line, "vantrel: the run was
// interrupted (SIGINT)" and the note set last ("; the earlier tile set is unchanged"); the
// signal then ends the process as it would have (exit status 130 or 143 in a shell). Call once, in
// main: forked workers die of the signal without a line.
void showInterruptOnConsole();
// What that line says after the signal's name: where the run stands with its output. `note` must
// live as long as the program (a string literal); null for none.
void setInterruptNote(const char* note);

// Shows ERROR lines of the log, and the WARNING lines about the user's input (LOG_INPUT_WARNING),
// on the console (as glog would) through a log sink, so that they never land inside the progress
// line, and counts those WARNING lines. Call once, after the flags are parsed: glog's
// --stderrthreshold keeps its meaning, and with --logtostderr or --alsologtostderr glog writes the
// console itself.
void showLogOnConsole();
// WARNING lines about the user's input logged so far (since showLogOnConsole); other WARNING
// lines are internal and not counted.
size_t loggedInputWarnings();

// Writes one line (a line end is added), erasing the progress line first and showing it again
// after. Once a write to the console fails (its reader went away), the console gets no more lines
// and the log says so, once; the run goes on.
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
