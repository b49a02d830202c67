#pragma once
// Chart packing: scales every chart to texels, turns it into a coverage mask and places the
// masks without overlap into growing atlas pages, moving the charts' texture coordinates
// to their places.
#include <cstdint>

#include "atlas/Array.h"
#include "atlas/Atlas.h"
#include "atlas/BitMask2D.h"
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

// KISS generator of the random placement search; every packing run starts from the same state.
struct KissRandom {
    uint32_t x = 123456789u;
    uint32_t y = 362436000u;
    uint32_t z = 521288629u;
    uint32_t c = 7654321u;
    uint32_t next();
};

struct Placement {
    uint32_t x = 0;
    uint32_t y = 0;
    uint32_t width = 0;  // of the placed (possibly rotated) mask
    uint32_t height = 0;
    bool rotated = false;
};

// What the placement searches read of a page.
struct PlacementQuery {
    const BitMask2D* page = nullptr;
    const BitMask2D* mask = nullptr;
    const BitMask2D* rotated = nullptr;  // null: no rotation
    uint32_t usedWidth = 0;
    uint32_t usedHeight = 0;
    uint32_t startX = 0;
    uint32_t startY = 0;
    uint32_t step = 1;            // 4 with alignToBlocks
    uint32_t maxResolution = 0;   // 0: the page grows
};

// Exhaustive search by rows. The result is the best position in row order whatever the
// thread timing: rows are handed to the scheduler's workers from a shared counter and
// merged in order up to the first row that kept the page size.
bool findChartPlacement(TaskScheduler* scheduler, const PlacementQuery& query, Placement& placement);
// 4096 random positions.
bool findChartPlacementRandom(KissRandom& random, const PlacementQuery& query, bool alignToBlocks,
                              Placement& placement);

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
        ~Page();
    };
    friend bool packChartsCore(ChartPacker&, TaskScheduler*, const PackOptions&, ProgressFunc, void*);
    Page* addPage(uint32_t resolution, bool makeImage);
    static void resizePage(Page& page, uint32_t width, uint32_t height, bool makeImage);

    Array<Page*> m_pages;
};

// Packs the charts; false only when the progress callback cancels.
bool packChartsCore(ChartPacker& packer, TaskScheduler* scheduler, const PackOptions& options,
                    ProgressFunc progressFunc, void* progressUserData);

}  // namespace internal
}  // namespace atlas
