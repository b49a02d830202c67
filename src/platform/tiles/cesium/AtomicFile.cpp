/*
 * Writes a whole file by writing to a temporary name beside the target and renaming it over the
 * target only after every write and the close have succeeded. writeFileAtomic works on paths
 * through std::filesystem and stdio. writeFileAtomicAt works relative to an open folder
 * descriptor, getting the parent folder from makeParent and using openat, unlinkat and renameat on
 * that folder. On any failure, both functions log, unlink the temporary file and return false.
 */
#include "platform/tiles/cesium/AtomicFile.h"

#include <fcntl.h>
#include <glog/logging.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "platform/tiles/cesium/FolderWalk.h"

namespace PELK {
namespace Cesium {

namespace fs = std::filesystem;

namespace {

// Unique per process and call, so concurrent writers never share a temporary file.
std::string tempSuffix() {
    // The atomic post-increment gives each thread in a process its own number, and the pid keeps
    // processes apart. For example, the third call in process 4242 gives ".tmp4242_2".
    static std::atomic<unsigned long> counter{0};
    return ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
}

}  // namespace

bool writeFileAtomic(const fs::path& path, const std::string& bytes) {
    std::error_code ec;
    if (path.has_parent_path()) {
        // An existing folder is not an error here; only a failure to create a missing one is.
        fs::create_directories(path.parent_path(), ec);
        if (ec) {
            LOG(ERROR) << "create folder failed:" << path.parent_path().string() << " " << ec.message();
            return false;
        }
    }
    fs::path temp = path;
    temp += tempSuffix();

    FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) {
        LOG(ERROR) << "open file failed:" << temp.string() << " " << std::strerror(errno);
        return false;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // errno is captured right after the failed write, before fclose can overwrite it.
    int err = ok ? 0 : errno;
    // fclose runs even after a failed write so the stream is never leaked. It also flushes
    // buffered data, so its failure means the file is incomplete; the first error seen is the one
    // reported.
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        LOG(ERROR) << "write file failed:" << temp.string() << " " << std::strerror(err);
        // Removal errors are ignored through ec; the write failure is what gets reported.
        fs::remove(temp, ec);
        return false;
    }
    // Both names sit in the same folder, so the rename replaces an existing target in one step.
    fs::rename(temp, path, ec);
    if (ec) {
        LOG(ERROR) << "rename file failed:" << temp.string() << " to:" << path.string() << " " << ec.message();
        fs::remove(temp, ec);
        return false;
    }
    return true;
}

bool writeFileAtomicAt(int root, const std::string& file, const std::string& bytes, const fs::path& shownAs) {
    std::string leaf, why;
    // The returned handle is the folder that will hold the file; an invalid handle means some
    // folder on the way could not be made or opened, and why holds the reason.
    const FileHandle folder = makeParent(root, file, leaf, why);
    if (!folder.valid()) {
        LOG(ERROR) << "create folder failed:" << (shownAs / file).parent_path().string() << " " << why;
        return false;
    }
    const std::string temp = leaf + tempSuffix();
    const fs::path shownTemp = (shownAs / file).parent_path() / temp;
    // O_EXCL makes the open fail if anything, a link included, already has the temporary name, so
    // an existing entry is never written through. The 0644 mode is further reduced by the umask.
    const int fd = ::openat(folder.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        LOG(ERROR) << "open file failed:" << shownTemp.string() << " " << std::strerror(errno);
        return false;
    }
    bool ok = writeAll(fd, bytes);
    // errno is taken before close, which could change it.
    int err = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        LOG(ERROR) << "write file failed:" << shownTemp.string() << " " << std::strerror(err);
        ::unlinkat(folder.get(), temp.c_str(), 0);
        return false;
    }
    // Replaces whatever entry stands at the name (a link included) without following it.
    if (::renameat(folder.get(), temp.c_str(), folder.get(), leaf.c_str()) != 0) {
        // errno is saved first because the log call may change it.
        err = errno;
        LOG(ERROR) << "rename file failed:" << shownTemp.string() << " to:" << (shownAs / file).string() << " "
                   << std::strerror(err);
        ::unlinkat(folder.get(), temp.c_str(), 0);
        return false;
    }
    return true;
}

}  // namespace Cesium
}  // namespace PELK
