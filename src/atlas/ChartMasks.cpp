/*
 * Builds the coverage masks of one chart. Every triangle is rasterised conservatively into the
 * chart mask: 8 x 8 texel blocks are tested against its edges first, and the triangle is clipped
 * to single texels only where a block or texel is undecided. An optional bilinear margin then adds
 * uncovered texels next to covered ones that some face reaches within a 2 x 2 square, found
 * through a grid of faces per cell. Padding dilates the result, and the rotated mask is the
 * transpose of whichever mask was built last, which `placed` points to.
 */
#include "atlas/ChartMasks.h"

#include <algorithm>
#include <cmath>

#include "atlas/Array.h"
#include "atlas/GeometryTests.h"

namespace atlas {
namespace internal {

namespace {

// A block whose centre lies at least this far inside every edge is wholly inside the triangle, and
// one this far outside any edge is wholly outside.
constexpr float kBlockRadius = 5.6568542f;      // sqrt(32): half diagonal of an 8 x 8 block
constexpr float kTexelRadius = 0.70710678f;     // 1 / sqrt(2): half diagonal of a texel
constexpr uint32_t kBlockSize = 8;

// First and last texel (inclusive) whose centre range the interval [lo, hi] reaches,
// clamped to [0, size - 1]; last < first when empty.
void texelRange(float lo, float hi, uint32_t size, int64_t& first, int64_t& last)
{
    // Clamped floor of lo: lo = -3.2 gives 0, lo = 5.7 gives 5, and lo at or past size gives size,
    // which is past last.
    first = static_cast<int64_t>(std::floor(std::min(std::max(0.0f, lo), static_cast<float>(size))));
    const float top = std::min(hi, static_cast<float>(size) - 1.0f);
    // hi = 3.2 gives last 4. hi below -1 gives -1, an empty range for any first of 0 or more.
    last = top < -1.0f ? -1 : static_cast<int64_t>(std::ceil(top));
    last = std::min<int64_t>(last, static_cast<int64_t>(size) - 1);
}

// Polygon clipped against one side of the texel square (centred at the origin). The
// clipped coordinate is set exactly, so a polygon that only touches a side has zero area.
uint32_t clipPolygon(const Vector2* in, uint32_t count, int axis, float limit, bool keepAbove, Vector2* out)
{
    // One pass of polygon clipping: each edge s -> e adds its crossing point when it crosses the
    // limit and adds e when e is kept. Each pass on a convex polygon adds at most one vertex, so a
    // triangle after four passes has at most seven.
    uint32_t n = 0;
    for (uint32_t i = 0; i < count; i++) {
        const Vector2& s = in[(i + count - 1) % count];
        const Vector2& e = in[i];
        const float sv = axis == 0 ? s.x : s.y;
        const float ev = axis == 0 ? e.x : e.y;
        const bool sIn = keepAbove ? sv >= limit : sv <= limit;
        const bool eIn = keepAbove ? ev >= limit : ev <= limit;
        if (sIn != eIn) {
            // sIn != eIn implies sv != ev, so the divisor is never zero.
            const float t = (limit - sv) / (ev - sv);
            Vector2 p;
            if (axis == 0) {
                p.x = limit;
                p.y = s.y + (e.y - s.y) * t;
            } else {
                p.x = s.x + (e.x - s.x) * t;
                p.y = limit;
            }
            out[n++] = p;
        }
        if (eIn)
            out[n++] = e;
    }
    return n;
}

bool overlapsTexel(const Vector2 corners[3], float cx, float cy)
{
    // The clips alternate between the two buffers and end in a; sixteen entries exceed the seven a
    // clipped triangle can reach.
    Vector2 a[16], b[16];
    for (int i = 0; i < 3; i++)
        a[i] = Vector2(corners[i].x - cx, corners[i].y - cy);
    uint32_t n = clipPolygon(a, 3, 0, -0.5f, true, b);
    n = clipPolygon(b, n, 1, -0.5f, true, a);
    n = clipPolygon(a, n, 0, 0.5f, false, b);
    n = clipPolygon(b, n, 1, 0.5f, false, a);
    if (n < 3)
        return false;
    // Relative to the first vertex: a polygon lying on one line sums to exactly 0.
    float twiceArea = 0.0f;
    for (uint32_t i = 1; i + 1 < n; i++) {
        const Vector2 p = a[i] - a[0];
        const Vector2 q = a[i + 1] - a[0];
        twiceArea += p.x * q.y - q.x * p.y;
    }
    // The area must be strictly positive: a triangle touching the texel only along a side or at a
    // corner leaves it clear.
    return std::fabs(twiceArea) * 0.5f > 0.0f;
}

// Faces listed per 8 x 8 texel cell of their bounding box, for the bilinear margin.
class FaceGrid {
public:
    // Each axis has one cell more than the texel count needs: width 20 gives 3 + 1 = 4 columns.
    // cellOf clamps everything past the last cell into it.
    FaceGrid(const Vector2* uvs, const uint32_t* indices, uint32_t faceCount, uint32_t width, uint32_t height)
        : m_cellsX((width + kBlockSize - 1) / kBlockSize + 1), m_cellsY((height + kBlockSize - 1) / kBlockSize + 1)
    {
        const uint64_t cells = static_cast<uint64_t>(m_cellsX) * m_cellsY;
        m_starts.resize(static_cast<uint32_t>(cells + 1));
        // Counting sort. Pass 0 counts the faces of each cell into m_starts[cell + 1], and the
        // prefix sum turns counts into starts. Pass 1 writes each face through the cell's m_fill
        // cursor, so every cell lists its faces in ascending order, and a face appears in each
        // cell its bounding box overlaps.
        for (int pass = 0; pass < 2; pass++) {
            for (uint32_t f = 0; f < faceCount; f++) {
                uint32_t cx0, cy0, cx1, cy1;
                cellBox(uvs, indices + f * 3, cx0, cy0, cx1, cy1);
                for (uint32_t cy = cy0; cy <= cy1; cy++) {
                    for (uint32_t cx = cx0; cx <= cx1; cx++) {
                        const uint32_t cell = cy * m_cellsX + cx;
                        if (pass == 0)
                            m_starts[cell + 1]++;
                        else
                            m_faces[m_fill[cell]++] = f;
                    }
                }
            }
            if (pass == 0) {
                for (uint32_t c = 0; c < cells; c++)
                    m_starts[c + 1] += m_starts[c];
                m_faces.resize(m_starts[static_cast<uint32_t>(cells)]);
                m_fill.resize(static_cast<uint32_t>(cells));
                for (uint32_t c = 0; c < cells; c++)
                    m_fill[c] = m_starts[c];
            }
        }
    }

