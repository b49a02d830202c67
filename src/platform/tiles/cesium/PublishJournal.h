#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace PELK {
namespace Cesium {

// One move of a publish: a file relative to the tile-set folder, and whether it replaces a file
// the folder held before.
struct PublishEntry {
    std::string file;
    bool replaces = false;
};

// Writes the moves of a publish, in order, and flushes the record and its folder to the disk, so
// that it survives a crash of the process or of the machine. False after an ERROR line.
bool writePublishJournal(const std::filesystem::path& journal, const std::vector<PublishEntry>& entries);

// Reads a record written by writePublishJournal. False (after a WARNING line) when it cannot be
// read or names a file outside the tile-set folder or inside its work folders.
bool readPublishJournal(const std::filesystem::path& journal, std::vector<PublishEntry>& entries);

// Flushes a folder's entries (created, renamed or removed files) to the disk; false when it fails.
bool syncFolder(const std::filesystem::path& folder);

}  // namespace Cesium
}  // namespace PELK
