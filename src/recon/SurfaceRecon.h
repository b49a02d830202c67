#pragma once
#include <memory>

#include "recon/ReconParams.h"

namespace PELK {

class Mesh;
class PointCloud;

// Screened Poisson reconstruction of the cloud, trimmed where its samples were sparse: a new mesh
// in the cloud's coordinates with one colour per vertex. Null when the cloud yields no sample, or
// after an error line of its stages; the temporary files are gone either way. Its stages' lines
// are logged when they are done: errors as ERROR ("[ERROR] ..."), warnings as WARNING. Several
// reconstructions may run at once, on different threads.
std::shared_ptr<Mesh> surfaceRecon(const PointCloud& cloud, const ReconParams& params);

}  // namespace PELK
