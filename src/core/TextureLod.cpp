/*
 * Turns decoded images into packed RGBA texels, samples them with wrap-around and an optional
 * half-size level, and moves images to and from streams through stb_image. decode and readImage
 * hand stb's decoded buffer to takeDecoded, which gives it to setData and then frees it. setData
 * packs the texels and, on request, resamples the lower level. writeImage encodes the texels as
 * PNG for four channels and JPEG otherwise, and the stream adapters below bridge stb's callbacks
 * to std::istream and std::ostream. resizeInto and flipVertical treat the packed words as raw RGBA
 * bytes.
 */
#include "core/TextureLod.h"

#include <climits>
#include <cmath>
#include <cstring>

#include <glog/logging.h>
#include <stb_image.h>
#include <stb_image_resize.h>
#include <stb_image_write.h>

namespace PELK {

namespace {

const uint32_t kOpaqueWhite = 0xFFFFFFFFu;
const int kJpegQuality = 90;

// Red goes in the low byte and alpha in the high byte: packRgba(1, 2, 3, 4) is 0x04030201. On a
// little-endian machine that word lies in memory as the bytes 1, 2, 3, 4.
uint32_t packRgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return r | (g << 8) | (b << 16) | (a << 24); }

// stb's read callback returns the count actually read, so a short read at the end of the stream
// reports fewer bytes instead of failing.
int readStream(void* user, char* data, int size) {
    auto& in = *static_cast<std::istream*>(user);
    in.read(data, size);
    return static_cast<int>(in.gcount());
}

// stb's skip callback. clear() comes first because an earlier short read leaves eof or fail set,
// and seekg then does nothing. When seeking fails on a stream that cannot seek, a forward skip
// falls back to reading and discarding n bytes.
void skipStream(void* user, int n) {
    auto& in = *static_cast<std::istream*>(user);
    in.clear();
    if (!in.seekg(n, std::ios::cur) && n > 0) {
        in.clear();
        in.ignore(n);
    }
}

// peek looks ahead without consuming, so this reports the end only when no byte is left.
int streamAtEnd(void* user) {
    auto& in = *static_cast<std::istream*>(user);
    return in.peek() == std::istream::traits_type::eof() ? 1 : 0;
}

// Write errors stay in the stream's state; writeImage checks them with out.good().
void writeStream(void* context, void* data, int size) {
    static_cast<std::ostream*>(context)->write(static_cast<const char*>(data), size);
}

}  // namespace

bool TextureLod::setData(const unsigned char* bytes, int w, int h, int c, bool buildLod) {
    // Every check comes before any member changes, so a rejected call leaves the level as it was.
    if (w < 0 || h < 0 || c < 1 || c > 4) return false;
    const uint64_t texels = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
    // The cap keeps the pixel vector's byte size (4 per texel) within size_t. Null bytes are
    // accepted only for zero texels.
    if (texels > SIZE_MAX / 4 || (texels && !bytes)) return false;
    width = w;
    height = h;
    channels = c;
    // Clears the lower level of the previous image, which would no longer match; it is rebuilt
    // only with buildLod.
    lower.reset();
    pixels.resize(static_cast<size_t>(texels));
    const unsigned char* p = bytes;
    // p advances c bytes per texel: with c = 2, texel 1 reads byte 2 as grey and byte 3 as alpha.
    for (size_t i = 0; i < pixels.size(); ++i, p += c) {
        switch (c) {
            case 1: pixels[i] = packRgba(p[0], p[0], p[0], 255); break;
            case 2: pixels[i] = packRgba(p[0], p[0], p[0], p[1]); break;
            case 3: pixels[i] = packRgba(p[0], p[1], p[2], 255); break;
            default: pixels[i] = packRgba(p[0], p[1], p[2], p[3]); break;
        }
    }
    // The lower level is resampled from the original c-channel bytes, not from the packed words.
    // Halving rounds down, so 5 x 3 gives 2 x 1. The level is built with buildLod false, so there
    // is never more than one lower level. If stb fails, lower stays empty and the call still
    // succeeds.
    if (buildLod && w > 1 && h > 1) {
        const int halfW = w / 2, halfH = h / 2;
        std::vector<unsigned char> half(static_cast<size_t>(halfW) * halfH * c);
        if (stbir_resize_uint8(bytes, w, h, 0, half.data(), halfW, halfH, 0, c)) {
            auto level = std::make_shared<TextureLod>();
            level->setData(half.data(), halfW, halfH, c, false);
            lower = level;
        }
    }
    return true;
}

