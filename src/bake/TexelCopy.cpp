#include "bake/TexelCopy.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/util/WorkerThreads.h"

namespace PELK {

namespace {

// Views clear to 0: such a pixel shows no surface.
const unsigned int kNothingDrawn = 0u;
// Texels this far around a flagged texel are copied too.
const int kMargin = 2;
const int64_t kParallelTexels = 1 << 20;

// fn(y) for every row, on `threads` threads (the calling one among them), rows handed out in
// small runs as threads get free.
template <typename Fn>
void forEachRow(int rows, unsigned threads, Fn&& fn) {
    const int kRowsPerShare = 16;
    std::atomic<int> next{0};
    auto work = [&] {
        for (int first = next.fetch_add(kRowsPerShare); first < rows; first = next.fetch_add(kRowsPerShare))
            for (int y = first; y < std::min(rows, first + kRowsPerShare); ++y) fn(y);
    };
    runOnThreads(threads, [&](unsigned) { work(); });
}

// Marks 1 the texels of the box (from x0, y0) that the triangle's edges pass through, walked in
// steps of at most half a texel. True when any was marked.
bool flagTexelsUnderEdges(const osg::Vec2f& A0, const osg::Vec2f& A1, const osg::Vec2f& A2, int x0, int y0,
                          int boxW, int boxH, unsigned char* marks) {
    bool any = false;
    const osg::Vec2f* corners[3] = {&A0, &A1, &A2};
    for (int e = 0; e < 3; ++e) {
        const osg::Vec2f& from = *corners[e];
        const osg::Vec2f edge = *corners[(e + 1) % 3] - from;
        // Corners far outside the atlas (the box is clamped to it) get no more steps than the box needs.
        const float limit = 4.0f * static_cast<float>(boxW + boxH);
        const int steps = static_cast<int>(std::min(std::ceil(2.0f * edge.length()), limit)) + 1;
        for (int k = 0; k <= steps; ++k) {
            const osg::Vec2f p = from + edge * (static_cast<float>(k) / steps);
            const int i = static_cast<int>(std::floor(p.x())) - x0;
            const int j = static_cast<int>(std::floor(p.y())) - y0;
            if (i < 0 || j < 0 || i >= boxW || j >= boxH) continue;
            marks[static_cast<size_t>(j) * boxW + i] = 1;
            any = true;
        }
    }
    return any;
}

// The texels one triangle copies, in copy order (rows of its box, y outer), handed to
// write(x, y, word).
template <typename Write>
void forEachCopiedTexel(const osg::Vec2f& A0, const osg::Vec2f& A1, const osg::Vec2f& A2, int W, int H,
                        const osg::Vec3f& c0, const osg::Vec3f& c1, const osg::Vec3f& c2, const ImageBuffer& view,
                        std::vector<unsigned char>& triangleMask, Write&& write) {
    const float minX = std::min({A0.x(), A1.x(), A2.x()});
    const float maxX = std::max({A0.x(), A1.x(), A2.x()});
    const float minY = std::min({A0.y(), A1.y(), A2.y()});
    const float maxY = std::max({A0.y(), A1.y(), A2.y()});
    if (!std::isfinite(minX + maxX + minY + maxY) || W <= 0 || H <= 0 || view.width <= 0 || view.height <= 0) return;
    // The box over the corners, one texel wider, clamped before any conversion to int.
    const int x0 = static_cast<int>(std::max(0.0f, minX - 1.0f));
    const int x1 = static_cast<int>(std::min(static_cast<float>(W - 1), maxX + 1.0f));
    const int y0 = static_cast<int>(std::max(0.0f, minY - 1.0f));
    const int y1 = static_cast<int>(std::min(static_cast<float>(H - 1), maxY + 1.0f));
    if (x0 > x1 || y0 > y1) return;

    const float D = (A1.y() - A0.y()) * (A2.x() - A0.x()) - (A2.y() - A0.y()) * (A1.x() - A0.x());
    if (!(std::fabs(D) > 0.01f)) return;

    const int boxW = x1 - x0 + 1;
    const int boxH = y1 - y0 + 1;
    const size_t boxCount = static_cast<size_t>(boxW) * boxH;
    // Flags, then the flags grown along rows, then grown along columns.
    triangleMask.assign(2 * boxCount, 0);
    unsigned char* flagged = triangleMask.data();
    unsigned char* grown = flagged + boxCount;

    // Weights at texel centres.
    auto weights = [&](int x, int y, float& b0, float& b1, float& b2) {
        const float px = x + 0.5f;
        const float py = y + 0.5f;
        b1 = ((A2.y() - A0.y()) * (A0.x() - px) - (A0.y() - py) * (A2.x() - A0.x())) / D;
        b2 = ((A0.y() - py) * (A1.x() - A0.x()) - (A1.y() - A0.y()) * (A0.x() - px)) / D;
        b0 = 1.0f - b1 - b2;
    };

    float b0, b1, b2;
    bool any = false;
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            weights(x, y, b0, b1, b2);
            if (b0 >= 0.0f && b1 >= 0.0f && b2 >= 0.0f) {
                flagged[static_cast<size_t>(y - y0) * boxW + (x - x0)] = 1;
                any = true;
            }
        }
    }
    // Where a triangle is thinner than a texel it may hold no texel centre, yet a viewer's filter
    // reads the texels under it: the texels its edges pass through with no flagged texel next to
    // them are flagged too.
    unsigned char* under = grown;
    if (flagTexelsUnderEdges(A0, A1, A2, x0, y0, boxW, boxH, under)) {
        for (int j = 0; j < boxH; ++j)
            for (int i = 0; i < boxW; ++i) {
                unsigned char& mark = under[static_cast<size_t>(j) * boxW + i];
                if (!mark) continue;
                bool flaggedNear = false;
                for (int l = std::max(0, j - 1); l <= std::min(boxH - 1, j + 1) && !flaggedNear; ++l)
                    for (int k = std::max(0, i - 1); k <= std::min(boxW - 1, i + 1) && !flaggedNear; ++k)
                        flaggedNear = flagged[static_cast<size_t>(l) * boxW + k] == 1;
                mark = flaggedNear ? 0 : 2;
            }
        for (size_t t = 0; t < boxCount; ++t) {
            if (under[t] == 2) {
                flagged[t] = 1;
                any = true;
            }
            under[t] = 0;
        }
    }
    if (!any) return;

