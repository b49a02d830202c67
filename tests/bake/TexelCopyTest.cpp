// Texel copy from a view into the atlas, and the hole fill.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "BakeTestSupport.h"
#include "bake/TexelCopy.h"

using namespace PELK;
using bake_test::rgba;

namespace {

std::shared_ptr<ImageBuffer> filledImage(int w, int h, uint32_t word) {
    auto image = makeImageBuffer(w, h);
    std::fill(image->data.get(), image->data.get() + image->count, word);
    return image;
}

std::unique_ptr<MaskBuffer> emptyMask(int w, int h) {
    auto mask = std::make_unique<MaskBuffer>(w, h);
    std::fill(mask->data.get(), mask->data.get() + mask->count, 0);
    return mask;
}

// A view whose pixel (x, y) names itself: red x, green y.
std::shared_ptr<ImageBuffer> coordinateView(int w, int h) {
    auto view = makeImageBuffer(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) (*view)(x, y) = rgba(x, y, 7);
    return view;
}

bool centreInside(const osg::Vec2f A[3], int x, int y) {
    const osg::Vec2f p(x + 0.5f, y + 0.5f);
    float sign[3];
    for (int i = 0; i < 3; ++i) {
        const osg::Vec2f e = A[(i + 1) % 3] - A[i];
        const osg::Vec2f q = p - A[i];
        sign[i] = e.x() * q.y() - e.y() * q.x();
    }
    return (sign[0] >= 0 && sign[1] >= 0 && sign[2] >= 0) || (sign[0] <= 0 && sign[1] <= 0 && sign[2] <= 0);
}

}  // namespace

TEST(TexelCopy, CopiesThroughBarycentricMappingWithTwoTexelMargin) {
    const int W = 32, H = 32;
    const osg::Vec2f A[3] = {{4.2f, 5.1f}, {25.7f, 8.3f}, {10.4f, 27.9f}};
    // The view is an affine image of the atlas: (3x + 1.3, 2y + 4.6).
    auto map = [](float x, float y) { return osg::Vec3f(3 * x + 1.3f, 2 * y + 4.6f, 0.5f); };
    const osg::Vec3f c[3] = {map(A[0].x(), A[0].y()), map(A[1].x(), A[1].y()), map(A[2].x(), A[2].y())};
    auto view = coordinateView(100, 70);
    auto atlasImage = filledImage(W, H, 0xFF000000u);
    auto coverage = emptyMask(W, H);
    std::vector<unsigned char> scratch;
    copyTriangleTexels(A[0], A[1], A[2], *atlasImage, c[0], c[1], c[2], *view, scratch, *coverage);

    int inside = 0;
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            bool nearInside = false;
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx) nearInside = nearInside || centreInside(A, x + dx, y + dy);
            const bool inBox = x >= 3 && x <= 26 && y >= 4 && y <= 28;
            const bool covered = (*coverage)(x, y) == 1;
            if (centreInside(A, x, y)) {
                ++inside;
                EXPECT_TRUE(covered) << x << "," << y;
            }
            EXPECT_EQ(covered, nearInside && inBox) << x << "," << y;
            if (!covered) {
                EXPECT_EQ((*atlasImage)(x, y), 0xFF000000u);
                continue;
            }
            // The texel centre maps to the view; the nearest view pixel is taken (clamped).
            const osg::Vec3f s = map(x + 0.5f, y + 0.5f);
            const uint32_t word = (*atlasImage)(x, y);
            EXPECT_LE(std::fabs(bake_test::red(word) - std::min(99.0f, s.x())), 0.51f) << x << "," << y;
            EXPECT_LE(std::fabs(bake_test::green(word) - std::min(69.0f, std::max(0.0f, s.y()))), 0.51f)
                << x << "," << y;
        }
    }
    EXPECT_GT(inside, 150);
}

TEST(TexelCopy, CopiesNothingForThinTrianglesOrUndrawnPixels) {
    const int W = 16, H = 16;
    auto view = coordinateView(40, 40);
    std::vector<unsigned char> scratch;
    {
        // |D| = 0.008: no texel is the triangle's.
        auto atlasImage = filledImage(W, H, 0xFF000000u);
        auto coverage = emptyMask(W, H);
        copyTriangleTexels({2, 2}, {12, 2}, {7, 2.0008f}, *atlasImage, {1, 1, 0}, {30, 1, 0}, {15, 30, 0}, *view,
                           scratch, *coverage);
        EXPECT_EQ(std::count(coverage->data.get(), coverage->data.get() + coverage->count, 1), 0);
    }
    {
        // The left half of the view shows nothing: those texels stay uncovered and keep their word.
        auto half = coordinateView(40, 40);
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 20; ++x) (*half)(x, y) = 0;
        auto atlasImage = filledImage(W, H, 0xFF0000FFu);
        auto coverage = emptyMask(W, H);
        copyTriangleTexels({0, 0}, {16, 0}, {0, 16}, *atlasImage, {0, 0, 0}, {40, 0, 0}, {0, 40, 0}, *half, scratch,
                           *coverage);
        for (int y = 0; y < 6; ++y) {
            for (int x = 0; x < 6; ++x) {
                const bool drawn = std::roundf((x + 0.5f) * 2.5f) >= 20;
                EXPECT_EQ((*coverage)(x, y) == 1, drawn) << x << "," << y;
                if (!drawn) {
                    EXPECT_EQ((*atlasImage)(x, y), 0xFF0000FFu);
                }
            }
        }
    }
}

