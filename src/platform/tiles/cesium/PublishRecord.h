#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace PELK {
namespace Cesium {

// What the publishes into a tile-set folder left there: the files of the set last published, and
// the files of earlier sets still to be removed. Only files on it are ever removed by a publish;
// files it lacks (the user's, or those of a set published before the record existed) stay.
struct PublishRecord {
    std::vector<std::string> files;   // relative to the tile-set folder, '/'-separated
    std::vector<std::string> remove;  // published before, named by no later set
};

constexpr const char* kPublishRecord = ".published-files";

// Writes the record aside, flushed, and renames it over `file` (PublishJournal.h, writeSyncedFile).
// False with the reason in `why`.
bool writePublishRecord(const std::filesystem::path& file, const PublishRecord& record, std::string& why);

// Reads a record written by writePublishRecord as an input is read: a regular file of bounded size,
// not through a link, never waiting on a pipe. False, with the reason in `why`, when it cannot be
// read or names a file that is not of the tile set (PublishJournal.h, isTileSetFile).
bool readPublishRecord(const std::filesystem::path& file, PublishRecord& record, std::string& why);

}  // namespace Cesium
}  // namespace PELK
