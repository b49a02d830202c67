#pragma once
#include <string>

namespace PELK {

// What the caller chooses of a reconstruction; every other setting is fixed.
struct ReconParams {
    // Maximum local depth of the octree and of the solve.
    int depth = 10;
    // The folder of the two temporary files (".vantrel-recon-XXXXXX.tmp"); empty: the current one.
    std::string tempDir;
    // Threads of the reconstruction's parallel loops; 0: omp_get_max_threads() of the calling
    // thread. Inside a parallel region its loops get one thread unless nesting is enabled.
    int threads = 0;
};

}  // namespace PELK