// A viewer's bilinear filter reads, at any point of a triangle, the texel under it and that
// texel's neighbours: where a triangle is thinner than a texel and holds no texel centre, those
// texels must still be its own, not left to the hole fill from other charts.
TEST(TexelCopy, ThinTrianglesCopyEveryTexelTheFilterReadsInsideThem) {
    struct Case {
        const char* name;
        osg::Vec2f A[3];
    } cases[] = {
        {"a sliver holding no texel centre", {{2.0f, 5.1f}, {12.0f, 5.3f}, {7.0f, 5.45f}}},
        {"a needle holding texel centres only at its wide end", {{2.0f, 4.6f}, {2.0f, 6.4f}, {24.0f, 5.2f}}},
    };
    auto map = [](const osg::Vec2f& a) { return osg::Vec3f(3 * a.x() + 1.3f, 2 * a.y() + 4.6f, 0.5f); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int W = 32, H = 12;
        auto view = coordinateView(100, 40);
        auto atlasImage = filledImage(W, H, 0xFF000000u);
        auto coverage = emptyMask(W, H);
        std::vector<unsigned char> scratch;
        copyTriangleTexels(c.A[0], c.A[1], c.A[2], *atlasImage, map(c.A[0]), map(c.A[1]), map(c.A[2]), *view, scratch,
                           *coverage);
        int missing = 0;
        for (float w1 = 0.0f; w1 <= 1.0f; w1 += 0.02f)
            for (float w2 = 0.0f; w1 + w2 <= 1.0f; w2 += 0.02f) {
                const osg::Vec2f p = c.A[0] * (1.0f - w1 - w2) + c.A[1] * w1 + c.A[2] * w2;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int x = int(std::floor(p.x())) + dx, y = int(std::floor(p.y())) + dy;
                        if ((*coverage)(x, y) != 1) ++missing;
                    }
            }
        EXPECT_EQ(missing, 0);
        // The texels come from the view at their barycentric place, as inside any triangle.
        const osg::Vec3f s = map(osg::Vec2f(7.5f, 5.5f));
        EXPECT_LE(std::fabs(bake_test::red((*atlasImage)(7, 5)) - s.x()), 0.51f);
        EXPECT_LE(std::fabs(bake_test::green((*atlasImage)(7, 5)) - s.y()), 0.51f);
    }
}

TEST(TexelCopy, LaterTriangleWinsSharedMarginTexels) {
    const int W = 20, H = 20;
    auto first = filledImage(30, 30, rgba(200, 0, 0));
    auto second = filledImage(30, 30, rgba(0, 200, 0));
    auto atlasImage = filledImage(W, H, 0xFF000000u);
    auto coverage = emptyMask(W, H);
    std::vector<unsigned char> scratch;
    // Two halves of a square sharing the diagonal.
    copyTriangleTexels({2, 2}, {18, 2}, {18, 18}, *atlasImage, {0, 0, 0}, {29, 0, 0}, {29, 29, 0}, *first, scratch,
                       *coverage);
    copyTriangleTexels({2, 2}, {18, 18}, {2, 18}, *atlasImage, {0, 0, 0}, {29, 29, 0}, {0, 29, 0}, *second, scratch,
                       *coverage);
    // Texels of the first triangle within two texels of the second were overwritten.
    EXPECT_EQ((*atlasImage)(12, 10), rgba(0, 200, 0));
    EXPECT_EQ((*atlasImage)(15, 5), rgba(200, 0, 0));
    EXPECT_EQ((*atlasImage)(5, 15), rgba(0, 200, 0));
}

TEST(TexelCopy, FindNearestFilledFollowsRingOrder) {
    struct Case {
        std::vector<std::pair<int, int>> covered;
        int k;
        bool found;
        int x, y;
    };
    // Around (5, 5): the ring is walked by c = -k..k, testing (x-k, y+c), (x+k, y+c), (x+c, y+k),
    // (x+c, y-k) for each c.
    const Case cases[] = {
        {{{7, 4}, {3, 6}}, 2, true, 7, 4},
        {{{4, 3}, {7, 4}}, 2, true, 7, 4},
        {{{4, 7}, {6, 3}}, 2, true, 4, 7},
        {{{3, 3}, {7, 3}}, 2, true, 3, 3},
        {{{5, 6}, {6, 6}}, 2, false, 0, 0},  // inside the ring only
        {{{6, 6}}, 1, true, 6, 6},
        {{{9, 5}}, 4, true, 9, 5},  // (x + k, y) at the image's last column
    };
    for (const Case& test : cases) {
        auto coverage = emptyMask(10, 10);
        for (auto [x, y] : test.covered) (*coverage)(x, y) = 1;
        int fx = -1, fy = -1;
        EXPECT_EQ(findNearestFilled(*coverage, 5, 5, test.k, fx, fy), test.found);
        if (test.found) {
            EXPECT_EQ(fx, test.x);
            EXPECT_EQ(fy, test.y);
        }
    }
}

