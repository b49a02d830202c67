#pragma once
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

namespace PELK {
namespace Cesium {

// Moving a complete tile set from its staging folder over the folder's earlier set, so that the
// folder holds one set whole whether a move fails or the process dies half-way: a journal names
// the moves before the first, each file a move replaces goes aside into a folder of its own, the
// last file moved (tileset.json) completes the new set, and removing the journal ends the publish.

// Moves the entry `from` of the open folder `fromFolder` to `to` in `toFolder`, following no link
// at either name; sets `ec` when it fails.
using MoveFile = std::function<void(int fromFolder, const std::string& from, int toFolder, const std::string& to,
                                    std::error_code& ec)>;
void renameFile(int fromFolder, const std::string& from, int toFolder, const std::string& to, std::error_code& ec);

constexpr const char* kPublishJournal = ".publish-journal";
constexpr const char* kReplacedFolder = ".replaced";
// Appended to the name of a journal or replaced folder that cannot be used, when it is put aside.
constexpr const char* kAsideSuffix = ".unusable";

// Moves `files` (relative to `staging`, a folder in `folder`, '/'-separated, in this order) into
// `folder`. A folder where a file goes refuses the publish before anything moves, and a staged file
// is taken only when it is reached from `folder` without a link. When a move fails, the files already moved are taken
// out again and the replaced ones put back; false (after an ERROR line) then, with the earlier set
// as it was, or with the journal left for settlePublish when even that failed. The files moved are
// recorded (PublishRecord.h) before the publish ends; after it, the files an earlier publish
// recorded that the new set lacks, and its index does not refer to, are removed (regular files
// reached through no link only), and a removal cut short is finished by settlePublish. Files no
// publish recorded are never removed.
bool publishFiles(const std::filesystem::path& folder, const std::string& staging,
                  const std::vector<std::string>& files, const MoveFile& move = renameFile);

// Ends a publish that a process left unfinished in `folder` (call it holding the folder): rolled
// forward when its last file was moved, otherwise rolled back to the earlier set. The journal is
// read as an input and followed only below the folder, never through a link. One that cannot be
// used (or a replaced folder that is no folder) is put aside or removed with a WARNING, and the
// folder's files stay as they are. True when the folder holds one whole set again, or nothing
// usable was left; false (after an ERROR line) when a replaced file cannot be put back, the
// journal then stays for a later attempt. A publish rolled forward is recorded, and the removals
// the record still lists are done.
bool settlePublish(const std::filesystem::path& folder, const MoveFile& move = renameFile);

}  // namespace Cesium
}  // namespace PELK
