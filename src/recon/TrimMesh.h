#pragma once
// Density trimming of an extracted surface: the surface is kept where its smoothed vertex values
// exceed the trim value, cut exactly there, and small islands that touch the cut are swapped to
// the other side (small kept fragments go, small holes are filled).
#include <vector>

#include "recon/MeshTrimmer.h"

namespace PELK {

constexpr float kTrimValue = 7.5f;
constexpr int kTrimSmoothingPasses = 5;
// Islands below this share of the whole surface's area are swapped.
constexpr float kIslandAreaRatio = 0.001f;

// Replaces `vertices` by the kept surface's vertices (in their extracted order, cut vertices
// last) and fills `triangles`; `polygons` is consumed. When nothing lies above the trim value
// the whole surface is kept.
void trimMesh(std::vector<TrimVertex>& vertices, std::vector<TrimPolygon>& polygons,
              std::vector<TrimTriangle>& triangles);

}  // namespace PELK
