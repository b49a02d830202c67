#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/tiles/cesium/FolderWalk.h"
#include "platform/tiles/cesium/StagedPublish.h"

namespace PELK {
namespace Cesium {

// Where a tile set goes: the folder that receives tileset.json, the external tile sets and the b3dm
// contents. Subclasses add what they need to build tiles and call `loadConfig` of this class.
class CesiumOutput {
public:
    // A staged set outlives the writer: the one who holds the folder discards it (discardStaged)
    // while it still holds it, so that no other run's staging folder is taken for this one's.
    virtual ~CesiumOutput() = default;

    // Reads the task's "output": the folder is "path" (UTF-8 text); when "sqlite" is an object, the
    // folder of its "path" instead (beside the object cache; the tiles are written as files there).
    // A relative folder is taken from the current folder. The folder is created. False when no
    // folder is given or it cannot be created.
    virtual bool loadConfig(nlohmann::json& task);

    // The tile-set folder (local code page); empty until `loadConfig` succeeds.
    const std::filesystem::path& outputPath() const { return path; }
    // The folders `loadConfig` created: the tile-set folder and the parents it lacked, deepest first.
    const std::vector<std::filesystem::path>& createdFolders() const { return madeFolders; }

    // Writes a file at a path relative to the tile-set folder, atomically (AtomicFile.h); into the
    // staging folder instead while a new set is staged. No link below that folder is followed, and
    // a staging folder that is no longer the one beginStaging made fails the write.
    bool writeFile(const std::string& relativePath, const std::string& bytes) const;
    // Reads back a file of the tile set, relative to the staging folder (`staged`) or to the
    // tile-set folder, as an input is read: no link below that folder is followed. False with the
    // reason in `why`.
    bool readFile(const std::string& relativePath, bool staged, std::string& bytes, std::string& why) const;

    // A new tile set is written aside (".staging" in the tile-set folder) and only moved over the
    // folder's earlier set once it is complete, so a run that fails half-way leaves that set as it
    // was. The caller must own the folder (a publish an earlier run left is settled first, its
    // staging folder removed).
    bool beginStaging();
    // Moves the staged files into the tile-set folder, contents first and tileset.json last, all or
    // nothing (StagedPublish.h). A staging folder that is no longer the one beginStaging made, or
    // that holds anything but folders and regular files, fails the publish before anything moves.
    // What the publish leaves of the staging folder, whether it succeeded or not, is discarded.
    bool publishStaged();
    // The one clean-up of a staged set: removes the staging folder, the one this writer staged or
    // one an earlier process left, without following a link. Call it holding the folder. False, with
    // the reason in `why` when given, when the folder stays.
    bool discardStaged(std::string* why = nullptr);
    // Settles a publish an earlier process left unfinished in the folder and discards its staging
    // folder; false (after an ERROR line) when the folder's earlier set cannot be restored or that
    // staging folder cannot be removed.
    bool recoverPublish();

    static constexpr const char* kStagingFolder = ".staging";

    // How staged files are moved; tests inject failures here.
    MoveFile moveFile = renameFile;

protected:
    std::filesystem::path path;
    std::filesystem::path staging;  // empty unless a set is being staged
    std::vector<std::filesystem::path> madeFolders;

private:
    // Opens the staging folder below the tile-set folder without following a link, and only while
    // it is the folder beginStaging made; invalid, with the reason in `why`, otherwise.
    FileHandle openStaging(std::string& why) const;

    // The staging folder's identity, taken when it was made.
    std::uint64_t stagingDevice = 0;
    std::uint64_t stagingInode = 0;
};

}  // namespace Cesium
}  // namespace PELK
