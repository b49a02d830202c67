/*
 * Encodes an RGBA texture held in memory as PNG when any pixel is translucent, otherwise as JPEG.
 * The stb write-to-callback functions hand over each chunk of encoded bytes, and appendBytes adds
 * it to the output string.
 */
#include "platform/tiles/cesium/TextureEncoder.h"

#include <stb_image_write.h>

#include <algorithm>
#include <climits>

namespace PELK {
namespace Cesium {

namespace {

void appendBytes(void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), size_t(size));
}

// Reads byte 3 of each pixel, so pixels are taken as tightly packed four-byte RGBA, as both
// encoders below also assume.
bool hasTranslucentPixel(const MemoryTexture& texture) {
    const size_t count = size_t(texture.width) * size_t(texture.height);
    const unsigned char* p = texture.data.data();
    for (size_t i = 0; i < count; ++i)
        if (p[i * 4 + 3] != 255) return true;
    return false;
}

}  // namespace

bool encodeTexture(const MemoryTexture& texture, int jpegQuality, EncodedImage& out) {
    out = EncodedImage();
    // The PNG row stride width*4 is passed as an int, so a width whose stride would pass INT_MAX
    // is refused.
    if (!texture.valid() || size_t(texture.width) * 4 > size_t(INT_MAX) || texture.height > INT_MAX / 4)
        return false;
    out.blend = texture.hasAlphaChannel() && hasTranslucentPixel(texture);
    // Reserves a rough size guess: a 100x100 texture reserves 10000 bytes for PNG, or 3333 for
    // JPEG.
    out.bytes.reserve(size_t(texture.width) * size_t(texture.height) / (out.blend ? 1 : 3));
    int ok;
    if (out.blend) {
        out.mimeType = "image/png";
        ok = stbi_write_png_to_func(appendBytes, &out.bytes, texture.width, texture.height, 4,
                                    texture.data.data(), texture.width * 4);
    } else {
        out.mimeType = "image/jpeg";
        // The JPEG encoder reads the first three of four channels and ignores alpha.
        ok = stbi_write_jpg_to_func(appendBytes, &out.bytes, texture.width, texture.height, 4,
                                    texture.data.data(), std::clamp(jpegQuality, 1, 100));
    }
    // A failed or empty encoding leaves `out` cleared, as for an invalid texture.
    if (!ok || out.bytes.empty()) {
        out = EncodedImage();
        return false;
    }
    return true;
}

}  // namespace Cesium
}  // namespace PELK
