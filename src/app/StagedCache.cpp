/*
 * Computes the identity mark of a tileset.json and uses it to decide whether a staged object
 * cache, sealed with such a mark, belongs to the tile set now published in the folder.
 */
#include "app/StagedCache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <sstream>

#include "cach/CachSerializeSqlite.h"

namespace PELK {

std::string tileSetMark(const std::filesystem::path& file) {
    // O_NOFOLLOW makes a link at the name fail the open, and O_NONBLOCK keeps a FIFO standing
    // there from blocking it.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat info;
    std::string mark;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        // FNV-1a over the bytes.
        uint64_t hash = 14695981039346656037ull;
        uint64_t size = 0;
        char buffer[65536];
        ssize_t n = 0;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
            for (ssize_t i = 0; i < n; ++i) hash = (hash ^ static_cast<unsigned char>(buffer[i])) * 1099511628211ull;
            size += uint64_t(n);
        }
        // Zero means the whole file was read to its end; a read error leaves the mark empty.
        if (n == 0) {
            std::ostringstream text;
            text << "tileset.json device " << uint64_t(info.st_dev) << " inode " << uint64_t(info.st_ino) << " size "
                 << size << " hash " << std::hex << hash;
            mark = text.str();
        }
    }
    ::close(fd);
    return mark;
}

bool settleStagedCache(const nlohmann::json& task, const std::filesystem::path& folder) {
    // contains is checked first, as a const json's operator[] needs the key to exist.
    nlohmann::json output = task.is_object() && task.contains("output") ? task["output"] : nlohmann::json();
    const std::string fileName = CachSerializeSqlite::cachFileName(output);
    return CachSerializeSqlite::settleStaged(fileName, [&](const std::string& mark) {
        return mark == tileSetMark(folder / "tileset.json");
    });
}

}  // namespace PELK
