/*
 * Tests Texture and TextureLod. It covers decoding PNG and JPEG files of one to four channels into
 * 32-bit words with the first channel in the low byte, and building a half-size lower level once
 * from the source. It also covers texel lookup that wraps coordinates and picks a level by
 * footprint, row flipping, resizing, encoding as PNG or JPEG, and storing records through the cach
 * store. rgba packs four channels into that word and channel reads one back; pattern makes bytes
 * that differ per texel and channel, and fromWords wraps words as a four-channel texture.
 */
#include "core/Texture.h"

#include <gtest/gtest.h>

#include <stb_image.h>
#include <stb_image_write.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>

#include "cach/CachTestFixture.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

using PELK::Texture;
using PELK::TextureLod;
using nlohmann::json;
using vantrel_test::LogCapture;
using vantrel_test::TempDir;

namespace {

uint32_t rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return r | (g << 8) | (b << 16) | (a << 24); }

uint8_t channel(uint32_t word, int index) { return static_cast<uint8_t>(word >> (8 * index)); }

// Bytes of w x h texels whose values differ per texel and per channel.
std::vector<unsigned char> pattern(int w, int h, int c) {
    std::vector<unsigned char> bytes(static_cast<size_t>(w) * h * c);
    // Byte i is i * 29 + 7 kept to eight bits, so neighbouring bytes differ and a swapped channel
    // or texel changes the result.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 29 + 7);
    return bytes;
}

// The texture as a 4-channel texture of the given words.
std::shared_ptr<Texture> fromWords(int w, int h, const std::vector<uint32_t>& words) {
    auto texture = std::make_shared<Texture>();
    // The words go in as raw bytes, four per texel, so on a little-endian host the low byte of
    // each word is its first channel.
    texture->setData(reinterpret_cast<const unsigned char*>(words.data()), w, h, 4, false);
    return texture;
}

void expectNear(uint32_t actual, uint32_t expected, int tolerance, const std::string& what) {
    for (int c = 0; c < 4; ++c)
        EXPECT_LE(std::abs(channel(actual, c) - channel(expected, c)), tolerance) << what << " channel " << c;
}

std::string encode(TextureLod& texture) {
    std::ostringstream out;
    // On failure the string still comes back, with the failed expectation recorded.
    EXPECT_TRUE(texture.writeImage(out));
    return out.str();
}

}  // namespace

TEST(Texture, DecodesFilesOfEveryChannelCount) {
    TempDir dir("texdecode");
    const int w = 5, h = 3;
    struct Case {
        const char* name;
        int channels;
        bool jpeg;
    };
    for (const Case& c : {Case{"rgba.png", 4, false}, Case{"rgb.png", 3, false}, Case{"grey.png", 1, false},
                          Case{"greyalpha.png", 2, false}}) {
        const auto bytes = pattern(w, h, c.channels);
        const std::string path = (dir / c.name).string();
        ASSERT_TRUE(stbi_write_png(path.c_str(), w, h, c.channels, bytes.data(), w * c.channels));
        Texture texture;
        ASSERT_TRUE(texture.loadFile(path, false)) << c.name;
        EXPECT_EQ(texture.path, path);
        EXPECT_EQ(texture.width, w);
        EXPECT_EQ(texture.height, h);
        EXPECT_EQ(texture.channels, c.channels);
        ASSERT_EQ(texture.pixels.size(), static_cast<size_t>(w * h));
        for (int i = 0; i < w * h; ++i) {
            const unsigned char* p = &bytes[static_cast<size_t>(i) * c.channels];
            uint32_t expected = 0;
            switch (c.channels) {
                // Grey expands to three equal channels and missing alpha becomes 255; grey-alpha
                // keeps its second byte as alpha.
                case 1: expected = rgba(p[0], p[0], p[0], 255); break;
                case 2: expected = rgba(p[0], p[0], p[0], p[1]); break;
                case 3: expected = rgba(p[0], p[1], p[2], 255); break;
                default: expected = rgba(p[0], p[1], p[2], p[3]); break;
            }
            EXPECT_EQ(texture.pixels[i], expected) << c.name << " texel " << i;
        }
    }

    // JPEG: a flat colour survives the lossy coding within a few levels.
    const int jw = 16, jh = 8;
    std::vector<unsigned char> flat(jw * jh * 3);
    for (size_t i = 0; i < flat.size(); i += 3) flat[i] = 200, flat[i + 1] = 120, flat[i + 2] = 40;
    const std::string jpg = (dir / "rgb.jpg").string();
    ASSERT_TRUE(stbi_write_jpg(jpg.c_str(), jw, jh, 3, flat.data(), 95));
    Texture texture;
    // Passing true here builds the lower level checked below; the PNG cases above pass false.
    ASSERT_TRUE(texture.loadFile(jpg, true));
    EXPECT_EQ(texture.channels, 3);
    EXPECT_EQ(texture.width, jw);
    for (uint32_t word : texture.pixels) expectNear(word, rgba(200, 120, 40, 255), 3, "jpeg");
    ASSERT_TRUE(texture.lower);
    EXPECT_EQ(texture.lower->width, jw / 2);
    // 16 x 8 halves to 8 x 4, and a flat colour stays the same colour at that level.
    EXPECT_EQ(texture.lower->height, jh / 2);
    for (uint32_t word : texture.lower->pixels) expectNear(word, rgba(200, 120, 40, 255), 3, "jpeg lower");
}

