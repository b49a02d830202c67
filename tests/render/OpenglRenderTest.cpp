#include "render/OpenglRender.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using namespace PELK;

namespace {

uint32_t rgba(unsigned r, unsigned g, unsigned b, unsigned a) {
    return r | g << 8 | b << 16 | a << 24;
}

// Channel-wise comparison with one step of rounding slack.
::testing::AssertionResult sameColour(uint32_t actual, uint32_t expected) {
    for (int shift = 0; shift < 32; shift += 8) {
        const int a = (actual >> shift) & 0xFF;
        const int e = (expected >> shift) & 0xFF;
        if (std::abs(a - e) > 1) {
            return ::testing::AssertionFailure()
                   << "got " << ((actual >> 0) & 0xFF) << "," << ((actual >> 8) & 0xFF) << ","
                   << ((actual >> 16) & 0xFF) << "," << (actual >> 24) << " expected "
                   << ((expected >> 0) & 0xFF) << "," << ((expected >> 8) & 0xFF) << ","
                   << ((expected >> 16) & 0xFF) << "," << (expected >> 24);
        }
    }
    return ::testing::AssertionSuccess();
}

// An axis-aligned rectangle in normalised device coordinates at depth z (MVP = identity),
// with texture coordinates (0, 0) at its lower-left and (1, 1) at its upper-right corner.
struct Quad {
    Quad(float x0, float y0, float x1, float y1, float z = 0.0f)
        : positions{x0, y0, z, x1, y0, z, x1, y1, z, x0, y1, z},
          uvs{0, 0, 1, 0, 1, 1, 0, 1},
          indices{0, 1, 2, 0, 2, 3} {}
    std::vector<float> positions;
    std::vector<float> uvs;
    std::vector<uint32_t> indices;
};

struct Look {
    float colour[4] = {1, 1, 1, 1};
    float opacity = 1.0f;
    float depthOffset = 0.0f;
    const std::vector<uint32_t>* diffuse = nullptr;
    int diffuseWidth = 0, diffuseHeight = 0;
    const std::vector<uint32_t>* alpha = nullptr;
    int alphaWidth = 0, alphaHeight = 0;
};

Look coloured(float r, float g, float b, float a = 1.0f, float opacity = 1.0f) {
    Look look;
    look.colour[0] = r;
    look.colour[1] = g;
    look.colour[2] = b;
    look.colour[3] = a;
    look.opacity = opacity;
    return look;
}

int drawQuad(OpenglRender& render, const Quad& quad, const Look& look) {
    return render.draw(quad.positions.data(), quad.uvs.data(), quad.indices.data(),
                       static_cast<int>(quad.positions.size() / 3),
                       static_cast<int>(quad.indices.size()), look.diffuse, look.diffuseWidth,
                       look.diffuseHeight, look.alpha, look.alphaWidth, look.alphaHeight,
                       Matrixf(), look.colour, look.opacity, look.depthOffset);
}

std::shared_ptr<ImageBuffer> read(OpenglRender& render, int w, int h) {
    auto image = makeImageBuffer(w, h);
    EXPECT_EQ(render.readBack(w, h, *image), 0);
    return image;
}

class OpenglRenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(initRender(), 0);
        render = currentRender();
        ASSERT_NE(render, nullptr);
    }
    void TearDown() override { EXPECT_EQ(releaseRender(), 0); }

    OpenglRender* render = nullptr;
};

}  // namespace

TEST(OpenglRenderLifecycle, RendererStartsNoThreadThatAForkedProcessWouldLack) {
    // Counted from before the process's first renderer when the test runs in a process of its own.
    auto threads = [] {
        int count = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) count += entry.exists();
        return count;
    };
    const int before = threads();
    ASSERT_EQ(initRender(), 0);
    OpenglRender* render = currentRender();
    ASSERT_NE(render, nullptr);
    Quad quad(-1, -1, 1, 1);
    std::vector<uint32_t> pixels(16 * 16, rgba(0, 255, 0, 255));
    Look look;
    look.diffuse = &pixels;
    look.diffuseWidth = look.diffuseHeight = 16;
    look.opacity = 0.5f;  // another program variant than the opaque draws
    ASSERT_EQ(render->setViewport(4, 4), 0);
    ASSERT_EQ(drawQuad(*render, quad, look), 0);
    read(*render, 4, 4);
    EXPECT_EQ(threads(), before);
    EXPECT_TRUE(render->forkable());
    EXPECT_EQ(releaseRender(), 0);
}

