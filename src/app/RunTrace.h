#pragma once
#include <filesystem>
#include <vector>

namespace PELK {

// What a run has made in its output folder: the folders it created and the files at whose names
// nothing stood before it made them. A run that fails before it publishes takes them away again.
struct RunTrace {
    std::vector<std::filesystem::path> folders;  // deepest first
    std::vector<std::filesystem::path> files;
};

// Those of `paths` at which nothing stands, not even a link: files a run may be about to make.
std::vector<std::filesystem::path> absentPaths(const std::vector<std::filesystem::path>& paths);

// Removes the trace's files that are regular files (anything else at their names is no file of the
// run's and stays), then its folders that are left empty, deepest first; one INFO line counts what
// went, a WARNING names what could not.
void removeRunTrace(const RunTrace& trace);

}  // namespace PELK
