/*
 * Tests the image decoder against PNGs and a JPEG encoded in memory with stb_image_write, and
 * against inputs it must refuse. `pattern` builds known pixel values, `png` encodes them through
 * the `append` callback into a string, and each test decodes that string and compares the result
 * with the same pattern. A successful decode always yields four bytes per pixel, with rows stored
 * top first, while `format` reports the channel count of the source. A failing decode must clear
 * the output it was given.
 */
#include <gtest/gtest.h>
#include <stb_image_write.h>

#include "platform/image/CpelkImageLib.h"

namespace {

// Write callback for stb_image_write: the encoder may call it several times, and each chunk is
// appended to the std::string passed as context.
void append(void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), size_t(size));
}

// A w x h image with `channels` channels whose pixel (x, y) has first channel 10 * y + x.
std::vector<unsigned char> pattern(int w, int h, int channels) {
    std::vector<unsigned char> p(size_t(w) * h * channels);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c)
                p[(size_t(y) * w + x) * channels + c] = static_cast<unsigned char>(c == 0 ? 10 * y + x : 40 * c + y);
    return p;
}

std::string png(int w, int h, int channels) {
    std::string out;
    const auto p = pattern(w, h, channels);
    // The stride is w * channels, so rows are tightly packed with no padding.
    stbi_write_png_to_func(append, &out, w, h, channels, p.data(), w * channels);
    return out;
}

TEST(CpelkImageLib, PngDecodesToRgbaRowsTopFirstWithTheSourceChannelCount) {
    for (int channels : {1, 2, 3, 4}) {
        SCOPED_TRACE(channels);
        RGBAData out;
        ASSERT_TRUE(CpelkImageLib::imageToRGBA(png(5, 3, channels), out));
        EXPECT_EQ(out.width, 5);
        EXPECT_EQ(out.height, 3);
        // The source channel count is reported even though the data below is always expanded to
        // RGBA.
        EXPECT_EQ(out.format, channels);
        ASSERT_EQ(out.data.size(), 5u * 3 * 4);
        const auto src = pattern(5, 3, channels);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x) {
                const unsigned char* px = &out.data[(size_t(y) * 5 + x) * 4];
                EXPECT_EQ(px[0], 10 * y + x);  // row 0 of the file is row 0 in memory
                const bool alpha = channels == 2 || channels == 4;
                // Grey and RGB sources have no alpha and must decode to 255. For grey+alpha (2)
                // and RGBA (4), alpha is the last source channel.
                EXPECT_EQ(px[3], alpha ? src[(size_t(y) * 5 + x) * channels + channels - 1] : 255);
            }
    }
}

TEST(CpelkImageLib, JpegDecodesAsThreeChannelsOpaque) {
    std::string jpg;
    std::vector<unsigned char> grey(16 * 8 * 3, 128);
    stbi_write_jpg_to_func(append, &jpg, 16, 8, 3, grey.data(), 90);
    RGBAData out;
    ASSERT_TRUE(CpelkImageLib::imageToRGBA(std::vector<unsigned char>(jpg.begin(), jpg.end()), out));
    EXPECT_EQ(out.format, 3);
    EXPECT_EQ(out.width, 16);
    EXPECT_EQ(out.height, 8);
    EXPECT_NEAR(out.data[0], 128, 3);
    EXPECT_EQ(out.data[3], 255);
}

TEST(CpelkImageLib, RefusesDamagedForeignAndOversizedData) {
    const std::string good = png(4, 4, 4);
    std::string huge = png(1, 1, 3);
    // IHDR width and height (big-endian at bytes 16 and 20) claim 20000 x 20000.
    const unsigned char size[4] = {0x00, 0x00, 0x4E, 0x20};
    huge.replace(16, 4, reinterpret_cast<const char*>(size), 4);
    huge.replace(20, 4, reinterpret_cast<const char*>(size), 4);
    std::string bmp = "BM";
    bmp.append(60, '\0');
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"garbage", std::string(100, 'x')},
        {"png signature only", good.substr(0, 8)},
        {"truncated png", good.substr(0, good.size() / 2)},
        {"bmp", bmp},
        {"oversized", huge},
    };
    for (const auto& c : cases) {
        RGBAData out;
        // Width is set to a non-zero value first, so the check below proves that a failed call
        // resets the output and does not just leave a fresh default.
        out.width = 7;
        EXPECT_FALSE(CpelkImageLib::imageToRGBA(c.bytes, out)) << c.what;
        EXPECT_EQ(out.width, 0) << c.what;
        EXPECT_TRUE(out.data.empty()) << c.what;
    }
    RGBAData out;
    // Covers the pointer-and-size overload with a null pointer and a non-zero size.
    EXPECT_FALSE(CpelkImageLib::imageToRGBA(nullptr, 10, out));
}

}  // namespace