TEST(OpenglRenderLifecycle, RasteriserThreadsSetByTheUserAreKeptAndMakeTheRendererUnforkable) {
    // In a fresh process: the settings count as the process's first renderer finds them.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("LP_NUM_THREADS", "2", 1);
            const bool unforkable = initRender() == 0 && !currentRender()->forkable();
            const char* kept = std::getenv("LP_NUM_THREADS");
            std::_Exit(unforkable && kept && std::string(kept) == "2" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(OpenglRenderLifecycle, InitReleaseAndInitAgain) {
    EXPECT_EQ(releaseRender(), 0);  // nothing to release
    EXPECT_EQ(currentRender(), nullptr);
    ASSERT_EQ(initRender(), 0);
    OpenglRender* first = currentRender();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->width, 1024);
    EXPECT_EQ(first->height, 1024);
    EXPECT_EQ(initRender(), 0);  // answers for the existing renderer
    EXPECT_EQ(currentRender(), first);
    EXPECT_EQ(releaseRender(), 0);
    EXPECT_EQ(currentRender(), nullptr);
    EXPECT_EQ(releaseRender(), 0);

    ASSERT_EQ(initRender(), 0);
    OpenglRender* again = currentRender();
    ASSERT_NE(again, nullptr);
    ASSERT_EQ(again->setViewport(4, 4), 0);
    ASSERT_EQ(drawQuad(*again, Quad(-1, -1, 1, 1), coloured(0, 1, 0)), 0);
    EXPECT_TRUE(sameColour((*read(*again, 4, 4))(2, 2), rgba(0, 255, 0, 255)));
    EXPECT_EQ(releaseRender(), 0);
}

TEST_F(OpenglRenderTest, UntexturedTriangleTakesTheDiffuseColour) {
    struct Case {
        Look look;
        uint32_t expected;
    };
    // No textures: colour = diffuse colour, alpha = diffuse alpha x opacity. At opacity 1
    // blending is off, so even a translucent diffuse colour replaces what was there.
    const Case cases[] = {
        {coloured(1.0f, 0.5f, 0.25f), rgba(255, 128, 64, 255)},
        {coloured(1.0f, 0.0f, 0.0f, 0.5f), rgba(255, 0, 0, 128)},
        {coloured(0.0f, 0.0f, 1.0f, 1.0f, 0.5f), rgba(0, 0, 128, 0)},  // blended over the clear
    };
    for (const Case& c : cases) {
        render->clearCache();
        ASSERT_EQ(render->setViewport(16, 16), 0);
        // The lower-left half of the viewport.
        Quad triangle(-1, -1, 1, 1);
        triangle.indices = {0, 1, 3};
        ASSERT_EQ(drawQuad(*render, triangle, c.look), 0);
        auto image = read(*render, 16, 16);
        EXPECT_TRUE(sameColour((*image)(2, 13), c.expected));  // near the bottom-left corner
        EXPECT_EQ((*image)(13, 2), 0u);                        // the cleared top-right corner
    }
}

TEST_F(OpenglRenderTest, ReadBackRowZeroIsTheTopOfTheViewport) {
    // Both alive at once: a freed array's address may come back for the next one.
    const Quad top(-1, 0, 1, 1);
    const Quad bottom(-1, -1, 1, 0);
    ASSERT_EQ(render->setViewport(8, 6), 0);
    ASSERT_EQ(drawQuad(*render, top, coloured(1, 0, 0)), 0);
    ASSERT_EQ(drawQuad(*render, bottom, coloured(0, 0, 1)), 0);
    auto image = read(*render, 8, 6);
    for (int x = 0; x < 8; ++x) {
        EXPECT_TRUE(sameColour((*image)(x, 0), rgba(255, 0, 0, 255)));
        EXPECT_TRUE(sameColour((*image)(x, 5), rgba(0, 0, 255, 255)));
    }
    // In memory the bottom row comes first, as glReadPixels delivers it.
    EXPECT_TRUE(sameColour(image->data[0], rgba(0, 0, 255, 255)));
}

TEST_F(OpenglRenderTest, TexturedQuadShowsTheTextureUpright) {
    // Texture memory starts with the image's top row; drawn at one texel per pixel with
    // t = 1 at the top, the read-back image equals the texture texel for texel.
    const int w = 4;
    const int h = 3;
    std::vector<uint32_t> pixels(w * h);
    for (int i = 0; i < w * h; ++i) pixels[i] = rgba(20 * i, 255 - 20 * i, (i * 97) & 0xFF, 255);
    Look look;
    look.diffuse = &pixels;
    look.diffuseWidth = w;
    look.diffuseHeight = h;
    ASSERT_EQ(render->setViewport(w, h), 0);
    ASSERT_EQ(drawQuad(*render, Quad(-1, -1, 1, 1), look), 0);
    auto image = read(*render, w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            EXPECT_TRUE(sameColour((*image)(x, y), pixels[y * w + x])) << x << "," << y;
        }
    }
}

