#include "platform/util/FolderLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <glog/logging.h>

#include "platform/util/Util.h"

namespace PELK {

namespace {

// Opens (creating when missing) the lock file as a regular file: a link at its name is not
// followed, and a pipe or a device is not opened (ELOOP for each).
int openLockFile(int folder) {
    struct stat entry;
    if (::fstatat(folder, FolderLock::kLockFileName, &entry, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(entry.st_mode)) {
        errno = S_ISDIR(entry.st_mode) ? EISDIR : ELOOP;
        return -1;
    }
    // Not waiting on a pipe put there since.
    const int fd = ::openat(folder, FolderLock::kLockFileName,
                            O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    struct stat info;
    if (fd < 0 || (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode))) return fd;
    ::close(fd);
    errno = ELOOP;
    return -1;
}

// Takes out a link or another entry that is not a file at the lock file's name, unfollowed, and
// opens a file of its own there. Replacing runs hold the folder itself meanwhile, so that none
// removes the file another has just made in the link's place; a run that only opens the lock
// file never removes anything.
int replaceLockFile(int folder, const std::string& file) {
    if (::flock(folder, LOCK_EX) != 0) return -1;
    int fd = -1;
    struct stat info;
    if (::fstatat(folder, FolderLock::kLockFileName, &info, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(info.st_mode)) {
        if (S_ISDIR(info.st_mode))
            errno = EISDIR;
        else if (::unlinkat(folder, FolderLock::kLockFileName, 0) == 0 || errno == ENOENT)
            fd = openLockFile(folder);
        if (fd >= 0)
            LOG(WARNING) << "output folder: lock file not followed, "
                         << (S_ISLNK(info.st_mode) ? "a link" : "not a regular file") << " replaced by a file:" << file;
    } else {
        fd = openLockFile(folder);
    }
    const int err = errno;
    ::flock(folder, LOCK_UN);
    errno = err;
    return fd;
}

}  // namespace

FolderLock::~FolderLock() { unlock(); }

bool FolderLock::tryLock(const std::string& folder) {
    unlock();
    busy = false;
    error.clear();
    const std::string file = Util::pathCombine(folder, kLockFileName);
    // Close-on-exec: a child process must not keep the folder locked after this one ends.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fd = openLockFile(dir);
        if (fd < 0 && errno == ELOOP) fd = replaceLockFile(dir, file);
        const int err = errno;
        ::close(dir);
        errno = err;
    }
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
