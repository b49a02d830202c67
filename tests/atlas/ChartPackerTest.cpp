// Chart packing on hand-made charts: scaling, size limits, page growth, the placement
// searches (against a plain sequential reference, on any number of threads) and
// non-finite input.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <deque>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "AtlasTestSupport.h"
#include "atlas/ChartMasks.h"
#include "atlas/ChartPacker.h"
#include "atlas/TaskScheduler.h"

using namespace atlas;
using namespace atlas::internal;
using atlas_test::AtlasTest;

namespace {

// Adds nothing to AtlasTest; it only gives these tests their own suite name.
class ChartPackerTest : public AtlasTest {};

// Charts made by the tests; the packer points at their index arrays.
class HandCharts {
public:
    // A chart from texture coordinates and faces; surface area = parametric area unless given.
    void add(ChartPacker& packer, std::vector<Vector2> uvs, std::vector<uint32_t> indices, bool allowRotate,
             float surfaceArea = -1.0f)
    {
        // The indices are moved into storage first, so faces refers to the stored vector whose
        // data the chart keeps pointing at after this call returns.
        m_indices.push_back(std::move(indices));
        const std::vector<uint32_t>& faces = m_indices.back();
        PackChart chart = {};
        chart.atlasIndex = -1;
        chart.indices = faces.data();
        chart.indexCount = static_cast<uint32_t>(faces.size());
        // The chart's coordinates will start where the packer's shared array ends now, before they
        // are appended at the end of this method.
        chart.uvOffset = packer.uvs.size();
        chart.vertexCount = static_cast<uint32_t>(uvs.size());
        chart.allowRotate = allowRotate;
        // Sums the signed area of each face and takes the absolute value at the end, so faces of
        // opposite winding cancel; a w x h rectangle gives two halves of w * h.
        double area = 0.0;
        for (size_t f = 0; f < faces.size(); f += 3) {
            const Vector2 &a = uvs[faces[f]], &b = uvs[faces[f + 1]], &c = uvs[faces[f + 2]];
            area += 0.5 * ((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y));
        }
        chart.parametricArea = static_cast<float>(std::fabs(area));
        // A negative surfaceArea, the default, makes the surface area equal the parametric one.
        chart.surfaceArea = surfaceArea >= 0.0f ? surfaceArea : chart.parametricArea;
        // All the coordinates serve both as the hull input and as the point input of the box.
        computeChartBox(uvs.data(), chart.vertexCount, uvs.data(), chart.vertexCount, chart.majorAxis,
                        chart.minorAxis, chart.minCorner, chart.maxCorner);
        for (const Vector2& uv : uvs)
            packer.uvs.push_back(uv);
        packer.charts.push_back(chart);
    }