TEST_F(OpenglRenderTest, DepthPrefersTheSurfaceNearestTheMiddlePlane) {
    // Window depth = (z + 1) / 2; fragment depth = |window depth + offset - 0.5|.
    struct Case {
        float zA, zB, offset;
        bool aWins;  // when drawn second as well as first; false: B wins both ways
        bool firstWins;
    };
    const Case cases[] = {
        {0.2f, -0.6f, 0.0f, true, false},   // 0.1 against 0.3
        {-0.2f, 0.4f, 0.0f, true, false},   // behind and in front of the plane: 0.1 against 0.2
        {-0.2f, 0.4f, -0.2f, false, false}, // the offset moves the plane: 0.3 against 0
        {0.3f, 0.3f, 0.0f, false, true},    // equal depth: the first drawn stays
    };
    for (const Case& c : cases) {
        for (bool aFirst : {true, false}) {
            SCOPED_TRACE(testing::Message() << "zA " << c.zA << " zB " << c.zB << " offset "
                                            << c.offset << (aFirst ? " A first" : " B first"));
            const Quad a(-1, -1, 1, 1, c.zA);
            const Quad b(-1, -1, 1, 1, c.zB);
            Look red = coloured(1, 0, 0);
            Look green = coloured(0, 1, 0);
            red.depthOffset = green.depthOffset = c.offset;
            render->clearCache();  // the last case's arrays are gone
            ASSERT_EQ(render->setViewport(4, 4), 0);
            if (aFirst) {
                ASSERT_EQ(drawQuad(*render, a, red), 0);
                ASSERT_EQ(drawQuad(*render, b, green), 0);
            } else {
                ASSERT_EQ(drawQuad(*render, b, green), 0);
                ASSERT_EQ(drawQuad(*render, a, red), 0);
            }
            const bool aExpected = c.firstWins ? aFirst : c.aWins;
            EXPECT_TRUE(sameColour((*read(*render, 4, 4))(1, 1),
                                   aExpected ? rgba(255, 0, 0, 255) : rgba(0, 255, 0, 255)));
        }
    }
}

