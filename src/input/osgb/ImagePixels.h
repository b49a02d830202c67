#pragma once
// Copying an OpenSceneGraph image into RGBA words, by the image's own pixel format, data type and
// row step.
#include <cstdint>
#include <vector>

#include <osg/Image>

namespace PELK {

struct ImagePixels {
    enum Status { Ok, UnsupportedFormat, UnsupportedDataType, Invalid };
    Status status = Invalid;
    int width = 0;
    int height = 0;
    int channels = 0;             // 3 for GL_RGB, 4 for GL_RGBA
    std::vector<uint32_t> words;  // red in the low byte, alpha (255 for RGB) in the high byte
};

// The first slice of an uncompressed GL_RGB or GL_RGBA image of unsigned bytes, rows taken at the
// image's row step (padding and row length honoured), the image's last row first. Invalid for an
// image without data, with a side of 0 or above maxImageSide, or whose row step is shorter than a row.
ImagePixels copyImagePixels(const osg::Image& image);

// Larger sides are taken as a damaged header rather than an image.
constexpr int maxImageSide = 32768;

}  // namespace PELK
