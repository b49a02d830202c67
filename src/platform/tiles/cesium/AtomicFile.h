#pragma once
#include <filesystem>
#include <string>

namespace PELK {
namespace Cesium {

// Writes the whole file through a temporary file in the same folder that is renamed over the target,
// so the target is either its old self or complete, never truncated. Missing folders are created.
// False (after an ERROR log line) when any step fails; the temporary file is removed then.
bool writeFileAtomic(const std::filesystem::path& path, const std::string& bytes);

}  // namespace Cesium
}  // namespace PELK