TEST_F(OpenglRenderTest, BlendingKeepsTheDestinationAlpha) {
    std::vector<uint32_t> halfAlpha(2 * 2, rgba(128, 0, 0, 255));  // red channel is the alpha
    struct Case {
        const char* name;
        bool opaqueBelow;
        Look look;
        uint32_t expected;
    };
    Look alphaTextured = coloured(1, 0, 0);
    alphaTextured.alpha = &halfAlpha;
    alphaTextured.alphaWidth = alphaTextured.alphaHeight = 2;
    const Case cases[] = {
        {"over opaque blue", true, coloured(1, 0, 0, 1, 0.5f), rgba(128, 0, 128, 255)},
        {"over the clear", false, coloured(1, 0, 0, 1, 0.5f), rgba(128, 0, 0, 0)},
        {"alpha texture at opacity 1", true, alphaTextured, rgba(128, 0, 127, 255)},
        {"opacity 1 replaces", true, coloured(1, 0, 0, 0.5f), rgba(255, 0, 0, 128)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Quad below(-1, -1, 1, 1, 0.4f);  // depth 0.2
        const Quad above(-1, -1, 1, 1, 0.2f);  // depth 0.1: in front
        render->clearCache();
        ASSERT_EQ(render->setViewport(4, 4), 0);
        if (c.opaqueBelow) {
            ASSERT_EQ(drawQuad(*render, below, coloured(0, 0, 1)), 0);
        }
        ASSERT_EQ(drawQuad(*render, above, c.look), 0);
        EXPECT_TRUE(sameColour((*read(*render, 4, 4))(2, 2), c.expected));
    }
}

TEST_F(OpenglRenderTest, SameArraysUploadOnce) {
    Quad quad(-1, -1, 1, 1);
    std::vector<uint32_t> pixels(8 * 8, rgba(0, 0, 255, 255));
    Look look;
    look.diffuse = &pixels;
    look.diffuseWidth = look.diffuseHeight = 8;

    const uint64_t start = render->uploadCount();
    ASSERT_EQ(render->setViewport(4, 4), 0);
    ASSERT_EQ(drawQuad(*render, quad, look), 0);
    // Positions, texture coordinates, indices, the diffuse texture and the white alpha texel.
    EXPECT_EQ(render->uploadCount(), start + 5);
    ASSERT_EQ(drawQuad(*render, quad, look), 0);
    EXPECT_EQ(render->uploadCount(), start + 5);

    // New contents at the same address and size: the cached upload stays in use until
    // clearCache, which is what the callers' clearCache is for.
    quad.positions.assign({-1, -1, 0, 0, -1, 0, 0, 0, 0, -1, 0, 0});  // lower-left quarter only
    std::fill(pixels.begin(), pixels.end(), rgba(255, 0, 0, 255));
    ASSERT_EQ(render->setViewport(4, 4), 0);
    ASSERT_EQ(drawQuad(*render, quad, look), 0);
    EXPECT_EQ(render->uploadCount(), start + 5);
    auto image = read(*render, 4, 4);
    EXPECT_TRUE(sameColour((*image)(3, 0), rgba(0, 0, 255, 255)));

    // The same address with another size is another array.
    Look smaller = look;
    smaller.diffuseWidth = 4;
    smaller.diffuseHeight = 4;
    std::vector<uint32_t>& resized = pixels;
    resized.resize(16);
    smaller.diffuse = &resized;
    ASSERT_EQ(drawQuad(*render, quad, smaller), 0);
    EXPECT_EQ(render->uploadCount(), start + 6);

    render->clearCache();
    ASSERT_EQ(render->setViewport(4, 4), 0);
    ASSERT_EQ(drawQuad(*render, quad, look = smaller), 0);
    EXPECT_EQ(render->uploadCount(), start + 11);
    image = read(*render, 4, 4);
    EXPECT_TRUE(sameColour((*image)(0, 3), rgba(255, 0, 0, 255)));  // the new contents
    EXPECT_EQ((*image)(3, 0), 0u);                                   // and the new geometry
}

TEST_F(OpenglRenderTest, UploadMakesWhatADrawUsesAndRefusesWhatADrawRefuses) {
    Quad quad(-1, -1, 1, 1);
    std::vector<uint32_t> pixels(8 * 8, rgba(0, 255, 0, 255));
    const uint64_t start = render->uploadCount();
    ASSERT_EQ(render->upload(quad.positions.data(), quad.uvs.data(), quad.indices.data(), 4, 6, &pixels, 8, 8, nullptr,
                             0, 0),
              0);
    EXPECT_EQ(render->uploadCount(), start + 5);
    // The draw finds every upload made.
    Look look;
    look.diffuse = &pixels;
    look.diffuseWidth = look.diffuseHeight = 8;
    ASSERT_EQ(render->setViewport(4, 4), 0);
    ASSERT_EQ(drawQuad(*render, quad, look), 0);
    EXPECT_EQ(render->uploadCount(), start + 5);
    EXPECT_TRUE(sameColour((*read(*render, 4, 4))(1, 1), pixels[0]));
    // An index beyond the vertices, and a texture of another size than its pixels.
    EXPECT_EQ(render->upload(quad.positions.data(), quad.uvs.data(), quad.indices.data(), 2, 6, nullptr, 0, 0, nullptr,
                             0, 0),
              -1);
    EXPECT_EQ(render->upload(quad.positions.data(), quad.uvs.data(), quad.indices.data(), 4, 6, &pixels, 8, 7, nullptr,
                             0, 0),
              -1);
}

TEST_F(OpenglRenderTest, RunsOfOneMeshDrawAsTheirSeparateDraws) {
    // Four quads side by side in one mesh: eight triangles, each quad a different colour through
    // a 4 x 1 texture, so that every run shows where it landed.
    std::vector<float> positions, uvs;
    std::vector<uint32_t> indices;
    for (int q = 0; q < 4; ++q) {
        const float x0 = -1.0f + 0.5f * q, x1 = x0 + 0.5f, u = (q + 0.5f) / 4.0f;
        positions.insert(positions.end(), {x0, -1, 0, x1, -1, 0, x1, 1, 0, x0, 1, 0});
        uvs.insert(uvs.end(), {u, 0.5f, u, 0.5f, u, 0.5f, u, 0.5f});
        const uint32_t b = 4 * q;
        indices.insert(indices.end(), {b, b + 1, b + 2, b, b + 2, b + 3});
    }
    std::vector<uint32_t> texels = {rgba(255, 0, 0, 255), rgba(0, 255, 0, 255), rgba(0, 0, 255, 255),
                                    rgba(255, 255, 0, 255)};
    const float white[4] = {1, 1, 1, 1};
    auto drawRuns = [&](const std::vector<std::pair<uint32_t, uint32_t>>& runs) {
        return render->drawRanges(positions.data(), uvs.data(), indices.data(), 16, int(indices.size()), runs,
                                  &texels, 4, 1, nullptr, 0, 0, Matrixf(), white, 1.0f, 0.0f);
    };
    const std::vector<std::pair<uint32_t, uint32_t>> runs = {{0, 2}, {3, 1}, {6, 2}};  // quads 0, half of 1, 3

    ASSERT_EQ(render->setViewport(16, 4), 0);
    for (const auto& run : runs)
        ASSERT_EQ(render->draw(positions.data(), uvs.data(), indices.data() + 3 * run.first, 16, int(3 * run.second),
                               &texels, 4, 1, nullptr, 0, 0, Matrixf(), white, 1.0f, 0.0f),
                  0);
    auto separate = read(*render, 16, 4);

    const uint64_t start = render->uploadCount();
    ASSERT_EQ(render->setViewport(16, 4), 0);
    ASSERT_EQ(drawRuns(runs), 0);
    auto together = read(*render, 16, 4);
    EXPECT_EQ(render->uploadCount(), start + 1);  // the whole index array
    ASSERT_EQ(drawRuns({{1, 3}}), 0);
    EXPECT_EQ(render->uploadCount(), start + 1);

    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 16; ++x) EXPECT_EQ((*together)(x, y), (*separate)(x, y)) << x << "," << y;
    EXPECT_TRUE(sameColour((*together)(1, 2), texels[0]));
    EXPECT_EQ((*together)(9, 2), 0u);  // quad 2 was not drawn
    EXPECT_TRUE(sameColour((*together)(14, 2), texels[3]));

    // Runs past the mesh's triangles are refused; empty runs draw nothing.
    EXPECT_EQ(drawRuns({{0, 1}, {7, 2}}), -1);
    EXPECT_EQ(drawRuns({{0xFFFFFFFFu, 2}}), -1);
    EXPECT_EQ(drawRuns({}), 0);
    EXPECT_EQ(drawRuns({{8, 0}}), 0);
}