    uint32_t cellOf(float coordinate, uint32_t cellCount) const
    {
        // Zero, negative and NaN coordinates all go to cell 0.
        if (!(coordinate > 0.0f))
            return 0;
        const float cell = coordinate / static_cast<float>(kBlockSize);
        // Clamped to the last cell: coordinate 100 with 4 cells gives 12.5, so cell 3.
        return cell >= static_cast<float>(cellCount - 1) ? cellCount - 1 : static_cast<uint32_t>(cell);
    }

    uint32_t cellsX() const { return m_cellsX; }
    uint32_t cellsY() const { return m_cellsY; }
    const uint32_t* begin(uint32_t cell) const { return m_faces.data() + m_starts[cell]; }
    const uint32_t* end(uint32_t cell) const { return m_faces.data() + m_starts[cell + 1]; }

private:
    void cellBox(const Vector2* uvs, const uint32_t* face, uint32_t& cx0, uint32_t& cy0, uint32_t& cx1,
                 uint32_t& cy1) const
    {
        float minX = uvs[face[0]].x, maxX = minX, minY = uvs[face[0]].y, maxY = minY;
        for (int i = 1; i < 3; i++) {
            minX = std::min(minX, uvs[face[i]].x);
            maxX = std::max(maxX, uvs[face[i]].x);
            minY = std::min(minY, uvs[face[i]].y);
            maxY = std::max(maxY, uvs[face[i]].y);
        }
        cx0 = cellOf(minX, m_cellsX);
        cx1 = cellOf(maxX, m_cellsX);
        cy0 = cellOf(minY, m_cellsY);
        cy1 = cellOf(maxY, m_cellsY);
    }

