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

// Whether a journal may name the file (relative to the tile-set folder, '/'-separated): a file of
// the tile set's own kinds, tileset.json, the tile contents (.b3dm) and the external tile sets
// (.json in the tile folders, tileset_<n>.json beside tileset.json), outside the dot folders.
bool isTileSetFile(const std::string& file);

// Reads a record written by writePublishJournal as an input is read: a regular file of bounded
// size, not through a link, never waiting on a pipe. False, with the reason in `why`, when it
// cannot be read or names a file that is not of the tile set.
bool readPublishJournal(const std::filesystem::path& journal, std::vector<PublishEntry>& entries,
                        std::string* why = nullptr);

// Flushes a folder's entries (created, renamed or removed files) to the disk; false when it fails.
bool syncFolder(const std::filesystem::path& folder);

// Writes a work file of the publish aside, flushes it, renames it over `file` and flushes the
// folder, so that `file` is its old self or complete after a crash of the process or the machine.
// Whatever stands at the temporary name is replaced, not followed. False with the reason in `why`.
bool writeSyncedFile(const std::filesystem::path& file, const std::string& bytes, std::string& why);

}  // namespace Cesium
}  // namespace PELK
