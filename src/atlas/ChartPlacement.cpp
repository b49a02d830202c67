#include "atlas/ChartPlacement.h"

#include <algorithm>
#include <atomic>

#include "atlas/TaskScheduler.h"

namespace atlas {
namespace internal {

namespace {

constexpr uint32_t kRandomTrials = 4096;
// Searches over fewer candidate positions run on the calling thread.
constexpr uint64_t kParallelSearchPositions = 1u << 16;
// Rows the calling thread scans before the workers join in.
constexpr uint32_t kSerialRows = 48;
// Rows a worker takes from the shared counter at a time.
constexpr uint32_t kRowChunk = 16;

uint32_t clampToU32(uint64_t value)
{
    return value > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(value);
}

// First set bit of a row at or after x and before `limit`, or `limit` when none.
uint64_t nextSetBitInRow(const uint64_t* words, uint32_t rowWords, uint64_t limit, uint64_t x)
{
    if (x >= limit)
        return limit;
    uint64_t k = x >> 6;
    uint64_t set = words[k] & (~uint64_t(0) << (x & 63));
    while (!set) {
        if (++k >= rowWords || k * 64 >= limit)
            return limit;
        set = words[k];
    }
    return std::min<uint64_t>(limit, k * 64 + static_cast<uint64_t>(__builtin_ctzll(set)));
}

// First clear bit of a row at or after x; bits beyond the row are clear.
uint64_t nextClearBitInRow(const uint64_t* words, uint32_t rowWords, uint64_t x)
{
    uint64_t k = x >> 6;
    if (k >= rowWords)
        return x;
    uint64_t clear = ~words[k] & (~uint64_t(0) << (x & 63));
    while (!clear) {
        if (++k >= rowWords)
            return k * 64;
        clear = ~words[k];
    }
    return k * 64 + static_cast<uint64_t>(__builtin_ctzll(clear));
}

// First clear bit of image row y at or after x; the image is clear beyond its size.
uint64_t nextClearBit(const BitMask2D& image, uint64_t y, uint64_t x)
{
    if (y >= image.height() || x >= image.width())
        return x;
    return nextClearBitInRow(image.row(static_cast<uint32_t>(y)), image.rowWords(), x);
}

// Start of the first run of at least `length` clear bits at or after x in image row y.
uint64_t nextClearRun(const BitMask2D& image, uint64_t y, uint64_t x, uint32_t length)
{
    if (y >= image.height())
        return x;
    const uint64_t* words = image.row(static_cast<uint32_t>(y));
    for (;;) {
        const uint64_t start = nextClearBitInRow(words, image.rowWords(), x);
        if (start >= image.width())
            return start;
        // Only the first `length` bits of the run matter.
        const uint64_t limit = std::min<uint64_t>(image.width(), start + length);
        const uint64_t end = nextSetBitInRow(words, image.rowWords(), limit, start);
        if (end >= limit)
            return start;
        x = end;
    }
}

// Longest run of set bits of a row and where it starts.
uint32_t longestSetRun(const BitMask2D& mask, uint32_t y, uint32_t* runStart)
{
    const uint64_t* words = mask.row(y);
    uint64_t x = 0, longest = 0;
    for (;;) {
        const uint64_t start = nextSetBitInRow(words, mask.rowWords(), mask.width(), x);
        if (start >= mask.width())
            break;
        const uint64_t end = std::min<uint64_t>(mask.width(), nextClearBitInRow(words, mask.rowWords(), start));
        if (end - start > longest) {
            longest = end - start;
            *runStart = static_cast<uint32_t>(start);
        }
        x = end;
    }
    return static_cast<uint32_t>(longest);
}

void orRows(const BitMask2D& source, uint32_t a, uint32_t b, BitMask2D& target, uint32_t y)
{
    const uint64_t* ra = source.row(a);
    uint64_t* out = target.row(y);
    if (b >= source.height()) {
        std::copy(ra, ra + source.rowWords(), out);
        return;
    }
    const uint64_t* rb = source.row(b);
    for (uint32_t k = 0; k < source.rowWords(); k++)
        out[k] = ra[k] | rb[k];
}

template <typename T>
void lowerTo(std::atomic<T>& target, T value)
{
    T current = target.load();
    while (value < current && !target.compare_exchange_weak(current, value)) {
    }
}

// Set bits of a mask that every fitting position must find clear: a few leftmost and
// rightmost bits of rows spread over the mask. Where one of them lands on a set page bit,
// the next candidate is the next clear page bit.
struct BitAnchors {
    static constexpr uint32_t kMax = 10;
    uint32_t dx[kMax];
    uint32_t dy[kMax];
    uint32_t count = 0;

