#pragma once
// Reaching the files a publish left in a tile-set folder without leaving the folder: every
// component below the folder is opened on its own with O_NOFOLLOW, so a link on the way, to
// anywhere, ends the walk instead of being followed.
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace PELK {
namespace Cesium {

// An open descriptor, closed with the object.
class FileHandle {
public:
    explicit FileHandle(int fd = -1) : fd_(fd) {}
    ~FileHandle();
    FileHandle(FileHandle&& other) noexcept;
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

private:
    int fd_;
};

// Opens a folder to walk below it; the folder itself may be reached through links.
FileHandle openFolder(const std::filesystem::path& folder);

// What lies at a '/'-separated path below a folder.
enum class WalkResult {
    Missing,  // the leaf or a folder on the way does not exist
    Found,    // the leaf exists and is not a folder (it is not opened)
    Folder,   // the leaf is a folder
    Blocked,  // a link or a non-folder on the way, or the walk failed
};

// Opens the folder holding `file` below `root` one component at a time without passing a link.
// `leaf` gets the last component; `result` tells what the walk met (Found, Folder, or Missing for
// an absent leaf, with a valid handle; Missing or Blocked without one when it stopped on the way).
FileHandle openParent(int root, const std::string& file, std::string& leaf, WalkResult& result);

// Opens the folder at `path` below `root` the same way; invalid, with `result` telling why
// (Missing, Found for a file, Blocked), unless `result` is Folder.
FileHandle openFolderBelow(int root, const std::string& path, WalkResult& result);

// Opens the folder holding `file` below `root` like openParent, making the folders on the way that
// are missing; `leaf` gets the last component. Invalid, with the reason in `why`, when a link or a
// file stands on the way or a folder cannot be made.
FileHandle makeParent(int root, const std::string& file, std::string& leaf, std::string& why);

// Lists the regular files below `folder` ('/'-separated, relative to it) without passing a link.
// False, with the reason in `why`, when anything else (a link, a pipe, a device) stands in the
// tree or a folder cannot be read.
bool listFiles(int folder, std::vector<std::string>& files, std::string& why);

// Writes all of `bytes` to the descriptor, resuming after interrupted or short writes.
bool writeAll(int fd, const std::string& bytes);

// Reads a regular file directly in `folder` as an input is read: a link is not followed, a pipe or
// a device is refused without waiting on it, and a file longer than `maxBytes` is refused. False
// with the reason in `why`.
bool readRegularFile(int folder, const std::string& name, size_t maxBytes, std::string& bytes, std::string& why);

}  // namespace Cesium
}  // namespace PELK
