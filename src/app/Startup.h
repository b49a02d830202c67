#pragma once
#include <string>

namespace PELK {

extern const char kVersionText[];
extern const char kUsageText[];

// Folder for glog's files when --log_dir is not given: the executable's real folder, or the
// current folder when that one is not writable.
std::string defaultLogFolder();

// Log folder, glog, version and usage texts, then the flags (left in argv).
void startProgram(int& argc, char**& argv);

}  // namespace PELK