    void build(const BitMask2D& mask)
    {
        count = 0;
        uint32_t first = UINT32_MAX, last = 0;
        for (uint32_t y = 0; y < mask.height(); y++) {
            if (rowSpan(mask, y, nullptr, nullptr)) {
                first = std::min(first, y);
                last = y;
            }
        }
        if (first == UINT32_MAX)
            return;
        const uint32_t rows[5] = {first, last, first + (last - first) / 2, first + (last - first) / 4,
                                  first + 3 * (last - first) / 4};
        for (uint32_t row : rows) {
            uint32_t y = row, left = 0, right = 0;
            while (y <= last && !rowSpan(mask, y, &left, &right))
                y++;
            if (y > last)
                continue;
            add(left, y);
            add(right, y);
        }
    }

private:
    static bool rowSpan(const BitMask2D& mask, uint32_t y, uint32_t* left, uint32_t* right)
    {
        const uint64_t* words = mask.row(y);
        bool any = false;
        for (uint32_t k = 0; k < mask.rowWords(); k++) {
            if (!words[k])
                continue;
            if (!any && left)
                *left = k * 64 + static_cast<uint32_t>(__builtin_ctzll(words[k]));
            if (right)
                *right = k * 64 + 63 - static_cast<uint32_t>(__builtin_clzll(words[k]));
            any = true;
        }
        return any;
    }

    void add(uint32_t x, uint32_t y)
    {
        for (uint32_t i = 0; i < count; i++) {
            if (dx[i] == x && dy[i] == y)
                return;
        }
        if (count < kMax) {
            dx[count] = x;
            dy[count] = y;
            count++;
        }
    }
};

// Runs of set bits that a mask's 2^level consecutive rows share: a fitting position needs
// the page's union of those rows clear over the run. From the highest level down, the
// widest such run of each of a few bands of rows. A page row whose union
// has no clear run that long inside the used width cannot hold the mask inside that width;
// along a row, a candidate whose run lands on a set bit moves on to the next clear run
// long enough.
struct RunAnchors {
    static constexpr uint32_t kRowBands = 4;
    static constexpr uint32_t kLevelBands = 1;
    static constexpr uint32_t kMax = kRowBands + kLevelBands * (PageBands::kLevels - 1);
    uint32_t level[kMax];
    uint32_t dx[kMax];
    uint32_t dy[kMax];
    uint32_t length[kMax];
    uint32_t count = 0;

