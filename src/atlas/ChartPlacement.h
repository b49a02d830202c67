#pragma once
// Where a chart's mask goes on an atlas page: the exhaustive search by rows and the random
// search, and the run statistics of a page that let the exhaustive search skip positions
// that cannot fit.
#include <cstdint>

#include "atlas/Array.h"
#include "atlas/BitMask2D.h"

namespace atlas {
namespace internal {

class TaskScheduler;

// W x H + max(W, H)^2 of the page size a placement leaves.
uint64_t placementMetric(uint64_t width, uint64_t height);

// Per row of a bit image: the longest run of clear bits before the row's last set bit, and
// where the clear tail after that bit starts. The longest clear run within a used width W
// is then max(interior, W - tail); rows beyond the arrays are clear.
class RowRuns {
public:
    void resize(uint32_t rows);
    // Recomputes rows [y0, y1) of the image.
    void update(const BitMask2D& image, uint32_t y0, uint32_t y1);
    uint32_t clearRun(uint64_t y, uint32_t usedWidth) const
    {
        if (y >= m_interior.size())
            return usedWidth;
        const uint32_t row = static_cast<uint32_t>(y);
        const uint32_t tail = m_tail[row] < usedWidth ? m_tail[row] : usedWidth;
        return m_interior[row] > usedWidth - tail ? m_interior[row] : usedWidth - tail;
    }
    // Where a clear run of `length` bits can start at the earliest, from x on: at the clear
    // tail when no earlier run is that long.
    uint64_t skipShortRuns(uint64_t y, uint64_t x, uint32_t length) const
    {
        if (y >= m_interior.size())
            return x;
        const uint32_t row = static_cast<uint32_t>(y);
        return m_interior[row] < length && x < m_tail[row] ? m_tail[row] : x;
    }

private:
    Array<uint32_t> m_interior;
    Array<uint32_t> m_tail;
};

// A page as the exhaustive search reads it: its rows and, for level l = 1 .. 5, the union
// of 2^l consecutive rows (bit (x, y) set when a page row y .. y + 2^l - 1 has x set), each
// with its row runs. A mask whose 2^l consecutive rows share a run of set bits fits only
// where the matching union row is clear over that run.
class PageBands {
public:
    static constexpr uint32_t kLevels = 6;

    void build(const BitMask2D& page);
    // Page rows [y0, y1) changed.
    void update(const BitMask2D& page, uint32_t y0, uint32_t y1);
    const BitMask2D& band(const BitMask2D& page, uint32_t level) const { return level == 0 ? page : m_bands[level]; }
    const RowRuns& runs(uint32_t level) const { return m_runs[level]; }

private:
    void updateBand(const BitMask2D& page, uint32_t level, uint32_t y0, uint32_t y1);

    BitMask2D m_bands[kLevels];  // level 0 is the page itself
    RowRuns m_runs[kLevels];
};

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
    uint32_t step = 1;           // 4 with alignToBlocks
    uint32_t maxResolution = 0;  // 0: the page grows
    // The page's bands, kept up to date by the caller; made from the page when not given.
    const PageBands* bands = nullptr;
};

// Exhaustive search by rows. The result is the best position in row order whatever the
// thread timing: rows are handed to the scheduler's workers from a shared counter and
// merged in order up to the first row that kept the page size.
bool findChartPlacement(TaskScheduler* scheduler, const PlacementQuery& query, Placement& placement);
// 4096 random positions.
bool findChartPlacementRandom(KissRandom& random, const PlacementQuery& query, bool alignToBlocks,
                              Placement& placement);

}  // namespace internal
}  // namespace atlas
