#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace PELK {

// Path, text and process services. Strings are in the local code page, which is UTF-8 here.
class Util {
public:
    // Splits a path into its folder (no trailing separator), name (no extension) and extension
    // (no dot); any output may be null. A path without a folder part gives an empty folder.
    static bool pathSplit(std::string path, std::string* folder, std::string* name, std::string* ext);
    // The first path joined to the second by one separator.
    static std::string pathCombine(const std::string& first, const std::string& second);
    static std::string pathSeparator();
    static bool pathExist(const std::string& path);
    static bool pathIsFolder(const std::string& path);
    // Creates the folder and its missing parents.
    static bool mkDirs(const std::string& folder);
    // Paths directly under the folder, sorted: the folders when foldersOnly is true, otherwise the
    // files whose extension (without dot, case-insensitive) equals filter, or every file when the
    // filter is empty.
    static std::vector<std::string> traversalFolder(const std::string& folder, const std::string& filter,
                                                    bool foldersOnly);
    // Local code page <-> UTF-8: the local code page is UTF-8, so both are the identity.
    static std::string UTF8_To_string(const std::string& utf8);
    static std::string string_To_UTF8(const std::string& local);
    // Replaces every occurrence of `from` in `text` by `to`.
    static void replace(std::string& text, const std::string& from, const std::string& to);
    // Resident memory of this process in bytes (0 when it cannot be read).
    static uint64_t GetMemorySize();
};

}  // namespace PELK
