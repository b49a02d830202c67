#include "platform/tiles/cesium/CesiumOutput.h"

#include <glog/logging.h>

#include "platform/tiles/cesium/AtomicFile.h"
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
    return writeFileAtomic(path / relativePath, bytes);
}

}  // namespace Cesium
}  // namespace PELK
