#pragma once
#include <cstddef>
#include <string>
#include <vector>

// Decodes encoded images (PNG, JPEG) into RGBA bytes for the tile writer.

// A decoded image: 4 bytes per pixel (red, green, blue, alpha), rows of 4 * width bytes, row 0 is
// the first row stored in the file (the top of the picture). `format` is the channel count of the
// encoded image: 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA; images of format 1 and 3 get alpha 255.
struct RGBAData {
    std::vector<unsigned char> data;
    int width = 0;
    int height = 0;
    int format = 0;
};

class CpelkImageLib {
public:
    // Largest image accepted, in pixels (16384 x 16384, 1 GiB of RGBA): bigger images are refused
    // before any pixel memory is taken.
    static constexpr size_t maxPixels = size_t(1) << 28;

    // Decodes PNG or JPEG bytes into `out`. False (after an ERROR log line) for other formats,
    // damaged data or images above `maxPixels`; `out` is left empty then.
    static bool imageToRGBA(const unsigned char* bytes, size_t size, RGBAData& out);
    static bool imageToRGBA(const std::string& bytes, RGBAData& out);
    static bool imageToRGBA(const std::vector<unsigned char>& bytes, RGBAData& out);
};