TEST(Texture, MissingFileFailsSilentlyAndUndecodableFileIsLogged) {
    TempDir dir("texmissing");
    Texture texture;
    texture.path = "before";
    LogCapture log;
    // A missing file leaves path as it was and logs nothing.
    EXPECT_FALSE(texture.loadFile((dir / "none.png").string(), true));
    EXPECT_EQ(texture.path, "before");
    EXPECT_TRUE(log.empty());

    const std::string junk = (dir / "junk.png").string();
    // The junk starts with the PNG signature, so it reaches the decoder and fails there, which is
    // logged.
    vantrel_test::writeFile(junk, "\x89PNG\r\n\x1a\nnot really");
    texture.setData(pattern(1, 1, 4).data(), 1, 1, 4, false);
    EXPECT_FALSE(texture.loadFile(junk, false));
    EXPECT_TRUE(log.has(google::GLOG_ERROR, "load texture failed:" + junk));
    EXPECT_EQ(texture.pixels.size(), 1u);  // keeps its previous pixels
}

TEST(Texture, LowerLevelIsBuiltOnceFromTheSource) {
    struct Case {
        int w, h;
        bool lower;
        int lowerW, lowerH;
    };
    for (const Case& c : {Case{8, 4, true, 4, 2}, Case{3, 3, true, 1, 1}, Case{1, 512, false, 0, 0},
                          Case{512, 1, false, 0, 0}}) {
        TextureLod level;
        ASSERT_TRUE(level.setData(pattern(c.w, c.h, 3).data(), c.w, c.h, 3, true));
        // 8 x 4 halves to 4 x 2 and 3 x 3 rounds down to 1 x 1. A side of 1 cannot halve, so 1 x
        // 512 and 512 x 1 get no lower level.
        ASSERT_EQ(level.lower != nullptr, c.lower) << c.w << "x" << c.h;
        if (!c.lower) continue;
        EXPECT_EQ(level.lower->width, c.lowerW);
        EXPECT_EQ(level.lower->height, c.lowerH);
        // The lower level keeps the channel count, has no lower level of its own, and gives
        // three-channel texels alpha 255.
        EXPECT_EQ(level.lower->channels, 3);
        EXPECT_EQ(level.lower->pixels.size(), static_cast<size_t>(c.lowerW * c.lowerH));
        EXPECT_EQ(level.lower->lower, nullptr);
        for (uint32_t word : level.lower->pixels) EXPECT_EQ(channel(word, 3), 255);
    }
    // New data replaces an earlier lower level rather than keeping a stale one.
    TextureLod level;
    level.setData(pattern(4, 4, 4).data(), 4, 4, 4, true);
    // The second setData, with false, drops the lower level the first one built.
    level.setData(pattern(4, 4, 4).data(), 4, 4, 4, false);
    EXPECT_EQ(level.lower, nullptr);
}

TEST(Texture, SetDataRefusesWhatItCannotHold) {
    TextureLod level;
    const auto bytes = pattern(2, 2, 4);
    // Channel counts outside 1..4, a negative width and null data are each refused, and pixels
    // stay empty.
    for (int c : {0, 5, -1}) EXPECT_FALSE(level.setData(bytes.data(), 2, 2, c, false)) << c;
    EXPECT_FALSE(level.setData(bytes.data(), -2, 2, 4, false));
    EXPECT_FALSE(level.setData(nullptr, 2, 2, 4, false));
    EXPECT_TRUE(level.pixels.empty());
}

