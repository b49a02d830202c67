#pragma once
#include <filesystem>
#include <string>

namespace PELK {
namespace Cesium {

// Writes the whole file through a temporary file in the same folder that is renamed over the target,
// so the target is either its old self or complete, never truncated. Missing folders are created.
// False (after an ERROR log line) when any step fails; the temporary file is removed then.
bool writeFileAtomic(const std::filesystem::path& path, const std::string& bytes);

// The same for `file` ('/'-separated) below the open folder `root`, without passing a link: every
// folder on the way is made or opened on its own (FolderWalk.h), and the temporary file is never
// opened through a link. `shownAs` names `root` in the log lines.
bool writeFileAtomicAt(int root, const std::string& file, const std::string& bytes,
                       const std::filesystem::path& shownAs);

}  // namespace Cesium
}  // namespace PELK
