#include "platform/tiles/cesium/FolderWalk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace PELK {
namespace Cesium {

FileHandle::~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
}

FileHandle::FileHandle(FileHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FileHandle openFolder(const std::filesystem::path& folder) {
    return FileHandle(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

FileHandle openParent(int root, const std::string& file, std::string& leaf, WalkResult& result) {
    leaf.clear();
    result = WalkResult::Blocked;
    if (root < 0 || file.empty() || file.find('\0') != std::string::npos) return FileHandle();
    FileHandle folder(::dup(root));
    size_t start = 0;
    while (folder.valid()) {
        const size_t end = std::min(file.find('/', start), file.size());
        const std::string part = file.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return FileHandle();
        if (end == file.size()) {
            struct stat info;
            if (::fstatat(folder.get(), part.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno != ENOENT) return FileHandle();
                result = WalkResult::Missing;
            } else {
                result = S_ISDIR(info.st_mode) ? WalkResult::Folder : WalkResult::Found;
            }
            leaf = part;
            return folder;
        }
        // O_NOFOLLOW refuses a link as the last component opened, so each step checks one.
        FileHandle next(::openat(folder.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid() && errno == ENOENT) result = WalkResult::Missing;
        folder = std::move(next);
        start = end + 1;
    }
    return FileHandle();
}

FileHandle openFolderBelow(int root, const std::string& path, WalkResult& result) {
    std::string leaf;
    const FileHandle parent = openParent(root, path, leaf, result);
    if (result != WalkResult::Folder) return FileHandle();
    FileHandle folder(::openat(parent.get(), leaf.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid()) result = WalkResult::Blocked;
    return folder;
}

FileHandle makeParent(int root, const std::string& file, std::string& leaf, std::string& why) {
    leaf.clear();
    if (root < 0 || file.empty() || file.find('\0') != std::string::npos) {
        why = "not a relative file name";
        return FileHandle();
    }
    FileHandle folder(::dup(root));
    size_t start = 0;
    while (folder.valid()) {
        const size_t end = std::min(file.find('/', start), file.size());
        const std::string part = file.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") {
            why = "not a relative file name";
            return FileHandle();
        }
        if (end == file.size()) {
            leaf = part;
            return folder;
        }
        // mkdirat does not follow a link at the name, and the open after it refuses one.
        if (::mkdirat(folder.get(), part.c_str(), 0755) != 0 && errno != EEXIST) {
            why = file.substr(0, end) + " " + std::strerror(errno);
            return FileHandle();
        }
        FileHandle next(::openat(folder.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid()) why = file.substr(0, end) + " " + (errno == ELOOP ? "is a link" : std::strerror(errno));
        folder = std::move(next);
        start = end + 1;
    }
    return FileHandle();
}

bool listFiles(int folder, std::vector<std::string>& files, std::string& why) {
    files.clear();
    // Folders still to read, by their path relative to `folder` ("" for itself).
    std::vector<std::string> pending{""};
    while (!pending.empty()) {
        const std::string path = std::move(pending.back());
        pending.pop_back();
        // Each component on its own, so that a folder swapped for a link meanwhile is not passed.
        WalkResult found = WalkResult::Folder;
        const FileHandle below = path.empty() ? FileHandle(::dup(folder)) : openFolderBelow(folder, path, found);
        const int fd = below.valid() ? ::openat(below.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
        DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
        if (!dir) {
            why = (path.empty() ? std::string(".") : path) + " " +
                  (found != WalkResult::Folder ? std::string("not reached without a link") : std::strerror(errno));
            if (fd >= 0) ::close(fd);
            return false;
        }
        bool ok = true;
        errno = 0;
        for (const dirent* entry = ::readdir(dir); ok && entry; entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            const std::string file = path.empty() ? name : path + "/" + name;
            struct stat info;
            if (::fstatat(::dirfd(dir), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
                why = file + " " + std::strerror(errno);
                ok = false;
            } else if (S_ISDIR(info.st_mode)) {
                pending.push_back(file);
            } else if (S_ISREG(info.st_mode)) {
                files.push_back(file);
            } else {
                why = file + (S_ISLNK(info.st_mode) ? " is a link" : " is not a regular file");
                ok = false;
            }
            errno = 0;
        }
        if (ok && errno != 0) {
            why = (path.empty() ? std::string(".") : path) + " " + std::strerror(errno);
            ok = false;
        }
        ::closedir(dir);
        if (!ok) return false;
    }
    return true;
}

bool writeAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

bool readRegularFile(int folder, const std::string& name, size_t maxBytes, std::string& bytes, std::string& why) {
    bytes.clear();
    const auto fail = [&why](const std::string& reason) {
        why = reason;
        return false;
    };
    // Checked before the open, so that a device is not even opened (opening some has effects).
    struct stat info;
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return fail(std::strerror(errno));
    if (S_ISLNK(info.st_mode)) return fail("a link");
    if (!S_ISREG(info.st_mode)) return fail("not a regular file");
    const FileHandle file(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.valid()) return fail(std::strerror(errno));
    if (::fstat(file.get(), &info) != 0) return fail(std::strerror(errno));
    if (!S_ISREG(info.st_mode)) return fail("not a regular file");
    if (info.st_size < 0 || size_t(info.st_size) > maxBytes)
        return fail("larger than " + std::to_string(maxBytes) + " bytes");
    bytes.resize(size_t(info.st_size));
    size_t done = 0;
    while (true) {
        if (done == bytes.size()) {
            // The file may have grown since fstat: read on, up to the bound.
            if (bytes.size() > maxBytes) return fail("larger than " + std::to_string(maxBytes) + " bytes");
            bytes.resize(std::min(maxBytes + 1, bytes.size() + 65536));
        }
        const ssize_t n = ::read(file.get(), &bytes[done], bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(std::strerror(errno));
        if (n == 0) break;
        done += size_t(n);
    }
    bytes.resize(done);
    return true;
}

}  // namespace Cesium
}  // namespace PELK
