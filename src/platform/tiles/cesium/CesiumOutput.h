#pragma once
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace PELK {
namespace Cesium {

// Where a tile set goes: the folder that receives tileset.json, the external tile sets and the b3dm
// contents. Subclasses add what they need to build tiles and call `loadConfig` of this class.
class CesiumOutput {
public:
    virtual ~CesiumOutput() = default;

    // Reads the task's "output": the folder is "path" (UTF-8 text); when "sqlite" is an object, the
    // folder of its "path" instead (beside the object cache; the tiles are written as files there).
    // A relative folder is taken from the current folder. The folder is created. False when no
    // folder is given or it cannot be created.
    virtual bool loadConfig(nlohmann::json& task);

    // The tile-set folder (local code page); empty until `loadConfig` succeeds.
    const std::filesystem::path& outputPath() const { return path; }

    // Writes a file at a path relative to the tile-set folder, atomically (AtomicFile.h).
    bool writeFile(const std::string& relativePath, const std::string& bytes) const;

protected:
    std::filesystem::path path;
};

}  // namespace Cesium
}  // namespace PELK
