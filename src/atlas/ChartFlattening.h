#pragma once
// The flattenings of a chart's unified mesh and their measure. Texture coordinates are in
// model units.
#include <cstdint>

#include "atlas/AtlasMesh.h"
#include "atlas/Chart.h"

namespace atlas {
namespace internal {

// Projects every vertex onto the mesh's best-fit plane (not centred). On failure (no
// extent, or no eigenvectors) every vertex gets (0, 0) and the result is false.
bool computeOrthogonalProjection(AtlasMesh& mesh);

// Least-squares conformal map starting from the current coordinates, with two boundary
// vertices pinned where they are; `pinned` (optional) receives them. False when no map is
// solved: too few faces, no pins, or pins at the same coordinates; the coordinates are
// then unchanged.
bool computeLeastSquaresConformalMap(AtlasMesh& mesh, uint32_t pinned[2] = nullptr);

// Measures faces 0 .. measuredFaceCount - 1 of the flattened mesh into `result` (every
// field but isOrtho): stretch, flipped and zero-area faces, and whether the boundary loop
// of the first boundary edge crosses itself.
void measureFlattening(const AtlasMesh& mesh, uint32_t measuredFaceCount, ChartParameterization& result);

}  // namespace internal
}  // namespace atlas
