#pragma once
#include <string>
#include <vector>

namespace PELK {
namespace Cesium {

// An RGBA image that a tile's content embeds.
//
// Row order: row 0 is the top row of the picture, the first row a PNG or JPEG file stores, and the
// writer encodes the rows in memory order without flipping. Texture coordinates go into glTF
// unchanged, and glTF puts (0,0) at the top-left corner of the image, so uv (0,0) samples the first
// pixel of row 0 and v grows downwards through the rows. Whoever fills a texture for a mesh (the
// bake, the tile-set output) must put the row that v = 0 addresses first.
//
// `data` holds 4 bytes per pixel (red, green, blue, alpha), rows of 4 * width bytes, at least
// width * height * 4 bytes. `format` is the channel count of the image it came from (1 grey,
// 2 grey and alpha, 3 RGB, 4 RGBA, as `CpelkImageLib::imageToRGBA` reports it): formats 2 and 4
// carry alpha, the others are opaque.
class MemoryTexture {
public:
    MemoryTexture() = default;
    MemoryTexture(int width, int height, int format, std::string name, std::vector<unsigned char> data)
        : width(width), height(height), format(format), data(std::move(data)), name(std::move(name)) {}

    // True when the size is positive and `data` holds every pixel.
    bool valid() const {
        return width > 0 && height > 0 && data.size() / 4 / size_t(width) >= size_t(height);
    }
    bool hasAlphaChannel() const { return format == 2 || format == 4; }

    int width = 0;
    int height = 0;
    int format = 4;
    std::vector<unsigned char> data;
    std::string name;
};

}  // namespace Cesium
}  // namespace PELK
