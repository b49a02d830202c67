#pragma once
#include <string>

#include "platform/tiles/cesium/MemoryTexture.h"

namespace PELK {
namespace Cesium {

// A texture encoded for embedding in a glb.
struct EncodedImage {
    std::string bytes;
    std::string mimeType;  // "image/png" or "image/jpeg"
    bool blend = false;    // the image has translucent pixels: the material needs alpha blending
};

// PNG (RGBA) when the texture has an alpha channel and at least one pixel below full opacity,
// otherwise baseline JPEG of the red, green and blue bytes at `jpegQuality` (1..100). An alpha
// channel that is opaque everywhere is dropped: blending opaque surfaces only costs depth sorting.
// Rows are encoded in memory order (row 0 first). False for an invalid texture or a failed encoding.
bool encodeTexture(const MemoryTexture& texture, int jpegQuality, EncodedImage& out);

}  // namespace Cesium
}  // namespace PELK
