#pragma once
// Chart packing: scales every chart to texels, turns it into a coverage mask and places the
// masks without overlap into growing atlas pages, moving the charts' texture coordinates
// to their places.
#include <cstdint>

#include "atlas/Array.h"
#include "atlas/Atlas.h"
#include "atlas/BitMask2D.h"
#include "atlas/ChartPlacement.h"
#include "atlas/Vector.h"

namespace atlas {
namespace internal {

class TaskScheduler;

// One chart to pack. Its texture coordinates live in ChartPacker::uvs from uvOffset on.
struct PackChart {
    int32_t atlasIndex;  // -1 until placed, then the page
    uint32_t material;
    const uint32_t* indices;  // 3 per face, into the chart's texture coordinates
    uint32_t indexCount;
    uint32_t uvOffset;
    uint32_t vertexCount;
    float parametricArea;
    float surfaceArea;
    bool allowRotate;
    // Smallest-area bounding rectangle in texture space.
    Vector2 majorAxis;
    Vector2 minorAxis;
    Vector2 minCorner;
    Vector2 maxCorner;
};

// Smallest-area rectangle around `points` with one side along an edge of the convex hull
// of `boundary`; axis-aligned around the finite points when there is no usable hull edge.
void computeChartBox(const Vector2* boundary, uint32_t boundaryCount, const Vector2* points, uint32_t pointCount,
                     Vector2& majorAxis, Vector2& minorAxis, Vector2& minCorner, Vector2& maxCorner);

class ChartPacker {
public:
    ChartPacker() = default;
    ~ChartPacker();
    ChartPacker(const ChartPacker&) = delete;
    ChartPacker& operator=(const ChartPacker&) = delete;

    Array<PackChart> charts;
    // Every chart's texture coordinates: the parameterisation in, atlas texels out.
    Array<Vector2> uvs;

    // Results.
    float texelsPerUnit = 0.0f;
    uint32_t width = 0;
    uint32_t height = 0;
    Array<float> utilization;  // per page

    uint32_t pageCount() const { return m_pages.size(); }
    const BitMask2D& pageMask(uint32_t page) const { return m_pages[page]->mask; }
    // With makeImage: per texel 0 (free) or chart | 0x80000000 (covered), | 0xC0000000 (bilinear
    // margin only), | 0xA0000000 (padding only); as large as the page mask.
    const uint32_t* pageImage(uint32_t page) const { return m_pages[page]->image; }

private:
    struct Page {
        BitMask2D mask;
        uint32_t usedWidth = 0;
        uint32_t usedHeight = 0;
        uint32_t startX = 0;
        uint32_t startY = 0;
        uint32_t* image = nullptr;
        PageBands bands;
        ~Page();
    };
    friend bool packChartsCore(ChartPacker&, TaskScheduler*, const PackOptions&, ProgressFunc, void*);
    Page* addPage(uint32_t resolution, bool makeImage);
    static void resizePage(Page& page, uint32_t width, uint32_t height, bool makeImage);

    Array<Page*> m_pages;
};

// Packs the charts; false when the progress callback cancels or a chart mask or page would
// exceed the packer's size limit (printed).
bool packChartsCore(ChartPacker& packer, TaskScheduler* scheduler, const PackOptions& options,
                    ProgressFunc progressFunc, void* progressUserData);

}  // namespace internal
}  // namespace atlas