    void build(const BitMask2D& mask)
    {
        count = 0;
        // shared[l] row y: the bits set in mask rows y .. y + 2^l - 1.
        BitMask2D shared[PageBands::kLevels];
        for (uint32_t l = 1; l < PageBands::kLevels; l++) {
            const BitMask2D& previous = l == 1 ? mask : shared[l - 1];
            const uint32_t span = 1u << l, half = span / 2;
            if (mask.height() < span)
                break;
            shared[l].resize(mask.width(), mask.height() - span + 1, true);
            for (uint32_t y = 0; y < shared[l].height(); y++) {
                const uint64_t* a = previous.row(y);
                const uint64_t* b = previous.row(y + half);
                uint64_t* out = shared[l].row(y);
                for (uint32_t k = 0; k < mask.rowWords(); k++)
                    out[k] = a[k] & b[k];
            }
        }
        for (uint32_t l = PageBands::kLevels - 1; l >= 1; l--)
            addBands(shared[l], l, kLevelBands);
        addBands(mask, 0, kRowBands);
    }

private:
    // The widest run of each of `bandCount` bands of rows of `rows`.
    void addBands(const BitMask2D& rows, uint32_t l, uint32_t bandCount)
    {
        const uint32_t bands = std::min(bandCount, rows.height());
        for (uint32_t b = 0; b < bands; b++) {
            const uint32_t y0 = static_cast<uint32_t>(static_cast<uint64_t>(b) * rows.height() / bands);
            const uint32_t y1 = static_cast<uint32_t>(static_cast<uint64_t>(b + 1) * rows.height() / bands);
            uint32_t bestRun = 0, bestX = 0, bestY = 0;
            for (uint32_t y = y0; y < y1; y++) {
                uint32_t start = 0;
                const uint32_t run = longestSetRun(rows, y, &start);
                if (run > bestRun) {
                    bestRun = run;
                    bestX = start;
                    bestY = y;
                }
            }
            if (bestRun > 0)
                add(l, bestX, bestY, bestRun);
        }
    }

