// Coverage masks: the bit image's operations against plain per-bit references, conservative
// triangle coverage, the bilinear margin, padding and the rotated twin.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "AtlasTestSupport.h"
#include "atlas/BitMask2D.h"
#include "atlas/ChartMasks.h"

using namespace atlas::internal;
using atlas_test::AtlasTest;

namespace {

// Adds nothing to AtlasTest; it only gives these tests their own suite name.
class ChartMaskTest : public AtlasTest {};

// Sets each bit on its own with probability density and never clears one, so bits already set stay
// set; the draws run row by row, so one seed always yields the same mask.
void fillRandom(BitMask2D& mask, std::mt19937& rng, double density)
{
    std::bernoulli_distribution bit(density);
    for (uint32_t y = 0; y < mask.height(); y++) {
        for (uint32_t x = 0; x < mask.width(); x++) {
            if (bit(rng))
                mask.set(x, y);
        }
    }
}

// Per-bit model of canPlace: a placement fails only where a set chart bit falls on a set page bit
// inside the page, and chart bits past the page's width or height are ignored; the sums are
// widened to 64 bits so a large x plus i cannot wrap.
bool canPlaceReference(const BitMask2D& page, const BitMask2D& chart, uint32_t x, uint32_t y)
{
    for (uint32_t j = 0; j < chart.height(); j++) {
        for (uint32_t i = 0; i < chart.width(); i++) {
            const uint64_t px = uint64_t(x) + i, py = uint64_t(y) + j;
            if (px < page.width() && py < page.height() && chart.get(i, j) && page.get(uint32_t(px), uint32_t(py)))
                return false;
        }
    }
    return true;
}

// Bits beyond the width in each row's last word.
bool tailBitsClear(const BitMask2D& mask)
{
    // A width that is a multiple of 64 fills its last word, and a shift by 64 would be undefined,
    // so this returns early.
    if (mask.width() % 64 == 0)
        return true;
    for (uint32_t y = 0; y < mask.height(); y++) {
        // The shift drops the columns inside the width and leaves only the ones past it: for width
        // 70 the last word holds columns 64..69 in bits 0..5, and shifting by 6 leaves bits 6..63,
        // which must all be zero.
        if (mask.row(y)[mask.rowWords() - 1] >> (mask.width() % 64))
            return false;
    }
    return true;
}

// Resizing with a false last argument keeps the overlap of old and new sizes and leaves the rest
// clear, shown here growing from 100 x 60 to 128 x 64 and shrinking to 70 x 30; resizing with true
// leaves every bit clear.
TEST_F(ChartMaskTest, ResizeKeepsOrDiscardsBits)
{
    std::mt19937 rng(7);
    BitMask2D mask, original;
    mask.resize(100, 60, true);
    fillRandom(mask, rng, 0.4);
    // The copy keeps the bits from before resizing, to check each later size against.
    original.copyFrom(mask);
    mask.resize(128, 64, false);
    ASSERT_EQ(mask.width(), 128u);
    ASSERT_EQ(mask.height(), 64u);
    uint32_t wrong = 0;
    for (uint32_t y = 0; y < 64; y++) {
        for (uint32_t x = 0; x < 128; x++)
            wrong += mask.get(x, y) != (x < 100 && y < 60 && original.get(x, y));
    }
    EXPECT_EQ(wrong, 0u);
    // Shrinking keeps the overlap and leaves no stray bits beyond the new width.
    mask.resize(70, 30, false);
    for (uint32_t y = 0; y < 30; y++) {
        for (uint32_t x = 0; x < 70; x++)
            wrong += mask.get(x, y) != original.get(x, y);
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_TRUE(tailBitsClear(mask));
    // At 300 wide a row spans five words, so the count checks the clear covers words that did not
    // exist before.
    mask.resize(300, 10, true);
    EXPECT_EQ(mask.countSetBits(300, 10), 0u);
}

// The page is 203 wide, not a multiple of 64, so shifted reads across words are exercised;
// positions go up to 260 x 70, so many charts hang past the page's edges, and densities cycle
// through 0.05, 0.35 and 0.65.
TEST_F(ChartMaskTest, CanPlaceMatchesPerBitTest)
{
    std::mt19937 rng(11);
    BitMask2D page;
    page.resize(203, 57, true);
    fillRandom(page, rng, 0.02);
    uint32_t mismatches = 0, fits = 0;
    for (int trial = 0; trial < 3000; trial++) {
        BitMask2D chart;
        chart.resize(1 + rng() % 150, 1 + rng() % 20, true);
        fillRandom(chart, rng, 0.05 + 0.3 * (trial % 3));
        const uint32_t x = rng() % 260, y = rng() % 70;
        const bool expected = canPlaceReference(page, chart, x, y);
        fits += expected;
        mismatches += page.canPlace(chart, x, y) != expected;
    }
    EXPECT_EQ(mismatches, 0u);
    // Both bounds make sure fits and clashes each occur often enough for the comparison to mean
    // something.
    EXPECT_GT(fits, 100u);
    EXPECT_LT(fits, 2900u);
}

// The page is fully set, so a chart fits only where all its set bits, row 2 columns 30..39, fall
// outside the page.
TEST_F(ChartMaskTest, CanPlaceIgnoresBitsBeyondThePage)
{
    BitMask2D page, chart;
    page.resize(100, 10, true);
    for (uint32_t y = 0; y < 10; y++)
        page.setSpan(y, 0, 100);
    chart.resize(40, 5, true);
    chart.setSpan(2, 30, 40);  // set bits only from column 30 on
    // At x = 70 the set columns land on 100..109, past the 100-wide page; at 69 column 30 lands on
    // 99.
    EXPECT_TRUE(page.canPlace(chart, 70, 0));
    EXPECT_FALSE(page.canPlace(chart, 69, 0));
    EXPECT_TRUE(page.canPlace(chart, 0, 8));  // row 2 of the chart falls on row 10
    // The whole chart lies outside the page, so nothing can clash.
    EXPECT_TRUE(page.canPlace(chart, 200, 200));
}

// The page starts clear, so after place it must hold exactly the chart bits that land both inside
// the chart and below limitW and limitH; the limits are drawn up to 159 and 44, so they may lie
// past the page or to the left of and above the position.
TEST_F(ChartMaskTest, PlaceStaysInsideItsLimits)
{
    std::mt19937 rng(3);
    for (int trial = 0; trial < 200; trial++) {
        BitMask2D page, chart;
        page.resize(150, 40, true);
        chart.resize(1 + rng() % 90, 1 + rng() % 30, true);
        fillRandom(chart, rng, 0.5);
        const uint32_t x = rng() % 150, y = rng() % 40, limitW = rng() % 160, limitH = rng() % 45;
        page.place(chart, x, y, limitW, limitH);
        uint32_t wrong = 0;
        for (uint32_t py = 0; py < 40; py++) {
            for (uint32_t px = 0; px < 150; px++) {
                // Because the checks short-circuit, px - x and py - y are only formed, and
                // chart.get only called, once px >= x and py >= y hold.
                const bool inside = px >= x && py >= y && px < limitW && py < limitH && px - x < chart.width() &&
                                    py - y < chart.height();
                wrong += page.get(px, py) != (inside && chart.get(px - x, py - y));
            }
        }
        ASSERT_EQ(wrong, 0u) << "trial " << trial;
        ASSERT_TRUE(tailBitsClear(page));
    }
}

// Each pass grows every set bit by one texel in all eight directions, so n passes turn one bit
// into a (2n + 1)-square clipped to the mask: the 65 x 3 case at column 64 with 3 passes keeps
// columns 61..64 and rows 0..2, 4 x 3 = 12 bits.
TEST_F(ChartMaskTest, DilationGrowsBySquares)
{
    struct Case {
        uint32_t width, height, x, y, passes;
        uint32_t expectedBits;
    };
    const Case cases[] = {
        {20, 20, 10, 10, 2, 25},  // 5 x 5 around one bit
        {20, 20, 0, 0, 2, 9},     // clipped at the corner
        {70, 5, 63, 2, 1, 9},     // across a word boundary
        {65, 3, 64, 1, 3, 12},    // at the last column: 4 x 3, nothing beyond the width
    };
    for (const Case& c : cases) {
        BitMask2D mask;
        mask.resize(c.width, c.height, true);
        mask.set(c.x, c.y);
        mask.dilate(c.passes);
        EXPECT_EQ(mask.countSetBits(c.width, c.height), c.expectedBits) << c.width << "x" << c.height;
        EXPECT_TRUE(tailBitsClear(mask));
        for (uint32_t y = 0; y < c.height; y++) {
            for (uint32_t x = 0; x < c.width; x++) {
                // The expected shape uses the larger of the two axis distances, which makes a
                // square rather than a diamond.
                const bool near = std::abs(int(x) - int(c.x)) <= int(c.passes) && std::abs(int(y) - int(c.y)) <= int(c.passes);
                EXPECT_EQ(mask.get(x, y), near);
            }
        }
    }
}

// Exact overlap area of a triangle with texel (x, y), in double.
double overlapReference(const Vector2 (&tri)[3], uint32_t tx, uint32_t ty)
{
    // Clips the triangle against the texel's four sides one after another, keeping the polygon of
    // what lies inside, then takes that polygon's area; a triangle that misses the texel leaves
    // fewer than three points and area zero.
    std::vector<std::pair<double, double>> poly, next;
    for (const Vector2& v : tri)
        poly.push_back({v.x, v.y});
    const double bounds[4] = {double(tx), double(ty), tx + 1.0, ty + 1.0};
    for (int side = 0; side < 4; side++) {
        next.clear();
        // Sides 0 and 2 bound x, sides 1 and 3 bound y; the first two keep points at or above the
        // low bounds and the last two keep points at or below the high bounds.
        const int axis = side % 2;
        const bool above = side < 2;
        for (size_t i = 0; i < poly.size(); i++) {
            const auto& s = poly[(i + poly.size() - 1) % poly.size()];
            const auto& e = poly[i];
            const double sv = axis ? s.second : s.first, ev = axis ? e.second : e.first;
            const bool sIn = above ? sv >= bounds[side] : sv <= bounds[side];
            const bool eIn = above ? ev >= bounds[side] : ev <= bounds[side];
            // Only an edge that goes from inside to outside or back gets a crossing point; one end
            // is in and the other out, so ev - sv is never zero.
            if (sIn != eIn) {
                const double t = (bounds[side] - sv) / (ev - sv);
                next.push_back({s.first + (e.first - s.first) * t, s.second + (e.second - s.second) * t});
            }
            if (eIn)
                next.push_back(e);
        }
        poly.swap(next);
    }
    double area = 0.0;
    // Sums the cross products of a fan of triangles from the first point, twice the signed area;
    // the absolute value makes the triangle's winding irrelevant.
    for (size_t i = 1; i + 1 < poly.size(); i++) {
        area += (poly[i].first - poly[0].first) * (poly[i + 1].second - poly[0].second) -
                (poly[i + 1].first - poly[0].first) * (poly[i].second - poly[0].second);
    }
    return std::fabs(area) * 0.5;
}

// Every texel that overlaps the triangle by more than a trace must be set, and a texel with
// exactly zero overlap, including one the triangle only touches along an edge or at a corner, must
// stay clear; coordinates run from -3 to 45 past the 40 x 37 mask to exercise clipping.
TEST_F(ChartMaskTest, TriangleCoverageIsConservative)
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> coordinate(-3.0f, 45.0f);
    uint32_t missed = 0, extra = 0, setBits = 0;
    for (int trial = 0; trial < 400; trial++) {
        Vector2 tri[3];
        for (Vector2& v : tri)
            v = Vector2(coordinate(rng), coordinate(rng));
        // Every fourth triangle is flattened into a sliver with one short edge from its first
        // vertex.
        if (trial % 4 == 0)
            tri[2] = Vector2(tri[0].x + 0.3f, tri[0].y + 0.1f);  // slivers
        BitMask2D mask;
        mask.resize(40, 37, true);
        rasterizeTriangle(mask, tri[0], tri[1], tri[2]);
        for (uint32_t y = 0; y < 37; y++) {
            for (uint32_t x = 0; x < 40; x++) {
                const double area = overlapReference(tri, x, y);
                const bool set = mask.get(x, y);
                setBits += set;
                // Float rounding may miss only traces of area.
                if (area > 1e-5 && !set)
                    missed++;
                if (area == 0.0 && set)
                    extra++;
            }
        }
        ASSERT_TRUE(tailBitsClear(mask));
    }
    EXPECT_EQ(missed, 0u);
    EXPECT_EQ(extra, 0u);
    // Rules out a rasteriser that passes by setting almost nothing.
    EXPECT_GT(setBits, 10000u);
}

TEST_F(ChartMaskTest, SliverAndTouchingCorners)
{
    BitMask2D mask;
    mask.resize(8, 8, true);
    // A sliver crossing texel (3, 0) near its top edge.
    rasterizeTriangle(mask, Vector2(0.0f, 0.98f), Vector2(6.0f, 0.99f), Vector2(0.0f, 0.999f));
    // The sliver lies between y = 0.98 and 0.999, all within row 0, so row 1 stays clear.
    EXPECT_TRUE(mask.get(3, 0));
    EXPECT_FALSE(mask.get(3, 1));
    // A corner exactly on a texel boundary covers nothing beyond it.
    mask.resize(8, 8, true);
    // The hypotenuse x + y = 4 passes exactly through the corner of texel (2, 2), which therefore
    // has no area inside the triangle.
    rasterizeTriangle(mask, Vector2(1.0f, 1.0f), Vector2(3.0f, 1.0f), Vector2(1.0f, 3.0f));
    EXPECT_EQ(mask.countSetBits(8, 8), 3u);  // (1, 1), (2, 1), (1, 2)
    EXPECT_FALSE(mask.get(0, 1));
    EXPECT_FALSE(mask.get(1, 0));
    EXPECT_FALSE(mask.get(3, 1));
    EXPECT_FALSE(mask.get(2, 2));
}

// A texel diagonal to a covered one joins the bilinear margin only when the triangle reaches into
// the square one texel around its centre, with a vertex strictly inside or an edge crossing it, as
// the three cases show for texel (5, 5).
TEST_F(ChartMaskTest, BilinearMarginNeedsAVertexOrEdgeInTheSquare)
{
    ChartMaskOptions options;
    options.bilinearMargin = true;
    ChartMasks masks;
    const uint32_t indices[3] = {0, 1, 2};
    struct Case {
        Vector2 tri[3];
        bool diagonalJoins;  // texel (5, 5), diagonal to the covered texel (4, 4)
    };
    const Case cases[] = {
        // Stays away from the square 4.5..6.5 around (5, 5).
        {{Vector2(4.1f, 4.1f), Vector2(4.4f, 4.1f), Vector2(4.1f, 4.4f)}, false},
        // A vertex strictly inside it.
        {{Vector2(4.2f, 4.2f), Vector2(4.9f, 4.2f), Vector2(4.9f, 4.9f)}, true},
        // No vertex inside, but the edge x + y = 9.1 crosses its left side.
        {{Vector2(4.2f, 4.2f), Vector2(4.9f, 4.2f), Vector2(4.2f, 4.9f)}, true},
    };
    for (const Case& c : cases) {
        // One face of three indices into a 10 x 10 mask; the same ChartMasks object is reused for
        // every case.
        buildChartMasks(c.tri, indices, 3, 10, 10, options, masks);
        // Preconditions of each case: the triangle covers (4, 4) but not (5, 5), so only the
        // margin rule can decide (5, 5).
        ASSERT_TRUE(masks.chart.get(4, 4));
        ASSERT_FALSE(masks.chart.get(5, 5));
        EXPECT_EQ(masks.bilinear.get(5, 5), c.diagonalJoins);
        // The margin holds the chart and stays within one texel of it.
        for (uint32_t y = 0; y < 10; y++) {
            for (uint32_t x = 0; x < 10; x++) {
                if (masks.chart.get(x, y)) {
                    EXPECT_TRUE(masks.bilinear.get(x, y));
                }
                // Every margin bit outside the chart must have a chart bit among its eight
                // neighbours.
                if (masks.bilinear.get(x, y) && !masks.chart.get(x, y)) {
                    bool neighbour = false;
                    for (int dy = -1; dy <= 1; dy++)
                        for (int dx = -1; dx <= 1; dx++)
                            neighbour = neighbour || (int(x) + dx >= 0 && int(y) + dy >= 0 && x + dx < 10 &&
                                                      y + dy < 10 && masks.chart.get(x + dx, y + dy));
                    EXPECT_TRUE(neighbour);
                }
            }
        }
    }
}

// The placed mask must equal the chart mask, or the bilinear margin when that is on, dilated by
// the padding, at the same 12 x 7 size; the rotated twin must be its transpose, 7 x 12.
TEST_F(ChartMaskTest, PlacedMaskPadsAndRotates)
{
    // Two faces of an L-shaped chart in a 12 x 7 mask.
    const Vector2 uvs[5] = {Vector2(1.5f, 1.5f), Vector2(9.5f, 1.5f), Vector2(9.5f, 3.0f), Vector2(1.5f, 5.5f),
                            Vector2(3.0f, 5.5f)};
    // Face (0, 1, 2) runs along the top and face (0, 4, 3) down the left side, which together make
    // the L.
    const uint32_t indices[6] = {0, 1, 2, 0, 4, 3};
    struct Case {
        bool bilinear;
        uint32_t padding;
    };
    for (const Case c : {Case{false, 0}, Case{true, 0}, Case{false, 2}, Case{true, 1}}) {
        ChartMaskOptions options;
        options.bilinearMargin = c.bilinear;
        options.padding = c.padding;
        options.allowRotate = true;
        ChartMasks masks;
        buildChartMasks(uvs, indices, 6, 12, 7, options, masks);
        BitMask2D expected;
        // Rebuilds what the placed mask should be from the masks buildChartMasks also returns.
        expected.copyFrom(c.bilinear ? masks.bilinear : masks.chart);
        expected.dilate(c.padding);
        const BitMask2D& placed = *masks.placed;
        ASSERT_EQ(placed.width(), 12u);
        ASSERT_EQ(placed.height(), 7u);
        ASSERT_EQ(masks.rotated.width(), 7u);
        ASSERT_EQ(masks.rotated.height(), 12u);
        for (uint32_t y = 0; y < 7; y++) {
            for (uint32_t x = 0; x < 12; x++) {
                EXPECT_EQ(placed.get(x, y), expected.get(x, y));
                EXPECT_EQ(masks.rotated.get(y, x), placed.get(x, y));
            }
        }
    }
}

}  // namespace
