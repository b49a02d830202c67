#pragma once
// Density trimming of an extracted surface: the surface is kept where its smoothed vertex values
// exceed the trim value, cut exactly there, and small islands that touch the cut are swapped to
// the other side (small kept fragments go, small holes are filled).
#include <vector>

#include "recon/MeshTrimmer.h"

namespace PELK {

class Octree;
struct DensityEstimate;
struct PointSample;

// The trim value of densely sampled clouds: those whose samples' median value is at least
// kTrimValue + kTrimBelowSampleMedian (at depth 10, clouds rendered at 2 x 256 pixels across a
// node of terrain or city blocks get 8.25 to 8.45).
constexpr float kTrimValue = 7.5f;
// Sparser clouds are trimmed this far below the median of their samples' own values: a surface
// sampled half as finely gets values about one lower, and so does its trim, which still lies
// above the values of the invented closure far from the samples.
constexpr float kTrimBelowSampleMedian = 0.5f;
constexpr int kTrimSmoothingPasses = 5;
// Islands below this share of the whole surface's area are swapped.
constexpr float kIslandAreaRatio = 0.001f;

// Replaces `vertices` by the kept surface's vertices (in their extracted order, cut vertices
// last) and fills `triangles`; `polygons` is consumed. When nothing lies above the trim value
// the whole surface is kept. The smoothing runs on `threads` threads, with the same result.
void trimMesh(std::vector<TrimVertex>& vertices, std::vector<TrimPolygon>& polygons,
              std::vector<TrimTriangle>& triangles, float trimValue = kTrimValue, int threads = 1);

// kTrimSmoothingPasses passes of MeshTrimmer::smoothValues on `threads` threads, with the same bits.
void smoothTrimValues(std::vector<TrimVertex>& vertices, const std::vector<TrimPolygon>& polygons, int threads);

// The value each sample's position gets from the density estimate (the vertex value of a surface
// through it), in the samples' order; samples without weight get none.
std::vector<float> sampleValues(const Octree& tree, const DensityEstimate& density,
                                const std::vector<PointSample>& samples);

// kTrimValue, or kTrimBelowSampleMedian under the values' median when that is lower (kTrimValue
// for no values).
float trimValueForSamples(std::vector<float> values);

}  // namespace PELK
