#pragma once
// What a tile-set folder holds, for tests that compare it before and after a publish.
#include <filesystem>
#include <map>
#include <string>

#include "support/TestSupport.h"

namespace vantrel_test {

using Files = std::map<std::string, std::string>;

// Every regular file under the folder with its bytes, work files of a publish included.
inline Files snapshot(const std::filesystem::path& folder) {
    Files files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files[std::filesystem::relative(entry.path(), folder).generic_string()] = readFile(entry.path());
    return files;
}

}  // namespace vantrel_test
