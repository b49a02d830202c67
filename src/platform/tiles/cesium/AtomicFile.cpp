#include "platform/tiles/cesium/AtomicFile.h"

#include <glog/logging.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace PELK {
namespace Cesium {

namespace fs = std::filesystem;

bool writeFileAtomic(const fs::path& path, const std::string& bytes) {
    std::error_code ec;
    if (path.has_parent_path()) {
        fs::create_directories(path.parent_path(), ec);
        if (ec) {
            LOG(ERROR) << "create folder failed:" << path.parent_path().string() << " " << ec.message();
            return false;
        }
    }
    // Unique per process and call, so concurrent writers never share a temporary file.
    static std::atomic<unsigned long> counter{0};
    fs::path temp = path;
    temp += ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(counter++);

    FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) {
        LOG(ERROR) << "open file failed:" << temp.string() << " " << std::strerror(errno);
        return false;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    int err = ok ? 0 : errno;
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        LOG(ERROR) << "write file failed:" << temp.string() << " " << std::strerror(err);
        fs::remove(temp, ec);
        return false;
    }
    fs::rename(temp, path, ec);
    if (ec) {
        LOG(ERROR) << "rename file failed:" << temp.string() << " to:" << path.string() << " " << ec.message();
        fs::remove(temp, ec);
        return false;
    }
    return true;
}

}  // namespace Cesium
}  // namespace PELK
