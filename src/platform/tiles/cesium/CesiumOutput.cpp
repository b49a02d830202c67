#include "platform/tiles/cesium/CesiumOutput.h"

#include <glog/logging.h>

#include <algorithm>
#include <vector>

#include "platform/tiles/cesium/AtomicFile.h"
#include "platform/tiles/cesium/FolderWalk.h"
#include "platform/util/Util.h"

namespace PELK {
namespace Cesium {

namespace fs = std::filesystem;

bool CesiumOutput::loadConfig(nlohmann::json& task) {
    path.clear();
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
            folder = fs::path(Util::UTF8_To_string(file->get<std::string>())).parent_path().string();
            if (folder.empty()) folder = ".";
            LOG(WARNING) << "tiles output: no SQLite tile store, tiles are written as files to:" << folder;
        }
    } else {
        const auto dir = output->find("path");
        if (dir != output->end() && dir->is_string()) folder = Util::UTF8_To_string(dir->get<std::string>());
    }
    if (folder.empty()) {
        LOG(ERROR) << "tiles output: no output folder";
        return false;
    }
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(folder, ec)) {
        LOG(ERROR) << "tiles output: cannot create folder:" << folder << " " << ec.message();
        return false;
    }
    path = folder;
    return true;
}

bool CesiumOutput::writeFile(const std::string& relativePath, const std::string& bytes) const {
    if (path.empty()) {
        LOG(ERROR) << "tiles output not configured, file:" << relativePath;
        return false;
    }
    return writeFileAtomic((staging.empty() ? path : staging) / relativePath, bytes);
}

bool CesiumOutput::readFile(const std::string& relativePath, bool staged, std::string& bytes,
                            std::string& why) const {
    bytes.clear();
    if (path.empty() || (staged && staging.empty())) {
        why = "tiles output not configured";
        return false;
    }
    const FileHandle root = openFolder(staged ? staging : path);
    if (!root.valid()) {
        why = "folder cannot be opened";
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
    return readRegularFile(parent.get(), leaf, kMaxTileBytes, bytes, why);
}

bool CesiumOutput::beginStaging() {
    if (!recoverPublish()) return false;
    const fs::path folder = path / kStagingFolder;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        LOG(ERROR) << "tiles output: cannot prepare staging folder:" << folder.string() << " " << ec.message();
        return false;
    }
    staging = folder;
    return true;
}

bool CesiumOutput::publishStaged() {
    if (staging.empty()) return true;
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(staging, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec)) files.push_back(fs::relative(it->path(), staging, ec));
    if (ec) {
        LOG(ERROR) << "tiles output: cannot list staged files:" << staging.string() << " " << ec.message();
        return false;
    }
    // Contents before the tile-set files that refer to them, tileset.json last: until it moves, the
    // folder's index still describes the earlier set.
    const auto rank = [](const fs::path& file) { return file == "tileset.json" ? 2 : file.extension() == ".json" ? 1 : 0; };
    std::stable_sort(files.begin(), files.end(),
                     [&](const fs::path& a, const fs::path& b) { return rank(a) < rank(b); });
    const bool published = publishFiles(path, staging, files, moveFile);
    discardStaged();
    return published;
}

bool CesiumOutput::recoverPublish() {
    if (path.empty()) {
        LOG(ERROR) << "tiles output not configured";
        return false;
    }
    if (!settlePublish(path, moveFile)) return false;
    discardStaged();
    std::error_code ec;
    fs::remove_all(path / kStagingFolder, ec);
    if (ec) {
        LOG(ERROR) << "tiles output: cannot remove staging folder:" << (path / kStagingFolder).string() << " "
                   << ec.message();
        return false;
    }
    return true;
}

void CesiumOutput::discardStaged() {
    if (staging.empty()) return;
    std::error_code ec;
    fs::remove_all(staging, ec);
    staging.clear();
}

}  // namespace Cesium
}  // namespace PELK