    // Two faces over the corners from (x, y) to (x + w, y + h), in that winding.
    void addRectangle(ChartPacker& packer, float w, float h, bool allowRotate, float x = 0.0f, float y = 0.0f)
    {
        add(packer, {Vector2(x, y), Vector2(x + w, y), Vector2(x + w, y + h), Vector2(x, y + h)}, {0, 1, 2, 0, 2, 3},
            allowRotate);
    }

private:
    // A deque's push_back leaves existing elements where they are, so each chart's indices pointer
    // stays valid while later charts are added.
    std::deque<std::vector<uint32_t>> m_indices;
};

struct UvBox {
    // Starts inverted so the first coordinate sets every bound; a chart without vertices keeps
    // these values.
    float minX = FLT_MAX, minY = FLT_MAX, maxX = -FLT_MAX, maxY = -FLT_MAX;
};

// Reads the chart's coordinates from the packer after packing, so it gives where the chart landed.
UvBox boxOf(const ChartPacker& packer, uint32_t chart)
{
    UvBox box;
    const PackChart& c = packer.charts[chart];
    for (uint32_t v = 0; v < c.vertexCount; v++) {
        const Vector2& uv = packer.uvs[c.uvOffset + v];
        box.minX = std::min(box.minX, uv.x);
        box.minY = std::min(box.minY, uv.y);
        box.maxX = std::max(box.maxX, uv.x);
        box.maxY = std::max(box.maxY, uv.y);
    }
    return box;
}

// Every test here uses the exhaustive search unless it switches it off.
PackOptions packOptions(float texelsPerUnit, uint32_t padding, bool bilinear)
{
    PackOptions options;
    options.bilinearMargin = bilinear;
    options.exhaustiveSearch = true;
    options.padding = padding;
    options.texelsPerUnit = texelsPerUnit;
    return options;
}

TEST_F(ChartPackerTest, TenBySixChartLandsAtTheOrigin)
{
    ChartPacker packer;
    HandCharts charts;
    // At one texel per unit the chart keeps its size and is moved half a texel in, from 0..10 to
    // 0.5..10.5.
    charts.addRectangle(packer, 10.0f, 6.0f, true);
    ASSERT_TRUE(packChartsCore(packer, nullptr, packOptions(1.0f, 1, true), nullptr, nullptr));
    EXPECT_EQ(packer.charts[0].atlasIndex, 0);
    EXPECT_EQ(packer.pageCount(), 1u);
    const UvBox box = boxOf(packer, 0);
    EXPECT_FLOAT_EQ(box.minX, 0.5f);
    EXPECT_FLOAT_EQ(box.minY, 0.5f);
    EXPECT_FLOAT_EQ(box.maxX, 10.5f);
    EXPECT_FLOAT_EQ(box.maxY, 6.5f);
    // Used size 13 x 9: the chart, its margin and the padding on both sides.
    EXPECT_EQ(packer.width, 11u);
    EXPECT_EQ(packer.height, 7u);
    ASSERT_EQ(packer.utilization.size(), 1u);
    // A single rectangle fills nearly all of the used area.
    EXPECT_GT(packer.utilization[0], 0.9f);
}

TEST_F(ChartPackerTest, ChartWithoutParametricAreaCollapses)
{
    ChartPacker packer;
    HandCharts charts;
    // All three vertices coincide, so the parametric area is zero though the surface area is 5;
    // every vertex must end up at the point 0.5, 0.5.
    charts.add(packer, {Vector2(2, 2), Vector2(2, 2), Vector2(2, 2)}, {0, 1, 2}, true, 5.0f);
    const uint32_t padding = 2;
    ASSERT_TRUE(packChartsCore(packer, nullptr, packOptions(10.0f, padding, false), nullptr, nullptr));
    for (uint32_t v = 0; v < 3; v++) {
        EXPECT_FLOAT_EQ(packer.uvs[v].x, 0.5f);
        EXPECT_FLOAT_EQ(packer.uvs[v].y, 0.5f);
    }
    // Its mask is 2 x padding + 1 texels on each side; the atlas is that minus the padding.
    EXPECT_EQ(packer.width, 1u);
    EXPECT_EQ(packer.height, 1u);
}

TEST_F(ChartPackerTest, SizeLimitScalesTheLongerSide)
{
    ChartPacker packer;
    HandCharts charts;
    charts.addRectangle(packer, 400.0f, 100.0f, false);
    PackOptions options = packOptions(1.0f, 0, false);
    // The longer side is scaled to one less than the limit, 400 to 255, and the shorter by the
    // same factor, 100 to 63.75.
    options.chartSizeLimit = 256;
    ASSERT_TRUE(packChartsCore(packer, nullptr, options, nullptr, nullptr));
    const UvBox box = boxOf(packer, 0);
    // Scaled by 255 / 400: 255 x 63.75, offset by half a texel.
    EXPECT_FLOAT_EQ(box.minX, 0.5f);
    EXPECT_FLOAT_EQ(box.maxX - box.minX, 255.0f);
    EXPECT_NEAR(box.maxY - box.minY, 63.75f, 1e-4f);
}

TEST_F(ChartPackerTest, ScaleKeepsTheTexelDensityOfTheSurface)
{
    // A flattening of a quarter of the surface area, half the surface's lengths: at one texel
    // per unit the chart spans twice its parametric extent.
    ChartPacker packer;
    HandCharts charts;
    charts.add(packer, {Vector2(0, 0), Vector2(10, 0), Vector2(10, 5), Vector2(0, 5)}, {0, 1, 2, 0, 2, 3}, false,
               200.0f);
    // Parametric area 50 against surface area 200 gives a scale of sqrt(200 / 50) = 2, so the 10 x
    // 5 chart becomes 20 x 10.
    ASSERT_TRUE(packChartsCore(packer, nullptr, packOptions(1.0f, 0, false), nullptr, nullptr));
    const UvBox box = boxOf(packer, 0);
    EXPECT_FLOAT_EQ(box.maxX - box.minX, 20.0f);
    EXPECT_FLOAT_EQ(box.maxY - box.minY, 10.0f);
}

TEST_F(ChartPackerTest, GrowingPageResizesItsMaskToPowersOfTwo)
{
    // Surface 5841 + 1711 texels estimates a first page of 128 x 128.
    ChartPacker packer;
    HandCharts charts;
    charts.addRectangle(packer, 99.0f, 59.0f, false);  // a 100 x 60 mask
    charts.addRectangle(packer, 29.0f, 59.0f, false);  // a 30 x 60 mask, best to its right
    ASSERT_TRUE(packChartsCore(packer, nullptr, packOptions(1.0f, 0, false), nullptr, nullptr));
    // The second chart sits right of the first, so the used size is 100 + 30 by 60, while the page
    // mask grows to the next powers of two, 256 x 64.
    EXPECT_EQ(packer.width, 130u);
    EXPECT_EQ(packer.height, 60u);
    EXPECT_EQ(packer.pageMask(0).width(), 256u);
    EXPECT_EQ(packer.pageMask(0).height(), 64u);
    EXPECT_FLOAT_EQ(boxOf(packer, 1).minX, 100.5f);
    // Exactly the used area is set, so the two masks fill it without gap or overlap.
    EXPECT_EQ(packer.pageMask(0).countSetBits(256, 64), 130u * 60u);
}

TEST_F(ChartPackerTest, FixedResolutionOpensNewPages)
{
    ChartPacker packer;
    HandCharts charts;
    for (int i = 0; i < 6; i++)
        charts.addRectangle(packer, 20.0f, 20.0f, true);
    PackOptions options = packOptions(1.0f, 1, true);
    options.atlasResolution = 40;
    options.chartSizeLimit = 1000;  // the page limits the charts
    ASSERT_TRUE(packChartsCore(packer, nullptr, options, nullptr, nullptr));
    EXPECT_EQ(packer.width, 40u);
    EXPECT_EQ(packer.height, 40u);
    EXPECT_GT(packer.pageCount(), 1u);
    for (uint32_t c = 0; c < 6; c++) {
        const UvBox box = boxOf(packer, c);
        EXPECT_GE(packer.charts[c].atlasIndex, 0);
        EXPECT_GE(box.minX, 0.0f);
        EXPECT_LE(box.maxX, 40.0f);
        EXPECT_LE(box.maxY, 40.0f);
    }
}

// Masks and pages beyond the packer's limits (32768 texels a side, 16384^2 texels) fail the
// packing before anything of that size is allocated; sizes inside them pack.
TEST_F(ChartPackerTest, OversizedMasksFailThePacking)
{
    const struct {
        const char* name;
        std::vector<std::pair<float, float>> rectangles;
        uint32_t atlasResolution;
        bool packed;
        const char* printed;
    } cases[] = {
        {"a chart wider than a side", {{40000.0f, 10.0f}}, 0, false, "chart mask of 40003x"},
        {"a chart of too many texels", {{17000.0f, 17000.0f}}, 0, false, "chart mask of 17003x17003 texels refused"},
        {"a fixed page beyond the limit", {{10.0f, 10.0f}}, 40000, false, "page of 40002x40002 texels refused"},
        {"a page grown beyond the limit", {{10000.0f, 10000.0f}, {10000.0f, 10000.0f}}, 0, false,
         "PackCharts: page of"},
        {"a long chart within the limits", {{30000.0f, 10.0f}}, 0, true, nullptr},
        {"the request of a 2147483647-texel atlas", {{1e9f, 4.5e8f}}, 0, false, "chart mask of"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears printed output before each case, so printedContains sees only this case's
        // messages.
        atlas_test::clearPrinted();
        ChartPacker packer;
        HandCharts charts;
        for (const auto& r : c.rectangles)
            charts.addRectangle(packer, r.first, r.second, true);
        PackOptions options = packOptions(1.0f, 1, true);
        options.atlasResolution = c.atlasResolution;
        EXPECT_EQ(packChartsCore(packer, nullptr, options, nullptr, nullptr), c.packed);
        if (c.printed)
            EXPECT_TRUE(printedContains(c.printed));
    }
}

// ---- Placement searches ---------------------------------------------------------------

bool canPlaceReference(const BitMask2D& page, const BitMask2D& chart, uint64_t x, uint64_t y)
{
    for (uint32_t j = 0; j < chart.height(); j++) {
        for (uint32_t i = 0; i < chart.width(); i++) {
            const uint64_t px = x + i, py = y + j;
            if (px < page.width() && py < page.height() && chart.get(i, j) &&
                page.get(static_cast<uint32_t>(px), static_cast<uint32_t>(py)))
                return false;
        }
    }
    return true;
}

// The row search read plainly: rows in order, each with its own best, the first row that
// keeps the page size ends the search, results merged in row order.
bool referencePlacement(const PlacementQuery& q, Placement& out)
{
    // One candidate: grows says whether taking it changes the used area, and metric is the score
    // to minimise.
    struct Result {
        bool found = false, grows = false, rotated = false;
        uint64_t metric = std::numeric_limits<uint64_t>::max();
        uint64_t x = 0, y = 0, w = 0, h = 0;
    };
    const BitMask2D* masks[2] = {q.mask, q.rotated};
    // Rows run to one step past the used height; with a resolution limit they also stop where the
    // shorter orientation would cross it, as with limit 200, heights 30 and 10 ending at row 190.
    int64_t lastY = int64_t(q.usedHeight) + q.step;
    if (q.maxResolution)
        lastY = std::min<int64_t>(lastY, int64_t(q.maxResolution) -
                                             std::min(q.mask->height(), q.rotated ? q.rotated->height() : ~0u));
    Result best;
    for (int64_t y = q.startY; y <= lastY; y += q.step) {
        Result row;
        bool stop = false;
        // Only the first row starts at startX; later rows start at column 0 and run to one step
        // past the used width.
        for (uint64_t x = y == int64_t(q.startY) ? q.startX : 0; x <= uint64_t(q.usedWidth) + q.step && !stop;
             x += q.step) {
            for (int o = 0; o < (q.rotated ? 2 : 1) && !stop; o++) {
                const uint64_t w = masks[o]->width(), h = masks[o]->height();
                // Skips an orientation that would reach past the resolution limit at this
                // position.
                if (q.maxResolution && (x > q.maxResolution - w || uint64_t(y) > q.maxResolution - h))
                    continue;
                const uint64_t W = std::max<uint64_t>(q.usedWidth, x + w), H = std::max<uint64_t>(q.usedHeight, y + h);
                // The area of the used box after placing plus the square of its longer side, so
                // both growth and elongation cost: used 100 x 50 with a 20 x 20 chart at (100, 0)
                // gives W = 120, H = 50 and 6000 + 14400 = 20400.
                const uint64_t metric = W * H + std::max(W, H) * std::max(W, H);
                // The cheap score check comes before the costly fit test; an equal score wins only
                // closer to the origin, measured as max(x, y).
                if (!(metric < row.metric ||
                      (metric == row.metric && std::max<uint64_t>(x, y) < std::max(row.x, row.y))))
                    continue;
                if (!canPlaceReference(*q.page, *masks[o], x, y))
                    continue;
                // Every position that keeps the used size has the same score, so the first one
                // found in a row ends it, and the break below ends the whole search.
                row = {true, W * H != uint64_t(q.usedWidth) * q.usedHeight, o == 1, metric, x, uint64_t(y), w, h};
                stop = !row.grows;
            }
        }
        if (row.found) {
            // A row's result replaces the best when its score is no larger, it does not trade a
            // best that keeps the used size for one that grows it, and, with equal score and equal
            // growth, it lies strictly closer to the origin.
            const bool replace = !best.found ||
                                 (row.metric <= best.metric && !(row.grows && !best.grows) &&
                                  !(row.grows == best.grows && row.metric == best.metric &&
                                    std::max(row.x, row.y) >= std::max(best.x, best.y)));
            if (replace)
                best = row;
        }
        if (stop)
            break;
    }
    if (!best.found)
        return false;
    // Narrowed back to 32 bits for the result; the limits checked above keep positions within
    // range.
    out.x = uint32_t(best.x);
    out.y = uint32_t(best.y);
    out.width = uint32_t(best.w);
    out.height = uint32_t(best.h);
    out.rotated = best.rotated;
    return true;
}

// A page partly filled with rectangles, the used size around them.
void makePage(std::mt19937& rng, BitMask2D& page, uint32_t& usedW, uint32_t& usedH)
{
    // The used size is 40..199 by 20..139 inside a 256 x 256 page.
    usedW = 40 + rng() % 160;
    usedH = 20 + rng() % 120;
    page.resize(256, 256, true);
    // fill picks 5, 45, 85 or 125 rectangles, each clipped to the used size.
    const uint32_t fill = rng() % 4;  // from sparse to almost full
    const int rectangles = 5 + static_cast<int>(fill * 40);
    for (int r = 0; r < rectangles; r++) {
        const uint32_t w = 2 + rng() % 30, h = 2 + rng() % 30;
        const uint32_t x = rng() % usedW, y = rng() % usedH;
        for (uint32_t j = y; j < std::min(usedH, y + h); j++)
            page.setSpan(j, x, std::min(usedW, x + w));
    }
}

void makeChartMask(std::mt19937& rng, BitMask2D& mask, BitMask2D& rotated)
{
    // Each row gets one run from a random start of random length clipped to the width, so no row
    // is empty; the rotated twin is its transpose.
    mask.resize(1 + rng() % 40, 1 + rng() % 40, true);
    for (uint32_t y = 0; y < mask.height(); y++) {
        const uint32_t x0 = rng() % mask.width();
        mask.setSpan(y, x0, std::min<uint32_t>(mask.width(), x0 + 1 + rng() % mask.width()));
    }
    transposeMask(mask, rotated);
}

// Each query is answered by the plain reference, by the search with no scheduler, and twice on
// each of 2, 4 and 9 threads, and all must agree.
TEST_F(ChartPackerTest, RowSearchMatchesThePlainReadingOnAnyThreadCount)
{
    std::mt19937 rng(1234);
    std::vector<std::unique_ptr<TaskScheduler>> schedulers;
    for (uint32_t threads : {2u, 4u, 9u})
        schedulers.emplace_back(new TaskScheduler(threads));
    uint32_t found = 0, grew = 0;
    for (int trial = 0; trial < 120; trial++) {
        BitMask2D page, mask, rotated;
        uint32_t usedW, usedH;
        makePage(rng, page, usedW, usedH);
        makeChartMask(rng, mask, rotated);
        PlacementQuery query;
        query.page = &page;
        query.mask = &mask;
        // Every third trial has no rotated mask, odd trials start at a random position, every
        // fifth steps by 4 and every seventh limits the resolution to 200.
        query.rotated = trial % 3 ? &rotated : nullptr;
        query.usedWidth = usedW;
        query.usedHeight = usedH;
        query.startX = trial % 2 ? rng() % usedW : 0;
        query.startY = trial % 2 ? rng() % usedH : 0;
        query.step = trial % 5 == 0 ? 4 : 1;
        if (query.step == 4) {
            // Clears the low two bits so a search stepping by 4 starts on a multiple of 4.
            query.startX &= ~3u;
            query.startY &= ~3u;
        }
        query.maxResolution = trial % 7 == 0 ? 200 : 0;
        Placement expected;
        const bool expectedFound = referencePlacement(query, expected);
        found += expectedFound;
        // Counts placements that reach past the used size and so grow it.
        grew += expectedFound && (expected.x + expected.width > usedW || expected.y + expected.height > usedH);
        Placement sequential;
        ASSERT_EQ(findChartPlacement(nullptr, query, sequential), expectedFound) << "trial " << trial;
        for (const auto& scheduler : schedulers) {
            for (int repeat = 0; repeat < 2; repeat++) {
                Placement parallel;
                ASSERT_EQ(findChartPlacement(scheduler.get(), query, parallel), expectedFound) << "trial " << trial;
                if (!expectedFound)
                    continue;
                EXPECT_EQ(parallel.x, expected.x) << "trial " << trial;
                EXPECT_EQ(parallel.y, expected.y) << "trial " << trial;
                EXPECT_EQ(parallel.rotated, expected.rotated) << "trial " << trial;
                EXPECT_EQ(parallel.width, expected.width) << "trial " << trial;
            }
        }
        if (expectedFound) {
            EXPECT_EQ(sequential.x, expected.x) << "trial " << trial;
            EXPECT_EQ(sequential.y, expected.y) << "trial " << trial;
            EXPECT_EQ(sequential.rotated, expected.rotated) << "trial " << trial;
        }
    }
    // Both kinds of outcome occur: a position inside the used size and a growing one.
    EXPECT_GT(found, 100u);
    EXPECT_GT(grew, 10u);
    EXPECT_LT(grew, found - 10);
}

// Two fresh KissRandom generators must give the same answer; with false passed the placement is
// never rotated, though a rotated mask is given, and lies within the used size where the page is
// free.
TEST_F(ChartPackerTest, RandomSearchPlacesUnrotatedAndRepeats)
{
    std::mt19937 rng(99);
    uint32_t found = 0;
    for (int trial = 0; trial < 40; trial++) {
        BitMask2D page, mask, rotated;
        uint32_t usedW, usedH;
        makePage(rng, page, usedW, usedH);
        makeChartMask(rng, mask, rotated);
        PlacementQuery query;
        query.page = &page;
        query.mask = &mask;
        query.rotated = &rotated;
        query.usedWidth = usedW;
        query.usedHeight = usedH;
        KissRandom first, second;
        Placement a, b;
        const bool foundA = findChartPlacementRandom(first, query, false, a);
        ASSERT_EQ(findChartPlacementRandom(second, query, false, b), foundA);
        if (!foundA)
            continue;
        found++;
        EXPECT_FALSE(a.rotated);
        EXPECT_EQ(a.width, mask.width());
        EXPECT_TRUE(canPlaceReference(page, mask, a.x, a.y));
        EXPECT_LE(a.x, usedW);
        EXPECT_LE(a.y, usedH);
        EXPECT_EQ(a.x, b.x);
        EXPECT_EQ(a.y, b.y);
    }
    EXPECT_GT(found, 30u);
}

// Random charts: rectangles, triangles and fans of several sizes and orientations.
void addRandomCharts(ChartPacker& packer, HandCharts& charts, uint32_t count, uint32_t seed)
{
    // The same seed always gives the same charts; each is turned by a random angle and moved by
    // (3, -7), so coordinates neither start at zero nor line up with the axes.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> size(0.3f, 12.0f), angle(0.0f, 6.2831853f);
    for (uint32_t c = 0; c < count; c++) {
        const float w = size(rng), h = size(rng), a = angle(rng);
        const float cs = std::cos(a), sn = std::sin(a);
        auto at = [&](float x, float y) { return Vector2(x * cs - y * sn + 3.0f, x * sn + y * cs - 7.0f); };
        // Shapes cycle through a quadrilateral, a triangle and a half-ellipse fan of six faces
        // around its centre.
        switch (c % 3) {
        case 0:
            charts.add(packer, {at(0, 0), at(w, 0), at(w, h), at(0, h)}, {0, 1, 2, 0, 2, 3}, true);
            break;
        case 1:
            charts.add(packer, {at(0, 0), at(w, 0), at(w * 0.3f, h)}, {0, 1, 2}, true);
            break;
        default: {
            std::vector<Vector2> uvs = {at(0, 0)};
            std::vector<uint32_t> faces;
            for (uint32_t k = 0; k <= 6; k++) {
                const float t = 3.1415926f * k / 6;
                uvs.push_back(at(w * std::cos(t), h * std::sin(t)));
                if (k > 0)
                    faces.insert(faces.end(), {0, k, k + 1});
            }
            // The fan's surface area is set to w * h, unlike its parametric area.
            charts.add(packer, uvs, faces, true, w * h);
        }
        }
    }
}

// Packing 400 charts with no scheduler is the reference, and packing on 1, 2 and 8 threads must
// give the same size, pages and exactly equal coordinates, for both the exhaustive and the random
// search.
TEST_F(ChartPackerTest, WholePackingIsTheSameOnAnyThreadCount)
{
    struct Run {
        std::vector<float> uvs;
        std::vector<int32_t> pages;
        uint32_t width, height;
    };
    auto pack = [](TaskScheduler* scheduler, bool exhaustive) {
        ChartPacker packer;
        HandCharts charts;
        addRandomCharts(packer, charts, 400, 42);
        PackOptions options = packOptions(6.0f, 1, true);
        options.exhaustiveSearch = exhaustive;
        options.chartSizeLimit = 64;
        EXPECT_TRUE(packChartsCore(packer, scheduler, options, nullptr, nullptr));
        Run run{{}, {}, packer.width, packer.height};
        for (const Vector2& uv : packer.uvs) {
            run.uvs.push_back(uv.x);
            run.uvs.push_back(uv.y);
        }
        for (const PackChart& chart : packer.charts)
            run.pages.push_back(chart.atlasIndex);
        return run;
    };
    for (bool exhaustive : {true, false}) {
        const Run reference = pack(nullptr, exhaustive);
        EXPECT_GT(reference.width, 100u);
        for (uint32_t threads : {1u, 2u, 8u}) {
            TaskScheduler scheduler(threads);
            const Run run = pack(&scheduler, exhaustive);
            EXPECT_EQ(run.width, reference.width) << threads << " threads";
            EXPECT_EQ(run.height, reference.height) << threads << " threads";
            EXPECT_EQ(run.pages, reference.pages) << threads << " threads";
            EXPECT_TRUE(run.uvs == reference.uvs) << threads << " threads";
        }
    }
}

TEST_F(ChartPackerTest, PackedChartsNeverShareATexel)
{
    for (bool exhaustive : {true, false}) {
        ChartPacker packer;
        HandCharts charts;
        addRandomCharts(packer, charts, 250, 7);
        PackOptions options = packOptions(4.0f, 1, true);
        options.exhaustiveSearch = exhaustive;
        TaskScheduler scheduler(4);
        ASSERT_TRUE(packChartsCore(packer, &scheduler, options, nullptr, nullptr));
        // Re-rasterise every chart where it landed, grown by one texel: no texel twice.
        BitMask2D seen;
        // One mask the size of the packed area records every texel claimed so far.
        seen.resize(packer.width, packer.height, true);
        uint32_t shared = 0, outside = 0;
        for (uint32_t c = 0; c < packer.charts.size(); c++) {
            const PackChart& chart = packer.charts[c];
            BitMask2D mask;
            mask.resize(packer.width, packer.height, true);
            for (uint32_t i = 0; i < chart.indexCount; i += 3) {
                const Vector2* uv = packer.uvs.data() + chart.uvOffset;
                rasterizeTriangle(mask, uv[chart.indices[i]], uv[chart.indices[i + 1]], uv[chart.indices[i + 2]]);
            }
            // Grows each chart by one texel before counting, so charts also may not touch one
            // another.
            mask.dilate(1);
            for (uint32_t y = 0; y < mask.height(); y++) {
                for (uint32_t x = 0; x < mask.width(); x++) {
                    if (!mask.get(x, y))
                        continue;
                    shared += seen.get(x, y);
                    seen.set(x, y);
                }
            }
            const UvBox box = boxOf(packer, c);
            // Counts charts whose box leaves the packed area.
            outside += box.minX < 0.0f || box.minY < 0.0f || box.maxX > packer.width || box.maxY > packer.height;
        }
        EXPECT_EQ(shared, 0u) << (exhaustive ? "exhaustive" : "random");
        EXPECT_EQ(outside, 0u);
        EXPECT_GT(packer.utilization[0], 0.5f);
    }
}

TEST_F(ChartPackerTest, NonFiniteInputTakesFallbacks)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // A NaN or infinite texel density must give way to a finite positive one, like the plain 2.
    for (float texelsPerUnit : {nan, inf, 2.0f}) {
        ChartPacker packer;
        HandCharts charts;
        charts.addRectangle(packer, 8.0f, 5.0f, true);
        // A chart whose flattening failed: one coordinate is NaN.
        charts.add(packer, {Vector2(0, 0), Vector2(nan, 1), Vector2(3, 4)}, {0, 1, 2}, true, 2.0f);
        // Finite coordinates whose surface area overflows.
        charts.add(packer, {Vector2(0, 0), Vector2(1, 0), Vector2(0, 1)}, {0, 1, 2}, true, inf);
        atlas_test::clearPrinted();
        ASSERT_TRUE(packChartsCore(packer, nullptr, packOptions(texelsPerUnit, 1, true), nullptr, nullptr));
        EXPECT_TRUE(std::isfinite(packer.texelsPerUnit));
        EXPECT_GT(packer.texelsPerUnit, 0.0f);
        for (uint32_t c = 0; c < 3; c++) {
            const UvBox box = boxOf(packer, c);
            EXPECT_TRUE(std::isfinite(box.minX) && std::isfinite(box.maxX) && std::isfinite(box.minY) &&
                        std::isfinite(box.maxY));
            EXPECT_GE(box.minX, 0.0f);
            EXPECT_LE(box.maxX, static_cast<float>(packer.width));
            EXPECT_LE(box.maxY, static_cast<float>(packer.height));
        }
        // The two broken charts are reported and collapse to a point.
        EXPECT_EQ(atlas_test::assertionLineCount(), 2u);
        EXPECT_TRUE(printedContains("isFinite(scale)"));
        atlas_test::clearPrinted();
    }
}

TEST_F(ChartPackerTest, ChartBoxFollowsTheHull)
{
    // A 6 x 2 rectangle turned by 30 degrees, with inner points: the box is the rectangle.
    const float a = 0.5235988f;
    // u and v are the rectangle's unit sides, turned by 30 degrees, and the boundary holds its
    // eight edge points.
    const Vector2 u(std::cos(a), std::sin(a)), v(-std::sin(a), std::cos(a));
    std::vector<Vector2> boundary, points;
    for (float s : {0.0f, 2.0f, 4.0f, 6.0f}) {
        boundary.push_back(u * s);
        boundary.push_back(u * s + v * 2.0f);
    }
    points = boundary;
    points.push_back(u * 3.0f + v * 1.0f);
    Vector2 major, minor, lo, hi;
    computeChartBox(boundary.data(), uint32_t(boundary.size()), points.data(), uint32_t(points.size()), major, minor,
                    lo, hi);
    // The box around the points must have the rectangle's area, 6 x 2 = 12.
    EXPECT_NEAR((hi.x - lo.x) * (hi.y - lo.y), 12.0f, 1e-3f);
    // The absolute dot products with u and v summing to 1 means the major axis runs along u or v.
    EXPECT_NEAR(std::fabs(dot(major, u)) + std::fabs(dot(major, v)), 1.0f, 1e-4f);
    EXPECT_NEAR(dot(major, minor), 0.0f, 1e-6f);
    EXPECT_NEAR(major.x * minor.y - major.y * minor.x, 1.0f, 1e-6f);  // a rotation, never a mirror
    // Nothing usable: axis-aligned around the finite points.
    const Vector2 same[3] = {Vector2(1, 1), Vector2(1, 1), Vector2(std::nanf(""), 0)};
    // Two coincident points and a NaN leave no direction, so the axes are x and y and the box
    // closes on the point (1, 1).
    computeChartBox(same, 3, same, 3, major, minor, lo, hi);
    EXPECT_EQ(major.x, 1.0f);
    EXPECT_EQ(minor.y, 1.0f);
    EXPECT_EQ(lo.x, 1.0f);
    EXPECT_EQ(hi.y, 1.0f);
}

}  // namespace
