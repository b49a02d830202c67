#pragma once
// Coverage masks of one chart in its own texel frame: the texels its faces cover
// (conservatively), grown by the bilinear margin and the padding band, and the 90-degree
// rotated twin of the mask that is placed.
#include <cstdint>

#include "atlas/BitMask2D.h"
#include "atlas/Vector.h"

namespace atlas {
namespace internal {

struct ChartMaskOptions {
    bool bilinearMargin = false;
    uint32_t padding = 0;
    bool allowRotate = false;
};

// Reused from chart to chart so the largest chart, packed first, sizes the storage.
struct ChartMasks {
    BitMask2D chart;
    BitMask2D bilinear;  // chart plus bilinear margin; empty without bilinearMargin
    BitMask2D padding;   // dilated padding times; empty without padding
    BitMask2D rotated;   // bit (y, x) of every bit (x, y) of the placed mask
    const BitMask2D* placed = nullptr;
};

// Builds the masks of a chart whose texture coordinates are in texels of its own frame;
// the masks are width x height texels.
void buildChartMasks(const Vector2* uvs, const uint32_t* indices, uint32_t indexCount, uint32_t width,
                     uint32_t height, const ChartMaskOptions& options, ChartMasks& masks);

// Sets every texel of `mask` that the triangle overlaps with positive area.
void rasterizeTriangle(BitMask2D& mask, Vector2 v0, Vector2 v1, Vector2 v2);

// `dst` becomes `src` mirrored over the diagonal.
void transposeMask(const BitMask2D& src, BitMask2D& dst);

}  // namespace internal
}  // namespace atlas