    void add(uint32_t l, uint32_t x, uint32_t y, uint32_t run)
    {
        level[count] = l;
        dx[count] = x;
        dy[count] = y;
        length[count] = run;
        count++;
    }
};

struct RowResult {
    bool found;
    bool grows;
    bool rotated;
    uint64_t metric;
    uint32_t x;
    uint32_t y;
    uint32_t width;
    uint32_t height;
};

struct RowSearch {
    const PlacementQuery* query;
    const PageBands* bands;
    uint32_t rowCount;
    RowResult* results;
    BitAnchors bitAnchors[2];
    RunAnchors runAnchors[2];
    // The run anchor that last ruled a row out, asked first (only an order; any value works).
    mutable std::atomic<uint32_t> rejectingAnchor[2] = {{0}, {0}};
    // Shared counters, each on its own cache line: workers take rows in small chunks.
    alignas(64) std::atomic<uint32_t> nextRow{0};
    // First row that holds a size-keeping position: later rows cannot change the result.
    alignas(64) std::atomic<uint32_t> stopRow{UINT32_MAX};
};

// The first position at or after x, up to lastX, where the mask fits on the page, or
// UINT64_MAX. Positions are skipped only where they provably cannot fit; `stop` is asked
// before every candidate, with its metric.
template <typename Stop>
uint64_t firstFit(const RowSearch& search, int o, uint64_t x, uint64_t lastX, uint64_t y, Stop stop)
{
    const PlacementQuery& q = *search.query;
    const BitMask2D& page = *q.page;
    const BitMask2D& mask = o == 0 ? *q.mask : *q.rotated;
    const PageBands& bands = *search.bands;
    const BitAnchors& bits = search.bitAnchors[o];
    const RunAnchors& runs = search.runAnchors[o];
    const uint64_t step = q.step;
    uint32_t blocking = 0;  // the run anchor that stopped the last candidate is tried first
    while (x <= lastX) {
        if (stop(x))
            return UINT64_MAX;
        uint64_t next = x;
        for (uint32_t i = 0; i < runs.count && next == x; i++) {
            const uint32_t k = (blocking + i) % runs.count;
            const uint32_t level = runs.level[k];
            const uint64_t from = bands.runs(level).skipShortRuns(y + runs.dy[k], x + runs.dx[k], runs.length[k]);
            next = nextClearRun(bands.band(page, level), y + runs.dy[k], from, runs.length[k]) - runs.dx[k];
            if (next != x)
                blocking = k;
        }
        for (uint32_t k = 0; k < bits.count && next == x; k++)
            next = nextClearBit(page, y + bits.dy[k], x + bits.dx[k]) - bits.dx[k];
        uint32_t overlapX = 0, overlapY = 0;
        if (next == x &&
            page.findOverlap(mask, static_cast<uint32_t>(x), static_cast<uint32_t>(y), &overlapX, &overlapY)) {
            // The mask bit that overlapped keeps overlapping until it passes the page's run
            // of set bits.
            next = nextClearBit(page, overlapY, overlapX) - (overlapX - x);
        }
        if (next == x)
            return x;
        x = step == 1 ? next : (next + step - 1) / step * step;
    }
    return UINT64_MAX;
}

// The first x the row's run statistics allow: where a run anchor finds no clear run long
// enough before its union row's clear tail, it must lie in that tail. Stops once past
// `limit`; the anchor that passed it last time is asked first.
uint64_t earliestFit(const RowSearch& search, int o, uint64_t y, uint64_t x, uint64_t limit)
{
    const RunAnchors& runs = search.runAnchors[o];
    const uint32_t first = search.rejectingAnchor[o].load(std::memory_order_relaxed);
    for (uint32_t i = 0; i < runs.count; i++) {
        const uint32_t k = (first + i) % runs.count;
        const uint64_t start =
            search.bands->runs(runs.level[k]).skipShortRuns(y + runs.dy[k], x + runs.dx[k], runs.length[k]);
        x = std::max(x, start - runs.dx[k]);
        if (x > limit) {
            if (k != first)
                search.rejectingAnchor[o].store(k, std::memory_order_relaxed);
            return x;
        }
    }
    return x;
}

// A row's result is its best position in scan order (x ascending, the mask before its
// rotated twin): the smallest metric, then the smallest max(x, y), then the first met.
// Along a row the metric, max(x, y) and x never fall, so for each orientation the first
// position that fits is its best, and the row's result is the better of the two.
//
// The search runs in two phases. The first looks only for size-keeping positions (inside
// the used size): the first row that holds one gives the result, since nothing beats the
// size-keeping metric and earlier rows hold none. Only when no row holds one does the
// second phase find each row's first position, which then passes the used width (in rows
// the first phase covered) or height.
void scanRowInside(RowSearch& search, uint32_t r)
{
    const PlacementQuery& q = *search.query;
    const uint64_t step = q.step;
    const uint64_t usedW = q.usedWidth, usedH = q.usedHeight;
    const uint64_t y = q.startY + static_cast<uint64_t>(r) * step;
    const uint64_t firstX = r == 0 ? q.startX : 0;
    RowResult& best = search.results[r];
    for (int o = 0; o < (q.rotated ? 2 : 1); o++) {
        const BitMask2D& mask = o == 0 ? *q.mask : *q.rotated;
        const uint64_t w = mask.width(), h = mask.height();
        if (w > usedW || y + h > usedH)
            continue;
        const uint64_t start = (earliestFit(search, o, y, firstX, usedW - w) + step - 1) / step * step;
        if (start + w > usedW)
            continue;
        const uint64_t x = firstFit(search, o, start, usedW - w, y, [&](uint64_t candidate) {
            if (search.stopRow.load(std::memory_order_relaxed) < r)
                return true;
            // Not before the row's best so far in (max(x, y), x): nor is any later one.
            if (best.found) {
                const uint64_t reach = std::max(candidate, y), bestReach = std::max<uint64_t>(best.x, best.y);
                return reach > bestReach || (reach == bestReach && candidate >= best.x);
            }
            return false;
        });
        if (x == UINT64_MAX)
            continue;
        best.found = true;
        best.grows = false;
        best.metric = placementMetric(usedW, usedH);
        best.x = static_cast<uint32_t>(x);
        best.y = static_cast<uint32_t>(y);
        best.width = static_cast<uint32_t>(w);
        best.height = static_cast<uint32_t>(h);
        best.rotated = o == 1;
    }
    if (best.found)
        lowerTo(search.stopRow, r);
}

// The second phase, on the calling thread: rows in order, each candidate pruned as soon as
// it cannot come before the best so far in (metric, max(x, y)); an equal pair in a later
// row loses to the earlier one, so the order of the rows alone settles ties.
bool searchGrowing(RowSearch& search, RowResult& best)
{
    const PlacementQuery& q = *search.query;
    const uint64_t step = q.step;
    const uint64_t usedW = q.usedWidth, usedH = q.usedHeight;
    const int orientations = q.rotated ? 2 : 1;
    best.found = false;
    for (uint32_t r = 0; r < search.rowCount; r++) {
        const uint64_t y = q.startY + static_cast<uint64_t>(r) * step;
        uint64_t rowMinimum = UINT64_MAX;
        for (int o = 0; o < orientations; o++) {
            const BitMask2D& mask = o == 0 ? *q.mask : *q.rotated;
            rowMinimum = std::min(rowMinimum, placementMetric(std::max<uint64_t>(usedW, mask.width()),
                                                              std::max<uint64_t>(usedH, y + mask.height())));
        }
        // The metric never falls with y, so no later row can do better either.
        if (best.found && rowMinimum > best.metric)
            break;
        for (int o = 0; o < orientations; o++) {
            const BitMask2D& mask = o == 0 ? *q.mask : *q.rotated;
            const uint64_t w = mask.width(), h = mask.height();
            uint64_t lastX = usedW + step;
            if (q.maxResolution > 0) {
                if (y + h > q.maxResolution || w > q.maxResolution)
                    continue;
                lastX = std::min<uint64_t>(lastX, q.maxResolution - w);
            }
            uint64_t x = r == 0 ? q.startX : 0;
            // The first phase found nothing inside the used width in this row.
            if (w <= usedW && y + h <= usedH)
                x = std::max(x, usedW - w + 1);
            x = (earliestFit(search, o, y, x, lastX) + step - 1) / step * step;
            x = firstFit(search, o, x, lastX, y, [&](uint64_t candidate) {
                if (!best.found)
                    return false;
                const uint64_t metric = placementMetric(std::max(usedW, candidate + w), std::max(usedH, y + h));
                const uint64_t reach = std::max(candidate, y), bestReach = std::max<uint64_t>(best.x, best.y);
                if (metric != best.metric)
                    return metric > best.metric;
                if (reach != bestReach)
                    return reach > bestReach;
                return best.y != y || candidate >= best.x;
            });
            if (x == UINT64_MAX)
                continue;
            best.found = true;
            best.grows = true;
            best.metric = placementMetric(std::max(usedW, x + w), std::max(usedH, y + h));
            best.x = static_cast<uint32_t>(x);
            best.y = static_cast<uint32_t>(y);
            best.width = static_cast<uint32_t>(w);
            best.height = static_cast<uint32_t>(h);
            best.rotated = o == 1;
        }
    }
    return best.found;
}

// Scans the first-phase rows [first, end); false when every later row can be left out.
bool scanRows(RowSearch& search, uint32_t first, uint32_t end)
{
    for (uint32_t r = first; r < end; r++) {
        if (r > search.stopRow.load())
            return false;
        scanRowInside(search, r);
    }
    return true;
}

void searchRows(void* userData)
{
    RowSearch& search = *static_cast<RowSearch*>(userData);
    for (;;) {
        const uint32_t first = search.nextRow.fetch_add(kRowChunk);
        if (first >= search.rowCount || first > search.stopRow.load())
            return;
        if (!scanRows(search, first, std::min(search.rowCount, first + kRowChunk)))
            return;
    }
}

// The first rows on the calling thread, which settles most searches; the rest, if any, on
// every worker too.
void runRows(TaskScheduler* scheduler, RowSearch& search, uint64_t positions)
{
    const uint32_t serialRows = std::min(search.rowCount, kSerialRows);
    if (!scanRows(search, 0, serialRows) || search.stopRow.load() != UINT32_MAX || serialRows == search.rowCount)
        return;
    search.nextRow.store(serialRows);
    const uint32_t workers = scheduler ? scheduler->workerCount() : 0;
    if (workers == 0 || positions < kParallelSearchPositions) {
        searchRows(&search);
        return;
    }
    const uint32_t tasks = std::min((search.rowCount - serialRows) / kRowChunk + 1, workers + 1);
    uint32_t group = scheduler->acquireGroup(tasks);
    for (uint32_t i = 0; i < tasks; i++)
        scheduler->queueTask(group, {searchRows, &search});
    scheduler->waitForGroup(group);
}

}  // namespace

uint64_t placementMetric(uint64_t width, uint64_t height)
{
    const uint64_t extent = std::max(width, height);
    return width * height + extent * extent;
}

void RowRuns::resize(uint32_t rows)
{
    const uint32_t old = m_interior.size();
    m_interior.resize(rows);
    m_tail.resize(rows);
    for (uint32_t y = old; y < rows; y++)
        m_interior[y] = m_tail[y] = 0;
}

void RowRuns::update(const BitMask2D& image, uint32_t y0, uint32_t y1)
{
    y1 = std::min(y1, std::min(image.height(), m_interior.size()));
    for (uint32_t y = y0; y < y1; y++) {
        const uint64_t* words = image.row(y);
        uint64_t x = 0, longest = 0, tail = 0;
        for (;;) {
            const uint64_t start = nextSetBitInRow(words, image.rowWords(), image.width(), x);
            if (start >= image.width())
                break;
            longest = std::max(longest, start - x);
            tail = std::min<uint64_t>(image.width(), nextClearBitInRow(words, image.rowWords(), start));
            x = tail;
        }
        m_interior[y] = static_cast<uint32_t>(longest);
        m_tail[y] = static_cast<uint32_t>(tail);
    }
}

void PageBands::build(const BitMask2D& page)
{
    for (uint32_t l = 0; l < kLevels; l++) {
        if (l > 0)
            m_bands[l].resize(page.width(), page.height(), true);
        m_runs[l].resize(0);
        m_runs[l].resize(page.height());
        updateBand(page, l, 0, page.height());
    }
}

void PageBands::update(const BitMask2D& page, uint32_t y0, uint32_t y1)
{
    for (uint32_t l = 0; l < kLevels; l++) {
        // Union row y covers page rows y .. y + 2^l - 1.
        const uint32_t reach = (1u << l) - 1;
        updateBand(page, l, y0 > reach ? y0 - reach : 0, y1);
    }
}

void PageBands::updateBand(const BitMask2D& page, uint32_t level, uint32_t y0, uint32_t y1)
{
    y1 = std::min(y1, page.height());
    if (level > 0) {
        const BitMask2D& previous = band(page, level - 1);
        const uint32_t half = 1u << (level - 1);
        for (uint32_t y = y0; y < y1; y++)
            orRows(previous, y, y + half, m_bands[level], y);
    }
    m_runs[level].update(band(page, level), y0, y1);
}

uint32_t KissRandom::next()
{
    x = 69069u * x + 12345u;
    y ^= y << 13;
    y ^= y >> 17;
    y ^= y << 5;
    const uint64_t t = 698769069ull * z + c;
    z = static_cast<uint32_t>(t);
    c = static_cast<uint32_t>(t >> 32);
    return x + y + z;
}

bool findChartPlacement(TaskScheduler* scheduler, const PlacementQuery& query, Placement& placement)
{
    const int64_t step = query.step;
    int64_t lastY = static_cast<int64_t>(query.usedHeight) + step;
    if (query.maxResolution > 0) {
        int64_t height = query.mask->height();
        if (query.rotated)
            height = std::min<int64_t>(height, query.rotated->height());
        lastY = std::min<int64_t>(lastY, static_cast<int64_t>(query.maxResolution) - height);
    }
    if (lastY < static_cast<int64_t>(query.startY))
        return false;
    const uint64_t rows = static_cast<uint64_t>(lastY - query.startY) / static_cast<uint64_t>(step) + 1;
    RowSearch search;
    search.query = &query;
    search.rowCount = clampToU32(rows);
    Array<RowResult> results;
    results.resize(search.rowCount);
    search.results = results.data();
    search.bitAnchors[0].build(*query.mask);
    search.runAnchors[0].build(*query.mask);
    if (query.rotated) {
        search.bitAnchors[1].build(*query.rotated);
        search.runAnchors[1].build(*query.rotated);
    }
    PageBands localBands;
    if (!query.bands)
        localBands.build(*query.page);
    search.bands = query.bands ? query.bands : &localBands;
    const uint64_t positions = rows * ((query.usedWidth + step) / step + 1) * (query.rotated ? 2 : 1);
    runRows(scheduler, search, positions);
    RowResult grown;
    const RowResult* best = nullptr;
    if (search.stopRow.load() != UINT32_MAX)
        best = &results[search.stopRow.load()];
    else if (searchGrowing(search, grown))
        best = &grown;
    if (!best)
        return false;
    placement.x = best->x;
    placement.y = best->y;
    placement.width = best->width;
    placement.height = best->height;
    placement.rotated = best->rotated;
    return true;
}

bool findChartPlacementRandom(KissRandom& random, const PlacementQuery& query, bool alignToBlocks,
                              Placement& placement)
{
    const BitMask2D& mask = *query.mask;
    const int64_t w = mask.width(), h = mask.height();
    const uint64_t usedW = query.usedWidth, usedH = query.usedHeight;
    const int64_t maxResolution = query.maxResolution;
    bool found = false;
    uint64_t bestMetric = UINT64_MAX;
    for (uint32_t trial = 0; trial < kRandomTrials; trial++) {
        // The rotated twin is never tried here; the draw is kept so the sequence stays the same.
        if (query.rotated)
            random.next();
        int64_t xRange = static_cast<int64_t>(usedW) + 1, yRange = static_cast<int64_t>(usedH) + 1;
        if (maxResolution > 0) {
            xRange = std::min(xRange, maxResolution - w);
            yRange = std::min(yRange, maxResolution - h);
        }
        uint64_t x = xRange > 0 ? random.next() % static_cast<uint64_t>(xRange) : 0;
        uint64_t y = yRange > 0 ? random.next() % static_cast<uint64_t>(yRange) : 0;
        if (alignToBlocks) {
            x = (x + 3) & ~uint64_t(3);
            y = (y + 3) & ~uint64_t(3);
            if (maxResolution > 0 &&
                (static_cast<int64_t>(x) > maxResolution - w || static_cast<int64_t>(y) > maxResolution - h))
                continue;
        }
        const uint64_t extentW = std::max<uint64_t>(usedW, x + w), extentH = std::max<uint64_t>(usedH, y + h);
        const uint64_t metric = placementMetric(extentW, extentH);
        if (found && (metric > bestMetric ||
                      (metric == bestMetric && std::min(x, y) > std::min<uint64_t>(placement.x, placement.y))))
            continue;
        if (!query.page->canPlace(mask, static_cast<uint32_t>(x), static_cast<uint32_t>(y)))
            continue;
        found = true;
        bestMetric = metric;
        placement.x = static_cast<uint32_t>(x);
        placement.y = static_cast<uint32_t>(y);
        placement.width = static_cast<uint32_t>(w);
        placement.height = static_cast<uint32_t>(h);
        placement.rotated = false;
        if (extentW * extentH == usedW * usedH)
            break;
    }
    return found;
}

}  // namespace internal
}  // namespace atlas
