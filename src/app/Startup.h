#pragma once
#include <cstdint>
#include <string>

namespace PELK {

extern const char kVersionText[];
extern const char kUsageText[];

// Folder for glog's files when --log_dir is not given: the executable's real folder, or the
// current folder when that one is not writable.
std::string defaultLogFolder();

// Log folder, glog, version and usage texts, then the flags (left in argv). The run's time is
// counted from here.
void startProgram(int& argc, char**& argv);

// The usage line on the console (standard error): "vantrel: " and kUsageText.
void printUsage();

// The last console line of a run, after the progress: the tile count, the output folder and the
// time since the start ("vantrel: finished: 57 tiles in /data/out, in 1 min 32 s"), or that the
// run failed, its exit code (as the shell sees it) and the log folder. When the log holds WARNING
// lines, the line ends with their count and, after a finished run, the log folder
// ("...; 3 WARNING lines in the log in /data/logs", "... see the log in /data/logs (3 WARNING lines)").
void reportFinished(uint64_t tiles, const std::string& folder);
void reportFailed(int exitCode);

}  // namespace PELK
