/*
 * Checks whether a path names a regular file, and opens one for reading. The opener checks the
 * file type with stat before opening and with fstat after opening, so a descriptor is returned
 * only for a regular file.
 */
#include "input/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace PELK {

bool isRegularFile(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

int openRegularFile(const std::string& path, std::string* why) {
    const auto fail = [why](const std::string& reason) {
        if (why) *why = reason;
        return -1;
    };
    // Checked first so that a device is not even opened (opening some has effects).
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return fail(std::strerror(errno));
    if (!S_ISREG(info.st_mode)) return fail("not a regular file");
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return fail(std::strerror(errno));
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return fail("not a regular file");
    }
    // The descriptor was opened non-blocking only so that the open itself would not wait. The flag
    // is cleared here so that later reads block as reads of an ordinary file do.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        // errno is copied before close, because close may overwrite it.
        const std::string reason = std::strerror(errno);
        ::close(fd);
        return fail(reason);
    }
    return fd;
}

}  // namespace PELK
