#pragma once
#include <memory>

#include "recon/ReconParams.h"

namespace PELK {

class Mesh;
class PointCloud;

// Screened Poisson reconstruction of the cloud, trimmed where its samples were sparse: a new mesh
// in the cloud's coordinates with one colour per vertex. Null when the cloud yields no sample, or
// after a fatal "[ERROR] " line (also logged as an ERROR); the temporary files are gone either way.
// Runs one reconstruction at a time, never from inside a parallel region.
std::shared_ptr<Mesh> surfaceRecon(const PointCloud& cloud, const ReconParams& params);

}  // namespace PELK
