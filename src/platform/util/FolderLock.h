#pragma once
#include <string>

namespace PELK {

// An advisory lock on a folder that one process holds for as long as it works there: a lock on a
// file in the folder. The system releases it when the process ends, however it ends, so a crashed
// run never leaves the folder locked. The lock file itself stays; it holds nothing. A link or
// another entry that is no file at its name is not followed: it is replaced by a file (one
// WARNING line names it); a folder there refuses the lock.
class FolderLock {
public:
    FolderLock() = default;
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // Takes the lock on `folder` without waiting. False when another process holds it (`busy`
    // set) or the lock file cannot be opened (`busy` clear, `error` says why).
    bool tryLock(const std::string& folder);
    void unlock();

    bool busy = false;
    std::string error;

    static constexpr const char* kLockFileName = ".vantrel.lock";

private:
    int fd = -1;
};

}  // namespace PELK
