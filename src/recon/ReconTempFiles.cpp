/*
 * Creates, recognises and removes the reconstruction's temporary files. openFolder opens the
 * folder, walking one component at a time when the whole path is too long. createReconTempFile
 * draws random names until an exclusive create in that folder succeeds. removeReconLeftovers lists
 * a folder and unlinks the regular files whose names isReconTempName accepts. Failures come back
 * as -1 with errno, or as the first error text.
 */
#include "recon/ReconTempFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace PELK {

namespace {

constexpr char kUniqueAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kAlphabetSize = sizeof(kUniqueAlphabet) - 1;
// Names to try before giving up: with 62^6 names, only a folder filled on purpose gets there.
constexpr int kCreateAttempts = 100;

bool isUniqueCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Six characters, each uniform over the alphabet (bytes past the last whole multiple of it are
// drawn again).
bool randomUnique(char out[kReconTempUniqueLength]) {
    // 248 for the 62-character alphabet. Bytes 248 to 255 would favour the first eight characters,
    // so they are drawn again. Byte 200, for example, gives 200 % 62 = 14, the letter O.
    constexpr unsigned kLimit = 256 / kAlphabetSize * kAlphabetSize;
    int filled = 0;
    while (filled < kReconTempUniqueLength) {
        unsigned char bytes[16];
        // getrandom may return fewer bytes than asked, so drawing goes on until six characters are
        // filled. It retries on EINTR and fails, with errno kept, on any other error.
        const ssize_t n = getrandom(bytes, sizeof(bytes), 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        for (ssize_t i = 0; i < n && filled < kReconTempUniqueLength; ++i)
            if (bytes[i] < kLimit) out[filled++] = kUniqueAlphabet[bytes[i] % kAlphabetSize];
    }
    return true;
}

// Opens the path one component at a time: no call sees more than one name of it.
int openFolderByComponents(const std::string& path, int flags) {
    // Each step holds an O_PATH descriptor of the components so far. A failed openat ends the loop
    // with -1, its errno saved across the close. For "/a//b/" it opens /, then a, then b, skipping
    // the repeated and trailing slashes.
    int fd = ::open(!path.empty() && path[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    size_t begin = 0;
    while (fd >= 0) {
        while (begin < path.size() && path[begin] == '/') ++begin;
        if (begin == path.size()) {
            // The last component was opened for searching only: reopen it as asked.
            const int folder = ::openat(fd, ".", flags | O_DIRECTORY | O_CLOEXEC);
            const int saved = errno;
            ::close(fd);
            errno = saved;
            return folder;
        }
        size_t end = path.find('/', begin);
        if (end == std::string::npos) end = path.size();
        const std::string component = path.substr(begin, end - begin);
        const int next = ::openat(fd, component.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        const int saved = errno;
        ::close(fd);
        errno = saved;
        fd = next;
        begin = end;
    }
    return -1;
}

}  // namespace

bool isReconTempName(const std::string& name) {
    const size_t prefix = sizeof(kReconTempPrefix) - 1, suffix = sizeof(kReconTempSuffix) - 1;
    // 15 + 6 + 4 = 25 characters; any other length is rejected before the compares.
    if (name.size() != prefix + kReconTempUniqueLength + suffix) return false;
    if (name.compare(0, prefix, kReconTempPrefix) != 0) return false;
    if (name.compare(prefix + kReconTempUniqueLength, suffix, kReconTempSuffix) != 0) return false;
    for (int i = 0; i < kReconTempUniqueLength; ++i)
        if (!isUniqueCharacter(name[prefix + i])) return false;
    return true;
}

int openFolder(const std::string& path, int flags) {
    // Only a path of PATH_MAX characters or more, or one failing with ENAMETOOLONG, takes the
    // walk. Every other failure is returned as it is.
    if (path.size() < PATH_MAX) {
        const int fd = ::open(path.empty() ? "." : path.c_str(), flags | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0 || errno != ENAMETOOLONG) return fd;
    }
    return openFolderByComponents(path, flags);
}

int createReconTempFile(int folderFd, std::string& name) {
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        char unique[kReconTempUniqueLength];
        if (!randomUnique(unique)) return -1;
        name = std::string(kReconTempPrefix) + std::string(unique, kReconTempUniqueLength) + kReconTempSuffix;
        // O_EXCL fails with EEXIST when any entry of that name exists, a link included. Only that
        // error draws a new name; others return at once. After the last attempt, errno stays
        // EEXIST and `name` holds the last name tried.
        const int fd = ::openat(folderFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

LeftoverRemoval removeReconLeftovers(const std::string& folder) {
    LeftoverRemoval result;
    const int fd = openFolder(folder, O_RDONLY);
    // fdopendir takes over fd, so closedir closes it. fd still serves the *at calls while the
    // listing is open.
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
        result.error = folder + ": " + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return result;
    }
    while (const dirent* entry = ::readdir(dir)) {
        if (!isReconTempName(entry->d_name)) continue;
        struct stat st;
        // Checked without following links, so links, folders and other non-regular entries of a
        // matching name stay.
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        // Should the file be swapped for a link meanwhile, unlinkat removes the link, never its target.
        if (::unlinkat(fd, entry->d_name, 0) == 0)
            ++result.removed;
        else if (result.error.empty())
            result.error = std::string(entry->d_name) + ": " + std::strerror(errno);
    }
    ::closedir(dir);
    return result;
}

}  // namespace PELK
