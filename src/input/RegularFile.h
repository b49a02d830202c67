#pragma once
// Inputs are read only from regular files: a pipe would block the open or the first read for
// ever, and a device such as /dev/zero never ends.
#include <string>

namespace PELK {

// Whether path names a regular file, links followed.
bool isRegularFile(const std::string& path);

// Opens a regular file for reading without waiting on anything else: the open does not block
// (O_NONBLOCK), and the type is checked again on the opened descriptor, so a file swapped for a
// pipe after a check is refused too. The descriptor (close-on-exec, blocking again), or -1 with
// the reason in `why`.
int openRegularFile(const std::string& path, std::string* why);

}  // namespace PELK