TEST(Texture, GetColorWrapsAndUsesTheFootprint) {
    // 4 x 4 texels, each word its own index.
    std::vector<uint32_t> words(16);
    // Word i is i, so a result reads directly as row * 4 + column.
    for (uint32_t i = 0; i < 16; ++i) words[i] = i;
    auto texture = fromWords(4, 4, words);
    // u 1.25 wraps to 0.25 and v -0.25 to 0.75. Times 4 these give column 1 and row 3, so the word
    // is 13.
    EXPECT_EQ(texture->getColor(1.25f, -0.25f, 0, 0), 3u * 4 + 1);  // texel (0.25, 0.75)
    EXPECT_EQ(texture->getColor(0.0f, 0.0f, 0, 0), 0u);
    // u -0.01 wraps to 0.99, and 0.99 * 4 = 3.96 gives column 3; v 0.5 gives row 2.
    EXPECT_EQ(texture->getColor(-0.01f, 0.5f, 0, 0), 2u * 4 + 3);
    // A coordinate that wraps to exactly 1.0 by rounding is the first texel of its row.
    EXPECT_EQ(texture->getColor(-1e-9f, 0.5f, 0, 0), 2u * 4 + 0);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // A NaN or infinite coordinate gives all bits set instead of a texel.
    EXPECT_EQ(texture->getColor(nan, 0.5f, 0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(texture->getColor(0.5f, inf, 0, 0), 0xFFFFFFFFu);
    // A NaN or infinite footprint falls back to the full level: u and v of 0.5 give row 2, column
    // 2.
    EXPECT_EQ(texture->getColor(0.5f, 0.5f, nan, inf), 2u * 4 + 2);

    // 256 x 256 with a marked lower level: a footprint of two texels reads it, one texel does not.
    std::vector<unsigned char> grey(256 * 256, 100);
    TextureLod big;
    big.setData(grey.data(), 256, 256, 1, true);
    ASSERT_TRUE(big.lower);
    // Filling the lower level with a marker word shows which level answered each lookup.
    std::fill(big.lower->pixels.begin(), big.lower->pixels.end(), 0xAABBCCDDu);
    const uint32_t full = rgba(100, 100, 100, 255);
    // A footprint of 1/128 spans two texels of 256 on either axis, which is enough to read the
    // lower level. 1/256 spans one texel, so the full level answers with grey 100 and alpha 255.
    EXPECT_EQ(big.getColor(0.3f, 0.6f, 1.0f / 128, 0), 0xAABBCCDDu);
    EXPECT_EQ(big.getColor(0.3f, 0.6f, 0, 1.0f / 128), 0xAABBCCDDu);
    EXPECT_EQ(big.getColor(0.3f, 0.6f, 1.0f / 256, 1.0f / 256), full);
    // A huge footprint has no level beyond the single lower one, so it reads that one.
    EXPECT_EQ(big.getColor(0.3f, 0.6f, 1e30f, 0), 0xAABBCCDDu);
    big.lower.reset();
    // Without a lower level the full level answers whatever the footprint.
    EXPECT_EQ(big.getColor(0.3f, 0.6f, 1.0f / 128, 0), full);

    TextureLod empty;
    LogCapture log;
    EXPECT_EQ(empty.getColor(0.5f, 0.5f, 0, 0), 0xFFFFFFFFu);
    // An empty level returns all bits set and logs the coordinates with its zero size.
    EXPECT_TRUE(log.has(google::GLOG_ERROR, "getColor failed u:0.5 v:0.5 width:0 height:0"));
}

TEST(Texture, FlipVerticalSwapsRows) {
    std::vector<uint32_t> words = {1, 2, 3, 4, 5, 6};  // 2 x 3
    PELK::flipVertical(words.data(), 2, 3);
    // With width 2 and height 3, the rows {1,2} and {5,6} swap and the middle row stays.
    EXPECT_EQ(words, (std::vector<uint32_t>{5, 6, 3, 4, 1, 2}));
    std::vector<uint32_t> four = {1, 2, 3, 4};  // 1 x 4
    PELK::flipVertical(four.data(), 1, 4);
    EXPECT_EQ(four, (std::vector<uint32_t>{4, 3, 2, 1}));
    std::vector<uint32_t> single = {1, 2};
    PELK::flipVertical(single.data(), 2, 1);
    // A single row has nothing to swap with.
    EXPECT_EQ(single, (std::vector<uint32_t>{1, 2}));
}

TEST(Texture, ResizeInto) {
    auto source = fromWords(4, 4, std::vector<uint32_t>(16, rgba(10, 20, 30, 40)));
    TextureLod target;
    target.width = 2;
    target.height = 3;
    target.pixels.assign(6, 0);
    // The target's width, height and pixel count are set first; a flat source resizes to the same
    // word everywhere.
    ASSERT_TRUE(source->resizeInto(target));
    for (uint32_t word : target.pixels) EXPECT_EQ(word, rgba(10, 20, 30, 40));

    target.pixels.resize(5);
    // Five pixels no longer match a 2 x 3 target, so resizeInto refuses; an empty source is
    // refused too.
    EXPECT_FALSE(source->resizeInto(target));
    TextureLod empty;
    target.pixels.resize(6);
    EXPECT_FALSE(empty.resizeInto(target));
}

TEST(Texture, WriteImagePngForFourChannelsJpegOtherwise) {
    std::vector<uint32_t> words(6 * 4);
    for (size_t i = 0; i < words.size(); ++i) words[i] = rgba(i * 10, 255 - i * 10, i * 3, i * 9 + 1);
    auto four = fromWords(6, 4, words);
    const std::string png = encode(*four);
    ASSERT_GT(png.size(), 8u);
    // Four channels encode as PNG and decode back word for word.
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    TextureLod decoded;
    std::istringstream pngIn(png);
    ASSERT_TRUE(decoded.readImage(pngIn, false));
    EXPECT_EQ(decoded.channels, 4);
    EXPECT_EQ(decoded.pixels, words);

    for (int channels : {1, 2, 3}) {
        std::vector<unsigned char> flat(8 * 8 * channels, 90);
        TextureLod level;
        level.setData(flat.data(), 8, 8, channels, false);
        const std::string jpg = encode(level);
        ASSERT_GT(jpg.size(), 3u);
        // One to three channels all encode as JPEG and decode as three channels within two levels
        // of the flat grey.
        EXPECT_EQ(jpg.substr(0, 3), "\xFF\xD8\xFF") << channels;
        TextureLod back;
        std::istringstream jpgIn(jpg);
        ASSERT_TRUE(back.readImage(jpgIn, false));
        EXPECT_EQ(back.channels, 3);
        for (uint32_t word : back.pixels) expectNear(word, rgba(90, 90, 90, 255), 2, "jpeg");
    }

    TextureLod bare;
    std::ostringstream out;
    EXPECT_FALSE(bare.writeImage(out));
    // With no pixels nothing is written and writeImage returns false.
    EXPECT_TRUE(out.str().empty());
}

class TextureCachTest : public vantrel_test::CachFixture {};

TEST_F(TextureCachTest, RecordsRoundTripThroughTheStore) {
    std::vector<uint32_t> words(7 * 5);
    for (size_t i = 0; i < words.size(); ++i) words[i] = rgba(i * 7, i * 5, 255 - i, i * 7 % 256);
    auto four = fromWords(7, 5, words);
    four->path = "/data/four.png";
    auto three = std::make_shared<Texture>();
    std::vector<unsigned char> flat(16 * 16 * 3, 0);
    for (size_t i = 0; i < flat.size(); i += 3) flat[i] = 30, flat[i + 1] = 160, flat[i + 2] = 250;
    three->setData(flat.data(), 16, 16, 3, false);

    // saveTexture is used both inside a transaction and outside one.
    cach().serializer->beginTransaction();
    ASSERT_TRUE(PELK::saveTexture(cach(), four));
    cach().serializer->commitTransaction();
    ASSERT_TRUE(PELK::saveTexture(cach(), three));
    // Saving gives the texture a 32-character id, and dataSize counts four bytes per texel: 7 * 5
    // * 4 = 140.
    ASSERT_EQ(four->id.size(), 32u);
    EXPECT_EQ(four->dataSize(), 7u * 5 * 4);
    // Same object from memory, without a load.
    EXPECT_EQ(PELK::loadTexture(cach(), four->id), four);

    // This is encoded before reopenStore so it can be compared with the stored blob.
    const std::string fourPng = encode(*four);
    reopenStore();
    json record;
    std::string blob;
    ASSERT_TRUE(cach().serializer->read(four->id, "texture", record, blob));
    // The record holds only c, h and w; the pixels sit in the blob as the same PNG that writeImage
    // gives.
    EXPECT_EQ(record, (json{{"c", 4}, {"h", 5}, {"w", 7}}));
    EXPECT_EQ(blob, fourPng);

    auto fourBack = PELK::loadTexture(cach(), four->id);
    ASSERT_TRUE(fourBack);
    // After the reopen, loadTexture builds a new object, and it has no lower level.
    EXPECT_NE(fourBack, four);
    EXPECT_EQ(fourBack->channels, 4);
    EXPECT_EQ(fourBack->pixels, words);
    EXPECT_EQ(fourBack->lower, nullptr);

    auto threeBack = PELK::loadTexture(cach(), three->id);
    ASSERT_TRUE(threeBack);
    EXPECT_EQ(threeBack->channels, 3);
    EXPECT_EQ(threeBack->width, 16);
    // The three-channel texture was stored as JPEG, so its pixels come back close to the source
    // but not equal.
    for (uint32_t word : threeBack->pixels) expectNear(word, rgba(30, 160, 250, 255), 3, "stored jpeg");

    // A texture known only by its id encodes once it has fetched its own record.
    Texture byId;
    // Before load, byId has no pixels, so writeImage fails. load fills them from the store, and
    // the encoding then matches byte for byte.
    byId.id = four->id;
    std::ostringstream none;
    EXPECT_FALSE(byId.writeImage(none));
    ASSERT_TRUE(byId.load(cach()));
    EXPECT_EQ(encode(byId), fourPng);
}

TEST_F(TextureCachTest, DamagedRecordsFailWithAnError) {
    auto texture = fromWords(4, 4, std::vector<uint32_t>(16, rgba(1, 2, 3, 4)));
    const std::string png = encode(*texture);
    struct Case {
        const char* what;
        json record;
        std::string blob;
        const char* error;
    };
    // Each case breaks one rule: a size given as text, a size unlike the image's, a negative size,
    // a record that is not an object, or a blob that is cut short, not an image, or empty. Only
    // the truncated PNG fails inside the decoder; the rest are reported as damaged records.
    const std::vector<Case> cases = {
        {"size as text", {{"c", 4}, {"h", "4"}, {"w", 4}}, png, "damaged texture record:"},
        {"size differs from image", {{"c", 4}, {"h", 4}, {"w", 4000}}, png, "damaged texture record:"},
        {"negative size", {{"c", 4}, {"h", -4}, {"w", 4}}, png, "damaged texture record:"},
        {"not an object", json::array({4, 4, 4}), png, "damaged texture record:"},
        {"blob cut short", {{"c", 4}, {"h", 4}, {"w", 4}}, png.substr(0, png.size() / 2), "load texture failed:"},
        {"blob not an image", {{"c", 4}, {"h", 4}, {"w", 4}}, std::string(64, '\x7f'), "damaged texture record:"},
        {"empty blob", {{"c", 4}, {"h", 4}, {"w", 4}}, std::string(), "damaged texture record:"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(cach().serializer->write("damaged", "texture", c.record, c.blob));
        // Clearing memory sends the load to the store instead of a cached object. Afterwards, a
        // failed load must have cached nothing.
        cach().memory.clear();
        LogCapture log;
        EXPECT_EQ(PELK::loadTexture(cach(), "damaged"), nullptr) << c.what;
        EXPECT_TRUE(log.has(google::GLOG_ERROR, c.error)) << c.what;
        EXPECT_TRUE(cach().memory.empty()) << c.what;
    }
}

TEST_F(TextureCachTest, BareLevelsAreNeverStored) {
    TextureLod level;
    level.setData(pattern(2, 2, 4).data(), 2, 2, 4, false);
    // A TextureLod on its own cannot be saved or loaded and reports no data. Once the serializer
    // is reset, saveTexture and Texture::load fail too.
    EXPECT_FALSE(level.save(cach()));
    EXPECT_FALSE(level.load(cach()));
    EXPECT_EQ(level.dataSize(), 0u);
    cach().serializer.reset();
    auto texture = fromWords(2, 2, std::vector<uint32_t>(4, 0));
    EXPECT_FALSE(PELK::saveTexture(cach(), texture));
    EXPECT_FALSE(texture->load(cach()));
}
