#include "platform/util/FolderLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/util/Util.h"

namespace PELK {

FolderLock::~FolderLock() { unlock(); }

bool FolderLock::tryLock(const std::string& folder) {
    unlock();
    busy = false;
    error.clear();
    const std::string file = Util::pathCombine(folder, kLockFileName);
    // Close-on-exec: a child process must not keep the folder locked after this one ends.
    fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = file + " " + std::strerror(errno);
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        busy = errno == EWOULDBLOCK;
        error = file + " " + std::strerror(errno);
        ::close(fd);
        fd = -1;
        return false;
    }
    return true;
}

void FolderLock::unlock() {
    if (fd < 0) return;
    ::flock(fd, LOCK_UN);
    ::close(fd);
    fd = -1;
}

}  // namespace PELK