    // Flagged texels only exist inside the box, so the 5 x 5 neighbourhood test needs no more.
    for (int j = 0; j < boxH; ++j) {
        const unsigned char* row = flagged + static_cast<size_t>(j) * boxW;
        unsigned char* out = grown + static_cast<size_t>(j) * boxW;
        for (int i = 0; i < boxW; ++i) {
            if (!row[i]) continue;
            for (int k = std::max(0, i - kMargin); k <= std::min(boxW - 1, i + kMargin); ++k) out[k] = 1;
        }
    }
    for (int j = 0; j < boxH; ++j) {
        for (int i = 0; i < boxW; ++i) {
            bool copy = false;
            for (int k = std::max(0, j - kMargin); k <= std::min(boxH - 1, j + kMargin) && !copy; ++k)
                copy = grown[static_cast<size_t>(k) * boxW + i] != 0;
            if (!copy) continue;
            const int x = x0 + i;
            const int y = y0 + j;
            weights(x, y, b0, b1, b2);
            const float sxf = std::roundf(b0 * c0.x() + b1 * c1.x() + b2 * c2.x());
            const float syf = std::roundf(b0 * c0.y() + b1 * c1.y() + b2 * c2.y());
            if (!std::isfinite(sxf) || !std::isfinite(syf)) continue;
            const int sx = static_cast<int>(std::min(std::max(sxf, 0.0f), static_cast<float>(view.width - 1)));
            const int sy = static_cast<int>(std::min(std::max(syf, 0.0f), static_cast<float>(view.height - 1)));
            const unsigned int word = view(sx, sy);
            if (word == kNothingDrawn) continue;
            write(x, y, word);
        }
    }
}

}  // namespace

void copyTriangleTexels(const osg::Vec2f& A0, const osg::Vec2f& A1, const osg::Vec2f& A2, ImageBuffer& atlas,
                        const osg::Vec3f& c0, const osg::Vec3f& c1, const osg::Vec3f& c2, const ImageBuffer& view,
                        std::vector<unsigned char>& triangleMask, MaskBuffer& coverage) {
    forEachCopiedTexel(A0, A1, A2, atlas.width, atlas.height, c0, c1, c2, view, triangleMask,
                       [&](int x, int y, unsigned int word) {
                           atlas(x, y) = word;
                           coverage(x, y) = 1;
                       });
}

OrderedAtlas::OrderedAtlas(int width, int height)
    : width(width),
      height(height),
      memory(width > 0 && height > 0 ? sizeof(uint64_t) * static_cast<size_t>(width) * height : 0),
      stamps(static_cast<uint64_t*>(memory.data())) {}

