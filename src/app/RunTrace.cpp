/*
 * Records and undoes what a run makes in its output folder: absentPaths picks, before the run
 * writes, the names where nothing stands, and removeRunTrace later deletes the regular files and
 * emptied folders that the trace lists.
 */
#include "app/RunTrace.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <glog/logging.h>

namespace PELK {

std::vector<std::filesystem::path> absentPaths(const std::vector<std::filesystem::path>& paths) {
    std::vector<std::filesystem::path> absent;
    struct stat info;
    for (const std::filesystem::path& path : paths)
        if (::lstat(path.c_str(), &info) != 0 && errno == ENOENT) absent.push_back(path);
    return absent;
}

void removeRunTrace(const RunTrace& trace) {
    size_t files = 0, folders = 0;
    const auto failed = [](const std::filesystem::path& path) {
        LOG(WARNING) << "output folder: file of the failed run not removed:" << path.string() << " "
                     << std::strerror(errno);
    };
    struct stat info;
    for (const std::filesystem::path& file : trace.files) {
        if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        if (::unlink(file.c_str()) == 0)
            ++files;
        else if (errno != ENOENT)
            failed(file);
    }
    // Only an empty folder goes: what others put there since stays, and so does the folder.
    for (const std::filesystem::path& folder : trace.folders) {
        if (::rmdir(folder.c_str()) == 0)
            ++folders;
        else if (errno != ENOENT && errno != ENOTEMPTY && errno != EEXIST)
            failed(folder);
    }
    if (files + folders > 0)
        LOG(INFO) << "output folder: what the failed run made there removed, files:" << files << " folders:" << folders;
}

}  // namespace PELK