    uint32_t m_cellsX;
    uint32_t m_cellsY;
    Array<uint32_t> m_starts;
    Array<uint32_t> m_faces;
    Array<uint32_t> m_fill;
};

// A chart vertex strictly inside the 2 x 2 square around the texel, or a chart edge
// crossing one of its sides.
bool reachesBilinearSquare(const Vector2* uvs, const uint32_t* face, float x0, float y0, float x1, float y1)
{
    for (int i = 0; i < 3; i++) {
        const Vector2& v = uvs[face[i]];
        if (v.x > x0 && v.x < x1 && v.y > y0 && v.y < y1)
            return true;
    }
    const Vector2 square[4] = {Vector2(x0, y0), Vector2(x1, y0), Vector2(x1, y1), Vector2(x0, y1)};
    for (int i = 0; i < 3; i++) {
        const Vector2& a = uvs[face[i]];
        const Vector2& b = uvs[face[(i + 1) % 3]];
        for (int s = 0; s < 4; s++) {
            if (segmentsIntersect(a, b, square[s], square[(s + 1) % 4], 0.0f))
                return true;
        }
    }
    return false;
}

bool hasSetNeighbour(const BitMask2D& mask, uint32_t x, uint32_t y)
{
    for (int dy = -1; dy <= 1; dy++) {
        for (int dx = -1; dx <= 1; dx++) {
            if (dx == 0 && dy == 0)
                continue;
            const int64_t nx = static_cast<int64_t>(x) + dx, ny = static_cast<int64_t>(y) + dy;
            // Neighbours outside the mask are skipped, so texels on the border still test their
            // in-range neighbours.
            if (nx < 0 || ny < 0 || nx >= mask.width() || ny >= mask.height())
                continue;
            if (mask.get(static_cast<uint32_t>(nx), static_cast<uint32_t>(ny)))
                return true;
        }
    }
    return false;
}

void addBilinearMargin(const Vector2* uvs, const uint32_t* indices, uint32_t faceCount, ChartMasks& masks)
{
    const BitMask2D& chart = masks.chart;
    BitMask2D& bilinear = masks.bilinear;
    // Starting from a copy means the margin only adds texels; the early return leaves bilinear
    // equal to chart.
    bilinear.copyFrom(chart);
    const uint32_t width = chart.width(), height = chart.height();
    if (width == 0 || height == 0 || faceCount == 0)
        return;
    FaceGrid grid(uvs, indices, faceCount, width, height);
    for (uint32_t y = 0; y < height; y++) {
        for (uint32_t x = 0; x < width; x++) {
            // Only clear texels with a covered one among their eight neighbours are candidates, so
            // the margin is at most one texel wide.
            if (chart.get(x, y) || !hasSetNeighbour(chart, x, y))
                continue;
            // Texel 3 gets the square 2.5 .. 4.5 on each axis, reaching half a texel behind and
            // one and a half ahead.
            const float x0 = static_cast<float>(x) - 0.5f, x1 = static_cast<float>(x) + 1.5f;
            const float y0 = static_cast<float>(y) - 0.5f, y1 = static_cast<float>(y) + 1.5f;
            // Each face is listed in every cell its bounding box overlaps, so any face reaching
            // the square is in one of these cells. A face listed in several cells may be tested
            // more than once.
            const uint32_t cx0 = grid.cellOf(x0, grid.cellsX()), cx1 = grid.cellOf(x1, grid.cellsX());
            const uint32_t cy0 = grid.cellOf(y0, grid.cellsY()), cy1 = grid.cellOf(y1, grid.cellsY());
            bool hit = false;
            for (uint32_t cy = cy0; cy <= cy1 && !hit; cy++) {
                for (uint32_t cx = cx0; cx <= cx1 && !hit; cx++) {
                    const uint32_t cell = cy * grid.cellsX() + cx;
                    for (const uint32_t* f = grid.begin(cell); f != grid.end(cell); f++) {
                        if (reachesBilinearSquare(uvs, indices + *f * 3, x0, y0, x1, y1)) {
                            hit = true;
                            break;
                        }
                    }
                }
            }
            if (hit)
                bilinear.set(x, y);
        }
    }
}

}  // namespace

void rasterizeTriangle(BitMask2D& mask, Vector2 v0, Vector2 v1, Vector2 v2)
{
    // Twice the signed area; negative for a clockwise triangle.
    const float area = (v1.x - v0.x) * (v2.y - v0.y) - (v2.x - v0.x) * (v1.y - v0.y);
    // The negated test also rejects a NaN area, so degenerate and non-finite triangles set
    // nothing.
    if (!(area != 0.0f) || !isFinite(v0) || !isFinite(v1) || !isFinite(v2))
        return;
    // Swapping two corners makes the triangle counter-clockwise, so the normals below point
    // inward.
    if (area < 0.0f)
        std::swap(v1, v2);
    const Vector2 corners[3] = {v0, v1, v2};
    // Inward unit normals (the interior of a counter-clockwise triangle lies to the left).
    Vector2 normals[3];
    float offsets[3];
    for (int i = 0; i < 3; i++) {
        const Vector2& a = corners[i];
        const Vector2& b = corners[(i + 1) % 3];
        Vector2 n(a.y - b.y, b.x - a.x);
        const float l = length(n);
        // l is nonzero, because a nonzero area means no two corners coincide.
        n = n * (1.0f / l);
        normals[i] = n;
        offsets[i] = dot(n, a);
    }
    const float minX = std::min({v0.x, v1.x, v2.x}), maxX = std::max({v0.x, v1.x, v2.x});
    const float minY = std::min({v0.y, v1.y, v2.y}), maxY = std::max({v0.y, v1.y, v2.y});
    int64_t x0, x1, y0, y1;
    texelRange(minX, maxX, mask.width(), x0, x1);
    texelRange(minY, maxY, mask.height(), y0, y1);
    // Signed distance from edge i's line, positive on the triangle's side.
    auto distance = [&](int i, float px, float py) { return normals[i].x * px + normals[i].y * py - offsets[i]; };
    // Blocks start at the first texel of the range, not at multiples of eight.
    for (int64_t by = y0; by <= y1; by += kBlockSize) {
        const int64_t byEnd = std::min<int64_t>(by + kBlockSize - 1, y1);
        for (int64_t bx = x0; bx <= x1; bx += kBlockSize) {
            const int64_t bxEnd = std::min<int64_t>(bx + kBlockSize - 1, x1);
            // This is the centre of a full block. A partial block at the range end is tested as
            // the full block, whose area contains it, so both verdicts still hold.
            const float cx = static_cast<float>(bx) + 4.0f, cy = static_cast<float>(by) + 4.0f;
            bool outside = false, inside = true;
            for (int i = 0; i < 3; i++) {
                const float d = distance(i, cx, cy);
                outside = outside || d <= -kBlockRadius;
                inside = inside && d >= kBlockRadius;
            }
            if (outside)
                continue;
            if (inside) {
                for (int64_t y = by; y <= byEnd; y++)
                    mask.setSpan(static_cast<uint32_t>(y), static_cast<uint32_t>(bx), static_cast<uint32_t>(bxEnd + 1));
                continue;
            }
            for (int64_t y = by; y <= byEnd; y++) {
                const float py = static_cast<float>(y) + 0.5f;
                for (int64_t x = bx; x <= bxEnd; x++) {
                    const float px = static_cast<float>(x) + 0.5f;
                    // The same test per texel: wholly inside sets it, wholly outside an edge skips
                    // it, and anything between is decided by exact clipping.
                    bool allInside = true, farOutside = false;
                    for (int i = 0; i < 3; i++) {
                        const float d = distance(i, px, py);
                        allInside = allInside && d >= kTexelRadius;
                        farOutside = farOutside || d < -kTexelRadius;
                    }
                    if (farOutside)
                        continue;
                    if (allInside || overlapsTexel(corners, px, py))
                        mask.set(static_cast<uint32_t>(x), static_cast<uint32_t>(y));
                }
            }
        }
    }
}

void transposeMask(const BitMask2D& src, BitMask2D& dst)
{
    dst.resize(src.height(), src.width(), true);
    for (uint32_t y = 0; y < src.height(); y++) {
        const uint64_t* words = src.row(y);
        for (uint32_t k = 0; k < src.rowWords(); k++) {
            uint64_t w = words[k];
            // Only set bits are visited: the count of trailing zeros gives the lowest one, and w
            // &= w - 1 clears it.
            while (w) {
                const uint32_t bit = static_cast<uint32_t>(__builtin_ctzll(w));
                w &= w - 1;
                dst.set(y, k * 64 + bit);
            }
        }
    }
}

void buildChartMasks(const Vector2* uvs, const uint32_t* indices, uint32_t indexCount, uint32_t width,
                     uint32_t height, const ChartMaskOptions& options, ChartMasks& masks)
{
    masks.chart.resize(width, height, true);
    // Indices past the last multiple of three are ignored.
    const uint32_t faceCount = indexCount / 3;
    for (uint32_t f = 0; f < faceCount; f++)
        rasterizeTriangle(masks.chart, uvs[indices[f * 3]], uvs[indices[f * 3 + 1]], uvs[indices[f * 3 + 2]]);
    const BitMask2D* placed = &masks.chart;
    if (options.bilinearMargin) {
        // The margin is taken from the chart mask, and the padding below dilates whichever mask
        // came last, so padding includes the margin.
        addBilinearMargin(uvs, indices, faceCount, masks);
        placed = &masks.bilinear;
    } else {
        // An empty mask marks the step as skipped; writeChartImage tests the width to tell.
        masks.bilinear.resize(0, 0, true);
    }
    if (options.padding > 0) {
        masks.padding.copyFrom(*placed);
        masks.padding.dilate(options.padding);
        placed = &masks.padding;
    } else {
        masks.padding.resize(0, 0, true);
    }
    masks.placed = placed;
    // The rotated mask is built last so that it includes margin and padding.
    if (options.allowRotate)
        transposeMask(*placed, masks.rotated);
    else
        masks.rotated.resize(0, 0, true);
}

}  // namespace internal
}  // namespace atlas