void copyTriangleTexels(const osg::Vec2f& A0, const osg::Vec2f& A1, const osg::Vec2f& A2, OrderedAtlas& atlas,
                        uint32_t face, const osg::Vec3f& c0, const osg::Vec3f& c1, const osg::Vec3f& c2,
                        const ImageBuffer& view, std::vector<unsigned char>& triangleMask) {
    if (!atlas.stamps) return;
    const uint64_t stamp = static_cast<uint64_t>(face) + 1;
    forEachCopiedTexel(A0, A1, A2, atlas.width, atlas.height, c0, c1, c2, view, triangleMask,
                       [&](int x, int y, unsigned int word) {
                           uint64_t* texel = &atlas.stamps[static_cast<size_t>(y) * atlas.width + x];
                           const uint64_t value = stamp << 32 | word;
                           uint64_t seen = __atomic_load_n(texel, __ATOMIC_RELAXED);
                           // The face stamp sits above the word: the largest value is the later face's.
                           while (seen < value && !__atomic_compare_exchange_n(texel, &seen, value, true,
                                                                                __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
                           }
                       });
}

void resolveOrderedAtlas(const OrderedAtlas& ordered, ImageBuffer& atlas, MaskBuffer& coverage) {
    if (!ordered.stamps || atlas.width != ordered.width || atlas.height != ordered.height ||
        coverage.width != ordered.width || coverage.height != ordered.height)
        return;
    for (int y = 0; y < ordered.height; ++y) {
        const uint64_t* row = ordered.stamps + static_cast<size_t>(y) * ordered.width;
        for (int x = 0; x < ordered.width; ++x) {
            if (row[x] == 0) continue;
            atlas(x, y) = static_cast<unsigned int>(row[x]);
            coverage(x, y) = 1;
        }
    }
}

bool findNearestFilled(const MaskBuffer& coverage, int x, int y, int k, int& foundX, int& foundY) {
    const int W = coverage.width;
    const int H = coverage.height;
    auto covered = [&](int px, int py) {
        if (px < 0 || py < 0 || px >= W || py >= H || coverage(px, py) != 1) return false;
        foundX = px;
        foundY = py;
        return true;
    };
    for (int c = -k; c <= k; ++c) {
        if (covered(x - k, y + c) || covered(x + k, y + c) || covered(x + c, y + k) || covered(x + c, y - k))
            return true;
    }
    return false;
}

void fillHoles(ImageBuffer& atlas, const MaskBuffer& coverage, int maxRadius) {
    const int W = atlas.width;
    const int H = atlas.height;
    if (W <= 0 || H <= 0 || maxRadius < 1) return;
    maxRadius = std::min(maxRadius, 254);
    const int far = maxRadius + 1;
    // Threads pay off only on large atlases; small ones finish in a few milliseconds alone.
    const unsigned threads = static_cast<int64_t>(W) * H >= kParallelTexels ? workerThreadCount() : 1u;

    // Distance along the row to the nearest covered texel, capped at maxRadius + 1. The nearest
    // ring that holds a covered texel then follows from the rows around a texel.
    std::vector<unsigned char> rowDistance(static_cast<size_t>(W) * H);
    forEachRow(H, threads, [&](int y) {
        unsigned char* row = rowDistance.data() + static_cast<size_t>(y) * W;
        int last = -far - 1;
        for (int x = 0; x < W; ++x) {
            if (coverage(x, y) == 1) last = x;
            row[x] = static_cast<unsigned char>(std::min(far, x - last));
        }
        last = W + far + 1;
        for (int x = W - 1; x >= 0; --x) {
            if (coverage(x, y) == 1) last = x;
            row[x] = static_cast<unsigned char>(std::min<int>(row[x], std::min(far, last - x)));
        }
    });

    forEachRow(H, threads, [&](int y) {
        for (int x = 0; x < W; ++x) {
            if (coverage(x, y) == 1) continue;
            int ring = far;
            for (int d = 0; d <= maxRadius && d < ring; ++d) {
                for (const int row : {y - d, y + d}) {
                    if (row < 0 || row >= H) continue;
                    const int reach = std::max<int>(d, rowDistance[static_cast<size_t>(row) * W + x]);
                    ring = std::min(ring, reach);
                }
            }
            if (ring > maxRadius) continue;
            int fx, fy;
            if (findNearestFilled(coverage, x, y, ring, fx, fy)) atlas(x, y) = atlas(fx, fy);
        }
    });
}

void fillOutsideCharts(ImageBuffer& atlas, const MaskBuffer& coverage, int ringRadius) {
    const int W = atlas.width;
    const int H = atlas.height;
    if (W <= 0 || H <= 0 || coverage.width != W || coverage.height != H) return;
    ringRadius = std::min(std::max(ringRadius, 1), 254);
    fillHoles(atlas, coverage, ringRadius);

    // Ring after ring outwards from the covered texels with an uncovered neighbour; the texels
    // within ringRadius already hold the ring search's word.
    std::vector<unsigned char> reached(static_cast<size_t>(W) * H);
    std::vector<int32_t> ring;
    auto index = [W](int x, int y) { return static_cast<size_t>(y) * W + x; };
    auto inside = [W, H](int x, int y) { return x >= 0 && y >= 0 && x < W && y < H; };
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) reached[index(x, y)] = coverage(x, y) == 1;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            if (!reached[index(x, y)]) continue;
            bool edge = false;
            for (int dy = -1; dy <= 1 && !edge; ++dy)
                for (int dx = -1; dx <= 1 && !edge; ++dx)
                    edge = inside(x + dx, y + dy) && !reached[index(x + dx, y + dy)];
            if (edge) ring.push_back(y * W + x);
        }
    std::vector<int32_t> next;
    for (int distance = 1; !ring.empty(); ++distance) {
        next.clear();
        for (const int32_t texel : ring) {
            const int x = texel % W;
            const int y = texel / W;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = x + dx;
                    const int ny = y + dy;
                    if (!inside(nx, ny) || reached[index(nx, ny)]) continue;
                    reached[index(nx, ny)] = 1;
                    if (distance > ringRadius) atlas(nx, ny) = atlas(x, y);
                    next.push_back(ny * W + nx);
                }
        }
        ring.swap(next);
    }
}

}  // namespace PELK
