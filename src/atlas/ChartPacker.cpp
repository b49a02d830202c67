/*
 * Packs scaled charts onto pages of texels and writes each chart's final atlas coordinates.
 * packChartsCore settles the density and page size and scales every chart into its own texel
 * frame, turned onto its stored box axes when rotation is allowed. It then places charts largest
 * first: for each chart it builds the masks, tries the pages in order with a full or random
 * search, grows or adds pages as needed, and stamps the chart into the page mask, band index and
 * optional image before moving the chart's coordinates into place. computeChartBox finds a
 * least-area bounding box over a chart's convex hull. The chart array, the shared coordinate array
 * and the pages all stay in the packer, which destroys the pages.
 */
#include "atlas/ChartPacker.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "atlas/ChartMasks.h"
#include "atlas/GeometryTests.h"
#include "atlas/Hooks.h"
#include "atlas/Progress.h"
#include "atlas/RadixSort.h"
#include "atlas/TaskScheduler.h"

namespace atlas {
namespace internal {

namespace {

// kHullEpsilon bounds the turn area below which a hull point counts as collinear and is dropped.
// kHullEdgeEpsilon is how close two hull vertices may be before their edge is skipped as a box
// direction.
constexpr float kHullEpsilon = 1e-5f;
constexpr float kHullEdgeEpsilon = 1e-4f;
// Pages up to this many used texels are searched exhaustively even without exhaustiveSearch.
constexpr uint64_t kRandomSearchMinArea = 4096;
// Exhaustive search splits the range of chart keys into buckets of this fraction of it: keys from
// 10 to 170 give buckets 10 wide.
constexpr float kBucketFactor = 0.0625f;
// A growing page's first mask; the estimate may be far larger, and the page grows on
// demand anyway (its bits beyond the used size are always clear).
constexpr uint64_t kInitialGrowingPage = 4096;
// Largest texel count a float extent is converted to; far beyond any allocatable mask.
constexpr double kMaxTexels = 2147483647.0;
// Largest chart mask or page the packer allocates. A bake at the task's largest sizes stays well
// inside; anything beyond fails the packing instead of the process.
constexpr uint64_t kMaxMaskSide = 32768;
constexpr uint64_t kMaxMaskTexels = uint64_t(16384) * 16384;

// Image texels hold the chart index ORed with one of these. The value is chosen by the first mask
// that covers the texel, in the order chart, bilinear, padding.
constexpr uint32_t kImageCovered = 0x80000000u;
constexpr uint32_t kImageBilinear = 0xC0000000u;
constexpr uint32_t kImagePadding = 0xA0000000u;

// Smallest power of two at least value: 1000 gives 1024, and 0 and 1 give 1.
uint64_t nextPowerOfTwo(uint64_t value)
{
    uint64_t p = 1;
    while (p < value)
        p <<= 1;
    return p;
}

// ceil of a non-negative extent as a texel count; non-finite or negative gives 0.
uint64_t ceilTexels(double value)
{
    // The negated test also catches NaN.
    if (!(value > 0.0))
        return 0;
    // The value is clamped before ceil, so 12.3 gives 13 and huge extents stop at kMaxTexels.
    return static_cast<uint64_t>(std::ceil(std::min(value, kMaxTexels)));
}

// Whether a mask of w x h texels may be allocated; prints why not.
bool maskSizeAllowed(const char* what, uint64_t w, uint64_t h)
{
    // The sides are checked first, so w * h is only formed once both are at most kMaxMaskSide, and
    // it cannot overflow.
    if (w <= kMaxMaskSide && h <= kMaxMaskSide && w * h <= kMaxMaskTexels)
        return true;
    printMessage("PackCharts: %s of %llux%llu texels refused, limit %llu a side and %llu texels.\n", what,
          static_cast<unsigned long long>(w), static_cast<unsigned long long>(h),
          static_cast<unsigned long long>(kMaxMaskSide), static_cast<unsigned long long>(kMaxMaskTexels));
    return false;
}

uint32_t clampToU32(uint64_t value)
{
    return value > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(value);
}

float triangleArea(const Vector2& a, const Vector2& b, const Vector2& c)
{
    // Positive when a, b, c turn counter-clockwise.
    return ((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y)) * 0.5f;
}

// Monotone chain over the points ordered by x (stable): the upper chain keeps clockwise
// turns, the lower counter-clockwise ones; the hull runs along the upper chain from left to
// right and back along the lower one.
void convexHull(const Array<Vector2>& points, Array<Vector2>& hull)
{
    hull.clear();
    const uint32_t count = points.size();
    if (count == 0)
        return;
    Array<float> xs;
    xs.resize(count);
    for (uint32_t i = 0; i < count; i++)
        xs[i] = points[i].x;
    RadixSort sorter;
    // order lists point indices by ascending x, so first and last are the leftmost and rightmost
    // points.
    const uint32_t* order = sorter.sort(xs.data(), count);
    const Vector2& first = points[order[0]];
    const Vector2& last = points[order[count - 1]];
    const float low = std::min(first.y, last.y);
    const float high = std::max(first.y, last.y);
    Array<Vector2> upper, lower;
    for (uint32_t i = 0; i < count; i++) {
        const Vector2& p = points[order[i]];
        // Points below both end points can't be on the upper chain, nor points above both on the
        // lower. Turns within kHullEpsilon of straight are popped too, so collinear points drop
        // out.
        if (p.y >= low) {
            while (upper.size() >= 2 && triangleArea(upper[upper.size() - 2], upper.back(), p) >= -kHullEpsilon)
                upper.pop_back();
            upper.push_back(p);
        }
        if (p.y <= high) {
            while (lower.size() >= 2 && triangleArea(lower[lower.size() - 2], lower.back(), p) <= kHullEpsilon)
                lower.pop_back();
            lower.push_back(p);
        }
    }
    // Both chains start and end at the same two points, so the lower chain is added backwards
    // without them: lower points L0 .. L3 add L2 then L1.
    hull.append(upper.data(), upper.size());
    for (uint32_t i = lower.size() - 1; i > 1; i--)
        hull.push_back(lower[i - 1]);
}

void finiteBounds(const Array<Vector2>& points, Vector2& minCorner, Vector2& maxCorner)
{
    minCorner = Vector2(FLT_MAX, FLT_MAX);
    maxCorner = Vector2(-FLT_MAX, -FLT_MAX);
    for (const Vector2& p : points) {
        minCorner = Vector2(std::min(minCorner.x, p.x), std::min(minCorner.y, p.y));
        maxCorner = Vector2(std::max(maxCorner.x, p.x), std::max(maxCorner.y, p.y));
    }
    // No points gives a zero box rather than the inverted one left by the loop.
    if (points.isEmpty())
        minCorner = maxCorner = Vector2();
}

}  // namespace

void computeChartBox(const Vector2* boundary, uint32_t boundaryCount, const Vector2* points, uint32_t pointCount,
                     Vector2& majorAxis, Vector2& minorAxis, Vector2& minCorner, Vector2& maxCorner)
{
    // Non-finite coordinates take no part: they would poison every projection.
    Array<Vector2> hullInput, finitePoints;
    for (uint32_t i = 0; i < boundaryCount; i++) {
        if (isFinite(boundary[i]))
            hullInput.push_back(boundary[i]);
    }
    for (uint32_t i = 0; i < pointCount; i++) {
        if (isFinite(points[i]))
            finitePoints.push_back(points[i]);
    }
    Array<Vector2> hull;
    convexHull(hullInput, hull);
    float bestArea = FLT_MAX;
    bool found = false;
    const uint32_t n = hull.size();
    // Each hull edge is tried as the major axis, with every finite point projected on it and on
    // its perpendicular. The box of least area wins, and among equal areas the first one found.
    for (uint32_t i = 0; i < n; i++) {
        // Edge i runs from the previous hull vertex, wrapping from the last to the first.
        const Vector2& from = hull[i == 0 ? n - 1 : i - 1];
        const Vector2& to = hull[i];
        // Near-duplicate vertices are skipped, so no edge of near-zero length is normalised.
        if (equal(from, to, kHullEdgeEpsilon))
            continue;
        const Vector2 edge = to - from;
        const Vector2 a = edge * (1.0f / length(edge));
        const Vector2 b(-a.y, a.x);
        Vector2 lo(FLT_MAX, FLT_MAX), hi(-FLT_MAX, -FLT_MAX);
        for (const Vector2& p : finitePoints) {
            const float u = dot(p, a), v = dot(p, b);
            lo = Vector2(std::min(lo.x, u), std::min(lo.y, v));
            hi = Vector2(std::max(hi.x, u), std::max(hi.y, v));
        }
        const float area = (hi.x - lo.x) * (hi.y - lo.y);
        if (area < bestArea) {
            bestArea = area;
            found = true;
            majorAxis = a;
            minorAxis = b;
            minCorner = lo;
            maxCorner = hi;
        }
    }
    if (found && !(isFinite(majorAxis) && isFinite(minorAxis) && isFinite(minCorner))) {
        assertFailed("isFinite(m_majorAxis) && isFinite(m_minorAxis) && isFinite(m_minCorner)", __FILE__, __LINE__);
        found = false;
    }
    // With no usable hull edge (for example, fewer than two distinct finite boundary points) or a
    // non-finite result, the box is axis-aligned around the finite points.
    if (!found) {
        majorAxis = Vector2(1.0f, 0.0f);
        minorAxis = Vector2(0.0f, 1.0f);
        finiteBounds(finitePoints, minCorner, maxCorner);
    }
}

// ---- ChartPacker -------------------------------------------------------------------

ChartPacker::Page::~Page()
{
    // The page owns its image buffer.
    release(image);
}

ChartPacker::~ChartPacker()
{
    for (Page* page : m_pages)
        destroy(page);
}

ChartPacker::Page* ChartPacker::addPage(uint32_t resolution, bool makeImage)
{
    Page* page = create<Page>();
    // Pages start square; growing pages are resized later by packChartsCore.
    resizePage(*page, resolution, resolution, makeImage);
    m_pages.push_back(page);
    return page;
}

void ChartPacker::resizePage(Page& page, uint32_t width, uint32_t height, bool makeImage)
{
    if (makeImage) {
        const size_t words = static_cast<size_t>(width) * height;
        // At least one word is allocated, so even an empty page has a buffer. The new image starts
        // zeroed and receives the overlapping rows of the old one.
        uint32_t* image = static_cast<uint32_t*>(reallocate(nullptr, std::max<size_t>(words, 1) * sizeof(uint32_t)));
        std::fill(image, image + words, 0u);
        // page.mask still has the old size here, which gives the old row stride, so the copy must
        // come before the mask resize below.
        const uint32_t keepW = std::min(width, page.mask.width()), keepH = std::min(height, page.mask.height());
        for (uint32_t y = 0; y < keepH && page.image; y++) {
            std::copy(page.image + static_cast<size_t>(y) * page.mask.width(),
                      page.image + static_cast<size_t>(y) * page.mask.width() + keepW,
                      image + static_cast<size_t>(y) * width);
        }
        release(page.image);
        page.image = image;
    }
    page.mask.resize(width, height, false);
    // The band index is rebuilt from the resized mask.
    page.bands.build(page.mask);
}

namespace {

// Per chart, once scaled: its extents after the padding offset.
struct ScaledChart {
    float extentX;
    float extentY;
};

// Scales chart c into texels of its own frame (its texture coordinates in place).
ScaledChart scaleChart(ChartPacker& packer, uint32_t c, const PackOptions& options, float texelsPerUnit,
                       uint64_t maxResolution)
{
    PackChart& chart = packer.charts[c];
    Vector2* uv = packer.uvs.data() + chart.uvOffset;
    const uint32_t count = chart.vertexCount;
    const uint64_t padding = options.padding;
    float scale = 0.0f;
    // A zero parametric area keeps scale 0, so every coordinate collapses to the origin.
    if (chart.parametricArea != 0.0f) {
        // Texels per parametric unit: texelsPerUnit scaled by the linear (not the area)
        // ratio of the chart's surface to its flattening, so every chart gets the same
        // texel density.
        scale = std::sqrt(chart.surfaceArea / chart.parametricArea) * texelsPerUnit;
        if (!std::isfinite(scale)) {
            assertFailed("isFinite(scale)", __FILE__, __LINE__);
            scale = 0.0f;
        }
    }
    float ex = 0.0f, ey = 0.0f;
    for (uint32_t i = 0; i < count; i++) {
        Vector2 p;
        if (chart.allowRotate) {
            // The point is projected on the box axes and shifted by the stored min corner, so the
            // chart starts at the origin.
            p = Vector2(dot(uv[i], chart.majorAxis) - chart.minCorner.x, dot(uv[i], chart.minorAxis) - chart.minCorner.y);
        } else {
            p = uv[i];
        }
        uv[i] = p;
    }
    if (!chart.allowRotate && count > 0) {
        // Only finite coordinates set the minimum; non-finite ones stay non-finite and are zeroed
        // after scaling.
        Vector2 lo(FLT_MAX, FLT_MAX);
        for (uint32_t i = 0; i < count; i++) {
            if (isFinite(uv[i]))
                lo = Vector2(std::min(lo.x, uv[i].x), std::min(lo.y, uv[i].y));
        }
        for (uint32_t i = 0; i < count; i++)
            uv[i] = uv[i] - lo;
    }
    for (uint32_t i = 0; i < count; i++) {
        Vector2 p = uv[i] * scale;
        // A coordinate that cannot be placed collapses onto the chart's origin.
        if (!isFinite(p))
            p = Vector2();
        uv[i] = p;
        ex = std::max(ex, p.x);
        ey = std::max(ey, p.y);
    }
    uint64_t w = ceilTexels(ex), h = ceilTexels(ey);
    // Both extents must be positive, because they are divisors below.
    if (ex > 0.0f && ey > 0.0f) {
        if (options.alignToBlocks) {
            // Rounds w so that w + 2 * padding + 1 is a multiple of 4. For example, w = 10 with
            // padding 2 gives n = 5, and 10 + 5 + 3 = 18 is masked down to 16, so w = 11.
            const uint64_t n = 2 * padding + 1;
            w = ((w + n + 3) & ~uint64_t(3)) - n;
            h = ((h + n + 3) & ~uint64_t(3)) - n;
        }
        // Stretches each axis so its largest coordinate lands exactly on the whole texel count: an
        // extent of 12.3 becomes 13.
        const float sx = static_cast<float>(static_cast<double>(w) / ex);
        const float sy = static_cast<float>(static_cast<double>(h) / ey);
        for (uint32_t i = 0; i < count; i++)
            uv[i] = Vector2(uv[i].x * sx, uv[i].y * sy);
    }
    // A chart without extent on one axis keeps its other extent; it is limited like any
    // other so that it stays inside the atlas.
    uint64_t limit = options.chartSizeLimit;
    bool reportResize = false;
    // A fixed atlas size overrides chartSizeLimit when that is unset or larger, leaving room for
    // the padding on both sides.
    if (maxResolution > 0 && (options.chartSizeLimit == 0 || maxResolution < options.chartSizeLimit)) {
        limit = maxResolution > 2 * padding ? maxResolution - 2 * padding : 0;
        reportResize = true;
    }
    // One factor for both axes keeps the aspect ratio. Limit 101 with w = 200 and h = 50 gives
    // factor 0.5 and a 100 x 25 chart, with coordinates capped at 100.
    if (limit > 0 && (w > limit - 1 || h > limit - 1)) {
        const float cap = static_cast<float>(limit - 1);
        const float factor = static_cast<float>(static_cast<double>(limit - 1) / static_cast<double>(std::max(w, h)));
        for (uint32_t i = 0; i < count; i++)
            uv[i] = Vector2(std::min(uv[i].x * factor, cap), std::min(uv[i].y * factor, cap));
        if (reportResize)
            printVerbose("   Resizing chart %u from %gx%g to %ux%u to fit atlas\n", c, static_cast<double>(w),
                         static_cast<double>(h), static_cast<uint32_t>(static_cast<double>(w) * factor),
                         static_cast<uint32_t>(static_cast<double>(h) * factor));
    }
    // Shifts the chart by the padding band plus half a texel away from the mask's low edges.
    const float offset = static_cast<float>(padding) + 0.5f;
    ScaledChart scaled = {0.0f, 0.0f};
    for (uint32_t i = 0; i < count; i++) {
        uv[i] = Vector2(uv[i].x + offset, uv[i].y + offset);
        scaled.extentX = std::max(scaled.extentX, uv[i].x);
        scaled.extentY = std::max(scaled.extentY, uv[i].y);
    }
    return scaled;
}

// Texels of a rotated placement read the mask transposed. Texels covered by none of the masks are
// left as they are, so neighbouring charts' values survive, and texels past limitW or limitH are
// clipped.
void writeChartImage(uint32_t* image, uint32_t imageWidth, const ChartMasks& masks, const Placement& placement,
                     uint32_t limitW, uint32_t limitH, uint32_t chartIndex)
{
    const bool hasBilinear = masks.bilinear.width() > 0;
    const bool hasPadding = masks.padding.width() > 0;
    for (uint32_t j = 0; j < placement.height; j++) {
        const uint64_t py = static_cast<uint64_t>(placement.y) + j;
        if (py >= limitH)
            break;
        for (uint32_t i = 0; i < placement.width; i++) {
            const uint64_t px = static_cast<uint64_t>(placement.x) + i;
            if (px >= limitW)
                break;
            const uint32_t sx = placement.rotated ? j : i, sy = placement.rotated ? i : j;
            uint32_t value = 0;
            if (masks.chart.get(sx, sy))
                value = chartIndex | kImageCovered;
            else if (hasBilinear && masks.bilinear.get(sx, sy))
                value = chartIndex | kImageBilinear;
            else if (hasPadding && masks.padding.get(sx, sy))
                value = chartIndex | kImagePadding;
            if (value)
                image[py * imageWidth + px] = value;
        }
    }
}

}  // namespace

bool packChartsCore(ChartPacker& packer, TaskScheduler* scheduler, const PackOptions& options,
                    ProgressFunc progressFunc, void* progressUserData)
{
    const uint32_t chartCount = packer.charts.size();
    ProgressReporter progress(ProgressCategory::PackCharts, chartCount, progressFunc, progressUserData);
    printVerbose("Packing %u charts\n", chartCount);
    if (chartCount == 0)
        return true;
    const uint64_t padding = options.padding;
    // A non-finite density cannot scale anything: estimate instead.
    double texelsPerUnit = std::isfinite(options.texelsPerUnit) ? options.texelsPerUnit : 0.0;
    // A given atlas size gains a padding band on each side: 1024 with padding 2 gives 1028.
    uint64_t resolution = options.atlasResolution > 0 ? options.atlasResolution + 2 * padding : 0;
    // Pages have a fixed size only when both the atlas size and the density are given. Otherwise
    // maxResolution is 0 and pages grow.
    const uint64_t maxResolution = texelsPerUnit > 0.0 ? std::min<uint64_t>(resolution, UINT32_MAX) : 0;
    if (resolution == 0 || texelsPerUnit <= 0.0) {
        // With neither given, the size defaults to 1024 and the density is estimated from it.
        if (resolution == 0 && texelsPerUnit <= 0.0)
            resolution = 1024;
        double area = 0.0;
        for (const PackChart& chart : packer.charts) {
            if (std::isfinite(chart.surfaceArea))
                area += chart.surfaceArea;
        }
        if (resolution == 0) {
            // Density 10 over surface area 30 gives sqrt(100 * 30 / 0.75) = 63.2, so a 64-texel
            // side.
            const double side = std::sqrt(std::max(1.0, texelsPerUnit * texelsPerUnit * area / 0.75));
            resolution = std::max<uint64_t>(1, nextPowerOfTwo(static_cast<uint64_t>(std::min(side, kMaxTexels))));
        }
        if (texelsPerUnit <= 0.0) {
            const double r = static_cast<double>(resolution);
            // This is the inverse of the side estimate: size 1024 with area 0.75 gives 1024 texels
            // per unit.
            texelsPerUnit = std::sqrt(r * r / std::max(1.0, area / 0.75));
            printVerbose("   Estimating texelsPerUnit as %g\n", texelsPerUnit);
        }
    }
    packer.texelsPerUnit = static_cast<float>(texelsPerUnit);
    const float scaleTexelsPerUnit = static_cast<float>(texelsPerUnit);
    // A fixed page starts at its final size; a growing one starts at the estimated or given size,
    // capped at kInitialGrowingPage.
    const uint32_t pageResolution =
        clampToU32(maxResolution > 0 ? maxResolution : std::min(resolution, kInitialGrowingPage));
    if (!maskSizeAllowed("page", pageResolution, pageResolution))
        return false;

    // Scale every chart and sort by size.
    Array<ScaledChart> scaled;
    scaled.resize(chartCount);
    Array<float> keys;
    keys.resize(chartCount);
    float minKey = FLT_MAX, maxKey = -FLT_MAX;
    for (uint32_t c = 0; c < chartCount; c++) {
        scaled[c] = scaleChart(packer, c, options, scaleTexelsPerUnit, maxResolution);
        // The sort key is the sum of the scaled extents. Ranks are ascending, so the loop below
        // walks them from the end, largest chart first.
        keys[c] = scaled[c].extentX + scaled[c].extentY;
        minKey = std::min(minKey, keys[c]);
        maxKey = std::max(maxKey, keys[c]);
    }
    RadixSort sorter;
    const uint32_t* ranks = sorter.sort(keys.data(), chartCount);
    const float bucketWidth = (maxKey - minKey) * kBucketFactor;
    uint32_t bucket = 0;

    ChartMasks masks;
    ChartMaskOptions maskOptions;
    maskOptions.bilinearMargin = options.bilinearMargin;
    maskOptions.padding = options.padding;
    KissRandom random;
    // Block alignment searches positions 4 texels apart.
    const uint32_t step = options.alignToBlocks ? 4 : 1;
    for (uint32_t i = chartCount; i > 0; i--) {
        const uint32_t c = ranks[i - 1];
        PackChart& chart = packer.charts[c];
        Vector2* uv = packer.uvs.data() + chart.uvOffset;
        maskOptions.allowRotate = chart.allowRotate;
        // The low side already holds padding + 0.5 from scaleChart; adding padding makes room for
        // the band on the high side.
        const uint64_t wantW = ceilTexels(scaled[c].extentX) + padding;
        const uint64_t wantH = ceilTexels(scaled[c].extentY) + padding;
        if (!maskSizeAllowed("chart mask", wantW, wantH))
            return false;
        // maskSizeAllowed bounds both sides, so the narrowing keeps the value.
        const uint32_t maskW = static_cast<uint32_t>(wantW);
        const uint32_t maskH = static_cast<uint32_t>(wantH);
        buildChartMasks(uv, chart.indices, chart.indexCount, maskW, maskH, maskOptions, masks);
        // When the key falls to the next bucket threshold, every page's search start goes back to
        // the origin, so smaller charts look at earlier gaps again. With keys 10 to 170, the first
        // reset comes at 160.
        if (options.exhaustiveSearch && keys[c] > minKey &&
            keys[c] <= maxKey - bucketWidth * static_cast<float>(bucket + 1)) {
            for (ChartPacker::Page* page : packer.m_pages)
                page->startX = page->startY = 0;
            bucket++;
        }
        Placement placement;
        ChartPacker::Page* page = nullptr;
        uint32_t pageIndex = 0;
        // Pages are tried in order, and a new one is added when the last one has failed.
        for (;; pageIndex++) {
            if (pageIndex >= packer.m_pages.size())
                packer.addPage(pageResolution, options.makeImage);
            page = packer.m_pages[pageIndex];
            PlacementQuery query;
            query.page = &page->mask;
            query.mask = masks.placed;
            query.rotated = chart.allowRotate ? &masks.rotated : nullptr;
            query.usedWidth = page->usedWidth;
            query.usedHeight = page->usedHeight;
            query.startX = page->startX;
            query.startY = page->startY;
            query.step = step;
            query.maxResolution = static_cast<uint32_t>(maxResolution);
            query.bands = &page->bands;
            // Recorded before the search, because a failure on an empty page ends the loop.
            const bool pageEmpty = page->usedWidth == 0 && page->usedHeight == 0;
            bool found;
            // Full search runs when asked for, or while the page's used area is at most
            // kRandomSearchMinArea texels; otherwise random positions are tried first.
            if (options.exhaustiveSearch ||
                static_cast<uint64_t>(page->usedWidth) * page->usedHeight <= kRandomSearchMinArea) {
                found = findChartPlacement(scheduler, query, placement);
            } else {
                found = findChartPlacementRandom(random, query, options.alignToBlocks, placement);
                // A growing page has room for every chart: search until it is found.
                if (!found && maxResolution == 0)
                    found = findChartPlacement(scheduler, query, placement);
            }
            if (found)
                break;
            // Nothing fits an empty page: the chart overhangs it rather than making pages forever.
            if (maxResolution == 0 || pageEmpty) {
                // The fallback placement has the mask's own size. When this branch is not taken, a
                // fixed page that was not empty hands the chart on to the next page.
                placement = Placement();
                placement.width = masks.placed->width();
                placement.height = masks.placed->height();
                break;
            }
        }
        // If the placement reached past the used area, every page's start is reset; otherwise this
        // page's next search starts at this position.
        if (options.exhaustiveSearch) {
            if (static_cast<uint64_t>(placement.x) + placement.width > page->usedWidth ||
                static_cast<uint64_t>(placement.y) + placement.height > page->usedHeight) {
                for (ChartPacker::Page* p : packer.m_pages)
                    p->startX = p->startY = 0;
            } else {
                page->startX = placement.x;
                page->startY = placement.y;
            }
        }
        // Used extents only grow, to cover this placement.
        page->usedWidth = clampToU32(std::max<uint64_t>(page->usedWidth, static_cast<uint64_t>(placement.x) + placement.width));
        page->usedHeight =
            clampToU32(std::max<uint64_t>(page->usedHeight, static_cast<uint64_t>(placement.y) + placement.height));
        // A growing page is resized to the next powers of two of its used extents before the chart
        // is stamped: used 5000 x 3000 gives 8192 x 4096.
        if (maxResolution == 0 && (page->usedWidth > page->mask.width() || page->usedHeight > page->mask.height())) {
            const uint64_t grownW = nextPowerOfTwo(page->usedWidth), grownH = nextPowerOfTwo(page->usedHeight);
            if (!maskSizeAllowed("page", grownW, grownH))
                return false;
            ChartPacker::resizePage(*page, static_cast<uint32_t>(grownW), static_cast<uint32_t>(grownH),
                                    options.makeImage);
        }
        const BitMask2D& placedMask = placement.rotated ? masks.rotated : *masks.placed;
        // The mask is stamped in the orientation chosen, and only the rows the placement covers
        // need their bands updated.
        page->mask.place(placedMask, placement.x, placement.y, page->usedWidth, page->usedHeight);
        page->bands.update(page->mask, placement.y, placement.y + placement.height);
        if (options.makeImage) {
            // Image writes are limited to the used area inside the mask, which clips a chart
            // overhanging a fixed page.
            writeChartImage(page->image, page->mask.width(), masks, placement,
                            std::min(page->usedWidth, page->mask.width()), std::min(page->usedHeight, page->mask.height()),
                            c);
        }
        chart.atlasIndex = static_cast<int32_t>(pageIndex);
        // Without alignment, the padding band is removed from the coordinates, matching the 2 *
        // padding taken off the final size below.
        const float shift = options.alignToBlocks ? 0.0f : static_cast<float>(padding);
        for (uint32_t v = 0; v < chart.vertexCount; v++) {
            // A rotated placement swaps the coordinates, because the rotated mask is the
            // transpose.
            const Vector2 p = placement.rotated ? Vector2(uv[v].y, uv[v].x) : uv[v];
            Vector2 t(static_cast<float>(placement.x) + p.x - shift, static_cast<float>(placement.y) + p.y - shift);
            if (!(t.x >= 0.0f && t.y >= 0.0f))
                assertFailed("texcoord.x >= 0 && texcoord.y >= 0", __FILE__, __LINE__);
            if (!isFinite(t))
                assertFailed("isFinite(texcoord.x) && isFinite(texcoord.y)", __FILE__, __LINE__);
            uv[v] = t;
        }
        progress.increment();
        // Cancelling returns false with the charts placed so far, and the rest still in their
        // texel frames.
        if (progress.isCancelled())
            return false;
    }

    const ChartPacker::Page& first = *packer.m_pages[0];
    // The result's size is the fixed page size or, for growing pages, the used extent of page 0
    // alone.
    uint64_t width = maxResolution > 0 ? maxResolution : first.usedWidth;
    uint64_t height = maxResolution > 0 ? maxResolution : first.usedHeight;
    if (!options.alignToBlocks) {
        width = width > 2 * padding ? width - 2 * padding : 0;
        height = height > 2 * padding ? height - 2 * padding : 0;
    }
    packer.width = clampToU32(width);
    packer.height = clampToU32(height);
    printVerbose("   %dx%d resolution\n", static_cast<int>(packer.width), static_cast<int>(packer.height));
    packer.utilization.resize(packer.m_pages.size());
    for (uint32_t p = 0; p < packer.m_pages.size(); p++) {
        const uint64_t texels = static_cast<uint64_t>(packer.width) * packer.height;
        // The set bits of each page are counted within the final width x height.
        const uint64_t used = packer.m_pages[p]->mask.countSetBits(packer.width, packer.height);
        // A zero-size result gives 0 rather than dividing by zero.
        packer.utilization[p] = texels == 0 ? 0.0f : static_cast<float>(static_cast<double>(used) / texels);
        if (packer.m_pages.size() == 1)
            printVerbose("   %f%% utilization\n", packer.utilization[p] * 100.0);
        else
            printVerbose("   %u: %f%% utilization\n", p, packer.utilization[p] * 100.0);
    }
    return true;
}

}  // namespace internal
}  // namespace atlas