namespace {

// The nearest covered texel by Chebyshev distance, ties broken by the ring order, found by
// looking at every texel of the image.
void bruteForceFill(ImageBuffer& image, const MaskBuffer& coverage, int maxRadius) {
    const std::vector<uint32_t> words(image.data.get(), image.data.get() + image.count);
    auto source = [&](int x, int y) { return words[x + image.lastRowOffset - y * image.width]; };
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            if (coverage(x, y) == 1) continue;
            long best = -1;
            int bx = 0, by = 0;
            for (int qy = 0; qy < image.height; ++qy) {
                for (int qx = 0; qx < image.width; ++qx) {
                    if (coverage(qx, qy) != 1) continue;
                    const int dx = qx - x, dy = qy - y;
                    const int k = std::max(std::abs(dx), std::abs(dy));
                    if (k > maxRadius) continue;
                    long rank = 1L << 30;
                    if (dx == -k) rank = std::min<long>(rank, 4L * (dy + k) + 0);
                    if (dx == k) rank = std::min<long>(rank, 4L * (dy + k) + 1);
                    if (dy == k) rank = std::min<long>(rank, 4L * (dx + k) + 2);
                    if (dy == -k) rank = std::min<long>(rank, 4L * (dx + k) + 3);
                    const long key = static_cast<long>(k) * 100000 + rank;
                    if (best < 0 || key < best) {
                        best = key;
                        bx = qx;
                        by = qy;
                    }
                }
            }
            if (best >= 0) image(x, y) = source(bx, by);
        }
    }
}

}  // namespace

TEST(HoleFill, MatchesBruteForceNearestSearch) {
    std::mt19937 random(1234);
    struct Case {
        int w, h;
        double density;
        int blobs;
    };
    const Case cases[] = {{37, 23, 0.02, 0}, {64, 64, 0.2, 0}, {41, 57, 0.6, 0}, {70, 50, 0.0, 4}, {1, 30, 0.1, 0}};
    for (const Case& test : cases) {
        auto image = makeImageBuffer(test.w, test.h);
        auto coverage = emptyMask(test.w, test.h);
        std::bernoulli_distribution covered(test.density);
        for (int i = 0; i < image->count; ++i) {
            image->data[i] = random() | 0xFF000000u;
            coverage->data[i] = covered(random) ? 1 : 0;
        }
        // A few small filled discs far apart leave texels more than 10 away from any cover.
        for (int b = 0; b < test.blobs; ++b) {
            const int cx = random() % test.w, cy = random() % test.h;
            for (int y = std::max(0, cy - 2); y <= std::min(test.h - 1, cy + 2); ++y)
                for (int x = std::max(0, cx - 2); x <= std::min(test.w - 1, cx + 2); ++x) (*coverage)(x, y) = 1;
        }
        ImageBuffer expected(test.w, test.h);
        std::copy(image->data.get(), image->data.get() + image->count, expected.data.get());
        bruteForceFill(expected, *coverage, 10);
        fillHoles(*image, *coverage, 10);
        int differing = 0;
        for (int i = 0; i < image->count; ++i) differing += image->data[i] != expected.data[i];
        EXPECT_EQ(differing, 0) << test.w << "x" << test.h << " density " << test.density;
    }
}

TEST(HoleFill, LargeAtlasesFilledOnAllThreadsMatchTheRingSearch) {
    // Large enough for the threaded path; the reference is the plain ring search, one ring after
    // the other.
    const int W = 1100, H = 1000;
    std::mt19937 random(77);
    std::bernoulli_distribution covered(0.05);
    auto image = makeImageBuffer(W, H);
    auto coverage = emptyMask(W, H);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            (*image)(x, y) = random() | 0xFF000000u;
            // A bare band leaves texels more than ten away from any cover.
            (*coverage)(x, y) = (x < 500 || x > 540) && covered(random) ? 1 : 0;
        }
    }
    ImageBuffer expected(W, H);
    std::copy(image->data.get(), image->data.get() + image->count, expected.data.get());
    for (int x = 0; x < W; ++x) {
        for (int y = 0; y < H; ++y) {
            if ((*coverage)(x, y) == 1) continue;
            int fx, fy;
            for (int k = 1; k <= 10; ++k) {
                if (findNearestFilled(*coverage, x, y, k, fx, fy)) {
                    expected(x, y) = (*image)(fx, fy);
                    break;
                }
            }
        }
    }
    fillHoles(*image, *coverage, 10);
    int differing = 0;
    for (int i = 0; i < image->count; ++i) differing += image->data[i] != expected.data[i];
    EXPECT_EQ(differing, 0);
}
