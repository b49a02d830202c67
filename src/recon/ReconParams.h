#pragma once
#include <string>

namespace PELK {

// What the caller chooses of a reconstruction; every other setting is fixed.
struct ReconParams {
    // Maximum local depth of the octree and of the solve.
    int depth = 10;
    // Put in front of the six unique characters of the two temporary files' names, unchanged.
    std::string tempDir;
};

}  // namespace PELK
