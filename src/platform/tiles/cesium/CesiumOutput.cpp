/*
 * Gives a tile set its folder and writes and reads files there through folder handles that follow
 * no link below it. `loadConfig` must succeed first: it picks the folder, creates it and records
 * which folders it made. A staged run then goes `beginStaging`, then `writeFile` calls that land
 * in ".staging", then `publishStaged`. The staging folder's device and inode are taken once, when
 * it is made, and every later open checks them, so a folder put in its place is refused.
 * `discardStaged` is the only step that removes staging files.
 */
#include "platform/tiles/cesium/CesiumOutput.h"

#include <glog/logging.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/tiles/cesium/AtomicFile.h"
#include "platform/util/InputWarning.h"
#include "platform/util/Util.h"

namespace PELK {
namespace Cesium {

namespace fs = std::filesystem;

namespace {

// The folder and those of its parents at whose names nothing stands, deepest first.
std::vector<fs::path> missingFolders(const fs::path& folder) {
    // Walks up from the folder while nothing stands at the path: with only "out" present,
    // "out/a/b" gives {out/a/b, out/a}.
    std::vector<fs::path> missing;
    fs::path at = folder.lexically_normal();
    if (at.filename().empty()) at = at.parent_path();  // "out/" names "out"
    std::error_code ec;
    // symlink_status makes a dangling link count as something standing, so it is never listed or
    // removed; a ".." left after normalising cannot be climbed lexically.
    while (!at.empty() && at != at.root_path() && at.filename() != ".." &&
           fs::symlink_status(at, ec).type() == fs::file_type::not_found) {
        missing.push_back(at);
        at = at.parent_path();
    }
    return missing;
}

}  // namespace

bool CesiumOutput::loadConfig(nlohmann::json& task) {
    path.clear();
    madeFolders.clear();
    const auto output = task.find("output");
    if (output == task.end() || !output->is_object()) {
        LOG(ERROR) << "tiles output: task has no \"output\" object";
        return false;
    }
    std::string folder;
    const auto sqlite = output->find("sqlite");
    if (sqlite != output->end() && sqlite->is_object()) {
        const auto file = sqlite->find("path");
        if (file != sqlite->end() && file->is_string()) {
            // A bare file name such as "tiles.db" has an empty parent, which becomes the current
            // folder.
            folder = fs::path(Util::UTF8_To_string(file->get<std::string>())).parent_path().string();
            if (folder.empty()) folder = ".";
            LOG_INPUT_WARNING << "tiles output: no SQLite tile store, tiles are written as files to:" << folder;
        }
    } else {
        const auto dir = output->find("path");
        if (dir != output->end() && dir->is_string()) folder = Util::UTF8_To_string(dir->get<std::string>());
    }
    if (folder.empty()) {
        LOG(ERROR) << "tiles output: no output folder";
        return false;
    }
    // Taken before creating, since afterwards no folder would be missing.
    madeFolders = missingFolders(folder);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(folder, ec)) {
        LOG(ERROR) << "tiles output: cannot create folder:" << folder << " " << ec.message();
        // Deepest first, so each parent is already empty when its turn comes.
        for (const fs::path& made : madeFolders) fs::remove(made, ec);  // only while empty
        madeFolders.clear();
        return false;
    }
    path = folder;
    return true;
}

FileHandle CesiumOutput::openStaging(std::string& why) const {
    const FileHandle root = openFolder(path);
    WalkResult found = WalkResult::Blocked;
    FileHandle folder = root.valid() ? openFolderBelow(root.get(), kStagingFolder, found) : FileHandle();
    struct stat info;
    // When the tile-set folder itself fails to open, `found` stays Blocked and the reason reads as
    // a link.
    if (!folder.valid() || ::fstat(folder.get(), &info) != 0) {
        why = found == WalkResult::Missing ? "missing" : "not reached without a link";
        return FileHandle();
    }
    // Same path but another folder (removed and made again, or swapped): refused.
    if (std::uint64_t(info.st_dev) != stagingDevice || std::uint64_t(info.st_ino) != stagingInode) {
        why = "replaced since the run made it";
        return FileHandle();
    }
    return folder;
}

bool CesiumOutput::writeFile(const std::string& relativePath, const std::string& bytes) const {
    if (path.empty()) {
        LOG(ERROR) << "tiles output not configured, file:" << relativePath;
        return false;
    }
    std::string why;
    // openFolder gives no reason, so the message falls back to errno.
    const FileHandle root = staging.empty() ? openFolder(path) : openStaging(why);
    if (!root.valid()) {
        LOG(ERROR) << "tiles output: cannot write into folder:" << (staging.empty() ? path : staging).string() << " "
                   << (why.empty() ? std::strerror(errno) : why) << ", file:" << relativePath;
        return false;
    }
    return writeFileAtomicAt(root.get(), relativePath, bytes, staging.empty() ? path : staging);
}

bool CesiumOutput::readFile(const std::string& relativePath, bool staged, std::string& bytes,
                            std::string& why) const {
    bytes.clear();
    // A staged read needs a staging folder that beginStaging set.
    if (path.empty() || (staged && staging.empty())) {
        why = "tiles output not configured";
        return false;
    }
    const FileHandle root = staged ? openStaging(why) : openFolder(path);
    if (!root.valid()) {
        if (why.empty()) why = "folder cannot be opened";
        return false;
    }
    std::string leaf;
    WalkResult result = WalkResult::Blocked;
    const FileHandle parent = openParent(root.get(), relativePath, leaf, result);
    if (result != WalkResult::Found) {
        why = result == WalkResult::Missing ? "missing" : result == WalkResult::Folder ? "a folder" : "not reached";
        return false;
    }
    // A b3dm states its length in 32 bits.
    constexpr size_t kMaxTileBytes = size_t(1) << 32;
    // Only a regular file is read, at most 2^32 bytes.
    return readRegularFile(parent.get(), leaf, kMaxTileBytes, bytes, why);
}

bool CesiumOutput::beginStaging() {
    // Settling comes first, so the folder's earlier set is whole before a new one is staged.
    if (!recoverPublish()) return false;
    const fs::path folder = path / kStagingFolder;
    // Made afresh (recoverPublish removed any left), so that no one else's folder is taken for it.
    const FileHandle root = openFolder(path);
    WalkResult found = WalkResult::Blocked;
    FileHandle made;
    // mkdirat fails if anything stands at ".staging", so only a folder this call made is used.
    if (root.valid() && ::mkdirat(root.get(), kStagingFolder, 0755) == 0)
        made = openFolderBelow(root.get(), kStagingFolder, found);
    struct stat info;
    if (!made.valid() || ::fstat(made.get(), &info) != 0) {
        LOG(ERROR) << "tiles output: cannot prepare staging folder:" << folder.string() << " " << std::strerror(errno);
        return false;
    }
    // The identity comes from the handle of the folder just made, which openStaging later compares
    // against.
    stagingDevice = std::uint64_t(info.st_dev);
    stagingInode = std::uint64_t(info.st_ino);
    staging = folder;
    return true;
}

bool CesiumOutput::publishStaged() {
    // Nothing staged: writes already went straight into the tile-set folder.
    if (staging.empty()) return true;
    std::string why;
    std::vector<std::string> files;
    const FileHandle folder = openStaging(why);
    bool published = false;
    if (!folder.valid() || !listFiles(folder.get(), files, why)) {
        LOG(ERROR) << "tiles output: staged files cannot be published:" << staging.string() << " " << why;
    } else {
        // Contents before the tile-set files that refer to them, tileset.json last: until it moves,
        // the folder's index still describes the earlier set.
        const auto rank = [](const std::string& file) {
            // For example "0/1.b3dm" ranks 0, "sub.json" 1, "tileset.json" 2; stable_sort keeps
            // the listed order within a rank.
            return file == "tileset.json" ? 2 : fs::path(file).extension() == ".json" ? 1 : 0;
        };
        std::stable_sort(files.begin(), files.end(),
                         [&](const std::string& a, const std::string& b) { return rank(a) < rank(b); });
        published = publishFiles(path, kStagingFolder, files, moveFile);
    }
    // Runs whether or not the publish succeeded, and clears `staging`, so later writes go to the
    // tile-set folder.
    discardStaged();
    return published;
}

bool CesiumOutput::recoverPublish() {
    if (path.empty()) {
        LOG(ERROR) << "tiles output not configured";
        return false;
    }
    // The earlier set is restored or completed before its staging folder goes, since that folder
    // may hold files the settle still needs.
    if (!settlePublish(path, moveFile)) return false;
    std::string why;
    if (!discardStaged(&why)) {
        LOG(ERROR) << "tiles output: cannot remove staging folder:" << (path / kStagingFolder).string() << " " << why;
        return false;
    }
    return true;
}

bool CesiumOutput::discardStaged(std::string* why) {
    // Cleared before removing, so even a failed removal leaves this writer unstaged.
    staging.clear();
    if (path.empty()) return true;
    std::error_code ec;
    fs::remove_all(path / kStagingFolder, ec);
    if (ec && why) *why = ec.message();
    return !ec;
}

}  // namespace Cesium
}  // namespace PELK
