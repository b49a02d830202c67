#pragma once
#include <memory>

#include "core/Mesh.h"

namespace PELK {

struct SimplifyParams {
    float targetError = 0.01f;  // largest deviation as a fraction of the mesh's extent
    int targetTriangles = 1;    // stop at this many triangles when the error allows it
};

// The vertex handed to the simplifier.
struct SimplifyVertex {
    float px, py, pz;
    float nx, ny, nz;  // zero when the source has no normals
};

static_assert(sizeof(SimplifyVertex) == 24, "SimplifyVertex is six packed floats");

// The source reduced by edge collapses within targetError, with its vertices compacted into the
// order the new triangles first use them: positions, normals (zero when the source has none) and
// triangles only. Never null; a mesh that cannot be reduced comes back whole.
std::shared_ptr<Mesh> meshSimply(const Mesh& source, const SimplifyParams& params);

}  // namespace PELK
