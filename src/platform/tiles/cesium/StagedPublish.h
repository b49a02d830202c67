#pragma once
#include <filesystem>
#include <functional>
#include <system_error>
#include <vector>

namespace PELK {
namespace Cesium {

// Moving a complete tile set from its staging folder over the folder's earlier set, so that the
// folder holds one set whole whether a move fails or the process dies half-way: a journal names
// the moves before the first, each file a move replaces goes aside into a folder of its own, the
// last file moved (tileset.json) completes the new set, and removing the journal ends the publish.

// Moves one file or folder; sets `ec` when it fails.
using MoveFile =
    std::function<void(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec)>;
void renameFile(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec);

constexpr const char* kPublishJournal = ".publish-journal";
constexpr const char* kReplacedFolder = ".replaced";
// Appended to the name of a journal or replaced folder that cannot be used, when it is put aside.
constexpr const char* kAsideSuffix = ".unusable";

// Moves `files` (relative to `staging`, in this order) into `folder`. A folder where a file goes
// refuses the publish before anything moves. When a move fails, the files already moved are taken
// out again and the replaced ones put back; false (after an ERROR line) then, with the earlier set
// as it was, or with the journal left for settlePublish when even that failed. Once the publish is
// complete, the files the earlier tileset.json and its external sets named inside the folder that
// the new set does not name are removed (regular files reached through no link only); a crash
// before that leaves them, and failing to is a WARNING.
bool publishFiles(const std::filesystem::path& folder, const std::filesystem::path& staging,
                  const std::vector<std::filesystem::path>& files, const MoveFile& move = renameFile);

// Ends a publish that a process left unfinished in `folder` (call it holding the folder): rolled
// forward when its last file was moved, otherwise rolled back to the earlier set. The journal is
// read as an input and followed only below the folder, never through a link. One that cannot be
// used (or a replaced folder that is no folder) is put aside or removed with a WARNING, and the
// folder's files stay as they are. True when the folder holds one whole set again, or nothing
// usable was left; false (after an ERROR line) when a replaced file cannot be put back, the
// journal then stays for a later attempt.
bool settlePublish(const std::filesystem::path& folder, const MoveFile& move = renameFile);

}  // namespace Cesium
}  // namespace PELK
