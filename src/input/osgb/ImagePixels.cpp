/*
 * Converts an uncompressed RGB or RGBA byte image into one 32-bit word per pixel, with rows in
 * reverse order. It refuses unsupported formats and data types with their own status, and
 * inconsistent sizes with Invalid.
 */
#include "input/osgb/ImagePixels.h"

#include <osg/GL>

namespace PELK {

ImagePixels copyImagePixels(const osg::Image& image) {
    ImagePixels result;
    const GLenum format = image.getPixelFormat();
    if (image.isCompressed() || (format != GL_RGB && format != GL_RGBA)) {
        result.status = ImagePixels::UnsupportedFormat;
        return result;
    }
    if (image.getDataType() != GL_UNSIGNED_BYTE) {
        result.status = ImagePixels::UnsupportedDataType;
        return result;
    }
    const int w = image.s(), h = image.t();
    const int channels = format == GL_RGBA ? 4 : 3;
    // The row size is computed in 64 bits so that w * channels cannot overflow before it is
    // compared with the row step.
    const uint64_t rowBytes = static_cast<uint64_t>(w) * channels;
    // The return leaves status at its default, Invalid.
    if (!image.data() || w <= 0 || h <= 0 || w > maxImageSide || h > maxImageSide ||
        image.getRowStepInBytes() < rowBytes)
        return result;

    const uint64_t step = image.getRowStepInBytes();
    result.words.resize(static_cast<size_t>(w) * h);
    for (int row = 0; row < h; ++row) {
        // The texture's first row is the image's last one.
        const unsigned char* src = image.data() + (h - 1 - row) * step;
        uint32_t* dst = result.words.data() + static_cast<size_t>(row) * w;
        for (int col = 0; col < w; ++col, src += channels) {
            const uint32_t alpha = channels == 4 ? src[3] : 255u;
            // Red goes in the low byte. An RGB pixel (10, 20, 30) becomes 0xFF1E140A.
            dst[col] = src[0] | (uint32_t(src[1]) << 8) | (uint32_t(src[2]) << 16) | (alpha << 24);
        }
    }
    result.status = ImagePixels::Ok;
    result.width = w;
    result.height = h;
    result.channels = channels;
    return result;
}

}  // namespace PELK
