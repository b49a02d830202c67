/*
 * Checks copyImagePixels, which turns an osg::Image into a status plus width, height, channel
 * count and one 32-bit word per texel. The tests expect the rows in reverse order (the image's
 * last row first), red in the low byte, alpha 255 for RGB, and row padding or a longer row length
 * skipped. Other formats, other data types and images without data must be refused with their own
 * status. Expected words are built with rgba so each byte can be read straight off the test.
 */
#include "input/osgb/ImagePixels.h"

#include <gtest/gtest.h>

#include <osg/GL>

#include "input/osgb/OsgbFixture.h"

using namespace PELK;

namespace {

// Packs red into the lowest byte and alpha into the highest, so rgba(7, 8, 9, 255) is 0xFF090807;
// the LoaderVisitor tests write the same layout as hex.
uint32_t rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return r | (g << 8) | (b << 16) | (a << 24); }

}  // namespace

TEST(ImagePixels, RgbRowsFlippedWithOpaqueAlpha) {
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(2, 2, 1, GL_RGB, GL_UNSIGNED_BYTE, 1);
    // Row 0 holds the texels (1,2,3) and (4,5,6); a packing of 1 leaves no gap, so row 1 starts at
    // byte 6.
    const unsigned char bytes[] = {1, 2, 3, 4, 5, 6, /* second row */ 7, 8, 9, 10, 11, 12};
    std::copy(std::begin(bytes), std::end(bytes), image->data());
    const ImagePixels p = copyImagePixels(*image);
    ASSERT_EQ(p.status, ImagePixels::Ok);
    EXPECT_EQ(p.channels, 3);
    EXPECT_EQ(p.width, 2);
    EXPECT_EQ(p.height, 2);
    // Row 1 comes out first, then row 0, and each texel gains alpha 255.
    EXPECT_EQ(p.words, (std::vector<uint32_t>{rgba(7, 8, 9, 255), rgba(10, 11, 12, 255), rgba(1, 2, 3, 255),
                                              rgba(4, 5, 6, 255)}));
}

TEST(ImagePixels, PaddedRowsAndLongerRowLength) {
    // Three RGB texels are 9 bytes; with a packing of 4 every row starts 12 bytes after the last.
    osg::ref_ptr<osg::Image> padded = new osg::Image;
    padded->allocateImage(3, 2, 1, GL_RGB, GL_UNSIGNED_BYTE, 4);
    ASSERT_EQ(padded->getRowStepInBytes(), 12u);
    // Only the nine texel bytes of each row are filled, with row r holding r * 100 + byte index,
    // so bytes 9 to 11 of a row never reach the output.
    for (int row = 0; row < 2; ++row)
        for (int b = 0; b < 9; ++b) padded->data(0, row)[b] = static_cast<unsigned char>(row * 100 + b);
    ImagePixels p = copyImagePixels(*padded);
    ASSERT_EQ(p.status, ImagePixels::Ok);
    EXPECT_EQ(p.words[0], rgba(100, 101, 102, 255));  // image row 1 comes first
    // Word 2 is the third texel of image row 1: bytes 6 to 8 of that row, which hold 106 to 108.
    EXPECT_EQ(p.words[2], rgba(106, 107, 108, 255));
    EXPECT_EQ(p.words[3], rgba(0, 1, 2, 255));
    EXPECT_EQ(p.words[5], rgba(6, 7, 8, 255));

    // Two RGBA texels of each five-texel row.
    unsigned char* data = new unsigned char[5 * 4 * 2];
    for (int i = 0; i < 40; ++i) data[i] = static_cast<unsigned char>(i);
    osg::ref_ptr<osg::Image> wide = new osg::Image;
    // A packing of 1 and a row length of 5 make each row 5 * 4 = 20 bytes while the width is 2, so
    // only bytes 0-7 and 20-27 are texels; USE_NEW_DELETE gives the buffer to the image to free.
    wide->setImage(2, 2, 1, GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE, data, osg::Image::USE_NEW_DELETE, 1, 5);
    p = copyImagePixels(*wide);
    ASSERT_EQ(p.status, ImagePixels::Ok);
    EXPECT_EQ(p.channels, 4);
    EXPECT_EQ(p.words, (std::vector<uint32_t>{rgba(20, 21, 22, 23), rgba(24, 25, 26, 27), rgba(0, 1, 2, 3),
                                              rgba(4, 5, 6, 7)}));
}

TEST(ImagePixels, OtherFormatsTypesAndEmptyImagesAreRefused) {
    struct Case {
        GLenum format;
        GLenum type;
        ImagePixels::Status status;
    };
    // BGRA and the compressed format are refused like luminance even with unsigned bytes; RGBA and
    // RGB with wider component types fail on the data type instead.
    const Case cases[] = {
        {GL_LUMINANCE, GL_UNSIGNED_BYTE, ImagePixels::UnsupportedFormat},
        {GL_BGRA, GL_UNSIGNED_BYTE, ImagePixels::UnsupportedFormat},
        {GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, GL_UNSIGNED_BYTE, ImagePixels::UnsupportedFormat},
        {GL_RGBA, GL_FLOAT, ImagePixels::UnsupportedDataType},
        {GL_RGB, GL_UNSIGNED_SHORT, ImagePixels::UnsupportedDataType},
    };
    for (const auto& c : cases) {
        osg::ref_ptr<osg::Image> image = new osg::Image;
        image->allocateImage(4, 4, 1, c.format, c.type);
        EXPECT_EQ(copyImagePixels(*image).status, c.status) << std::hex << c.format << " " << c.type;
    }
    osg::ref_ptr<osg::Image> noData = new osg::Image;
    // A null data pointer with a valid size and RGB format must report Invalid, not a format or
    // type refusal.
    noData->setImage(4, 4, 1, GL_RGB, GL_RGB, GL_UNSIGNED_BYTE, nullptr, osg::Image::NO_DELETE);
    EXPECT_EQ(copyImagePixels(*noData).status, ImagePixels::Invalid);
    // A default-constructed image, which has no format set, is expected to give UnsupportedFormat,
    // while the fixture's makeImage output copies as Ok.
    EXPECT_EQ(copyImagePixels(*osg::ref_ptr<osg::Image>(new osg::Image)).status, ImagePixels::UnsupportedFormat);
    EXPECT_EQ(copyImagePixels(*vantrel_test::osgb::makeImage(4, 4, GL_RGBA, 1)).status, ImagePixels::Ok);
}