uint32_t TextureLod::getColor(float u, float v, float du, float dv) const {
    if (!std::isfinite(u) || !std::isfinite(v)) return kOpaqueWhite;
    // A footprint of two texels or more; compared as floats so that no huge value is converted.
    if (lower && (width * du >= 2.0f || height * dv >= 2.0f)) return lower->getColor(u, v, du, dv);
    // The fractional part is in [0, 1), so negative coordinates wrap: u = -0.25 gives 0.75, and
    // with width 4 the column is 3.
    const float wu = u - std::floor(u);
    const float wv = v - std::floor(v);
    int column = static_cast<int>(width * wu);
    int row = static_cast<int>(height * wv);
    // Rounding can bring a wrapped coordinate to exactly 1.0, which is the first texel again.
    if (column >= width) column = 0;
    if (row >= height) row = 0;
    // The index is 64-bit so row * width cannot overflow int. The bounds check catches a level
    // whose pixels do not match width x height, such as an empty one, and that case is logged and
    // answered with white.
    const int64_t index = static_cast<int64_t>(row) * width + column;
    if (index >= 0 && static_cast<uint64_t>(index) < pixels.size()) return pixels[static_cast<size_t>(index)];
    LOG(ERROR) << "getColor failed u:" << wu << " v:" << wv << " width:" << width << " height:" << height;
    return kOpaqueWhite;
}

bool TextureLod::decode(const unsigned char* data, size_t size, bool buildLod) {
    int w = 0, h = 0, c = 0;
    // A buffer longer than INT_MAX cannot be passed as stb's int length, so it counts as a failed
    // decode. Asking for 0 channels keeps the image's own count in c.
    unsigned char* decoded =
        size <= INT_MAX ? stbi_load_from_memory(data, static_cast<int>(size), &w, &h, &c, 0) : nullptr;
    return takeDecoded(decoded, w, h, c, buildLod);
}

bool TextureLod::readImage(std::istream& in, bool buildLod) {
    // The callbacks pull bytes straight from the stream, so the encoded file is never held in
    // memory as a whole.
    const stbi_io_callbacks callbacks = {readStream, skipStream, streamAtEnd};
    int w = 0, h = 0, c = 0;
    unsigned char* decoded = stbi_load_from_callbacks(&callbacks, &in, &w, &h, &c, 0);
    return takeDecoded(decoded, w, h, c, buildLod);
}

bool TextureLod::takeDecoded(unsigned char* decoded, int w, int h, int c, bool buildLod) {
    // stb's buffer is freed even when setData rejects the image. The log line names the texture
    // through logName, which is empty for a bare level.
    const bool ok = decoded && setData(decoded, w, h, c, buildLod);
    if (decoded) stbi_image_free(decoded);
    if (!ok) LOG(ERROR) << "load texture failed:" << logName();
    return ok;
}

bool TextureLod::writeImage(std::ostream& out) {
    if (width <= 0 || height <= 0 || pixels.size() < static_cast<size_t>(width) * height) return false;
    // Only four channels keep alpha, as PNG. Every other count, grey included, is written as a
    // 3-channel JPEG taken from the low three bytes of each word.
    if (channels == 4) {
        // Each word holds red, green, blue, alpha from its low byte: RGBA bytes in memory order.
        if (!stbi_write_png_to_func(writeStream, &out, width, height, 4, pixels.data(), 4 * width)) return false;
        return out.good();
    }
    std::vector<unsigned char> rgb(static_cast<size_t>(width) * height * 3);
    for (size_t i = 0, j = 0; i < static_cast<size_t>(width) * height; ++i, j += 3) {
        rgb[j] = static_cast<unsigned char>(pixels[i] & 0xFF);
        rgb[j + 1] = static_cast<unsigned char>((pixels[i] >> 8) & 0xFF);
        rgb[j + 2] = static_cast<unsigned char>((pixels[i] >> 16) & 0xFF);
    }
    return stbi_write_jpg_to_func(writeStream, &out, width, height, 3, rgb.data(), kJpegQuality) && out.good();
}

bool TextureLod::resizeInto(TextureLod& target) const {
    // Both levels must hold exactly width x height words. Each word is resized as 4 independent
    // bytes, alpha included, and stride 0 tells stb the rows are tightly packed.
    if (width <= 0 || height <= 0 || pixels.size() != static_cast<size_t>(width) * height) return false;
    if (target.width <= 0 || target.height <= 0 ||
        target.pixels.size() != static_cast<size_t>(target.width) * target.height)
        return false;
    return stbir_resize_uint8(reinterpret_cast<const unsigned char*>(pixels.data()), width, height, 0,
                              reinterpret_cast<unsigned char*>(target.pixels.data()), target.width,
                              target.height, 0, 4) != 0;
}

void flipVertical(void* rgba, int width, int height) {
    // Row i is swapped with row height-1-i through one row-sized buffer, and the middle row of an
    // odd height stays where it is.
    if (!rgba || width <= 0 || height < 2) return;
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    auto* bytes = static_cast<unsigned char*>(rgba);
    std::vector<unsigned char> bounce(rowBytes);
    for (int row = 0; row < height / 2; ++row) {
        unsigned char* top = bytes + static_cast<size_t>(row) * rowBytes;
        unsigned char* bottom = bytes + static_cast<size_t>(height - 1 - row) * rowBytes;
        std::memcpy(bounce.data(), top, rowBytes);
        std::memcpy(top, bottom, rowBytes);
        std::memcpy(bottom, bounce.data(), rowBytes);
    }
}

}  // namespace PELK