TEST_F(OpenglRenderTest, RequestsOutsideTheSurfaceOrTheArraysAreRefused) {
    EXPECT_EQ(render->setViewport(1024, 1024), 0);
    for (auto size : {std::make_pair(1025, 1), std::make_pair(1, 1025), std::make_pair(0, 4),
                      std::make_pair(4, -1)}) {
        EXPECT_EQ(render->setViewport(size.first, size.second), -1);
    }
    auto big = makeImageBuffer(1025, 4);
    EXPECT_EQ(render->readBack(1025, 4, *big), -1);
    auto image = makeImageBuffer(4, 4);
    EXPECT_EQ(render->readBack(4, 5, *image), -1);
    EXPECT_EQ(render->readBack(2, 8, *image), -1);  // same count, other shape

    const uint64_t start = render->uploadCount();
    Quad quad(-1, -1, 1, 1);
    std::vector<uint32_t> pixels(15, rgba(255, 255, 255, 255));
    Look shortTexture;
    shortTexture.diffuse = &pixels;
    shortTexture.diffuseWidth = shortTexture.diffuseHeight = 4;  // 16 texels claimed, 15 held
    EXPECT_EQ(drawQuad(*render, quad, shortTexture), -1);
    Look shortAlpha;
    shortAlpha.alpha = &pixels;
    shortAlpha.alphaWidth = 5;
    shortAlpha.alphaHeight = 5;
    EXPECT_EQ(drawQuad(*render, quad, shortAlpha), -1);
    EXPECT_EQ(render->texture(pixels.data(), pixels.size(), 0, 15), 0u);

    Quad outOfRange(-1, -1, 1, 1);
    outOfRange.indices[4] = 4;  // four vertices: index 4 is past the end
    EXPECT_EQ(drawQuad(*render, outOfRange, coloured(1, 1, 1)), -1);
    const float white[4] = {1, 1, 1, 1};
    EXPECT_EQ(render->draw(nullptr, quad.uvs.data(), quad.indices.data(), 4, 6, nullptr, 0, 0,
                           nullptr, 0, 0, Matrixf(), white, 1.0f, 0.0f),
              -1);
    EXPECT_EQ(render->draw(quad.positions.data(), quad.uvs.data(), quad.indices.data(), 4, -3,
                           nullptr, 0, 0, nullptr, 0, 0, Matrixf(), white, 1.0f, 0.0f),
              -1);
    // Nothing refused reached GL as a texture; the renderer still draws.
    ASSERT_EQ(render->setViewport(4, 4), 0);
    ASSERT_EQ(drawQuad(*render, quad, coloured(0, 1, 0)), 0);
    EXPECT_TRUE(sameColour((*read(*render, 4, 4))(1, 1), rgba(0, 255, 0, 255)));
    (void)start;
}

TEST_F(OpenglRenderTest, OtherThreadsAreRefused) {
    int viewport = 0, drawn = 0, readBack = 0, init = 0, release = -1;
    OpenglRender* seen = render;
    std::thread other([&] {
        Quad quad(-1, -1, 1, 1);
        auto image = makeImageBuffer(4, 4);
        viewport = render->setViewport(4, 4);
        drawn = drawQuad(*render, quad, coloured(1, 0, 0));
        readBack = render->readBack(4, 4, *image);
        seen = currentRender();
        init = initRender();
        release = releaseRender();
    });
    other.join();
    EXPECT_EQ(viewport, -1);
    EXPECT_EQ(drawn, -1);
    EXPECT_EQ(readBack, -1);
    EXPECT_EQ(seen, nullptr);
    EXPECT_EQ(init, -1);
    EXPECT_EQ(release, 0);
    EXPECT_EQ(currentRender(), render);  // still there for its own thread
}
