#pragma once
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace PELK {

// A run writes the object cache into a staged store beside the task's store
// (CachSerializeSqlite::openStaged) and seals it, before it publishes, with the mark of the
// tileset.json it is about to publish. The staged store replaces the task's store once that file is
// the folder's tileset.json, so a reload finds only the trees of a run that published, and a run
// killed at any point leaves a staged store that the next run into the folder settles.

// What identifies the tileset.json at `file`: the file itself (device and inode: a publish moves
// it, never copies it), its size and a hash of its bytes. Empty when no regular file stands there
// or it cannot be read; no link is followed.
std::string tileSetMark(const std::filesystem::path& file);

// Settles a staged store an earlier run (or this one, after its publish) left beside the task's
// store: it takes that store's place when it was sealed with the mark of the tileset.json in
// `folder`, and goes otherwise. Call it holding the folder, after its publish is settled. False
// (after an ERROR line) when it can be neither put in place nor removed.
bool settleStagedCache(const nlohmann::json& task, const std::filesystem::path& folder);

}  // namespace PELK
