/*
 * Decodes PNG or JPEG bytes held in memory into four-bytes-per-pixel RGBA through stb_image, after
 * cheap checks that need no pixel memory: the length must fit the int that stb takes, the leading
 * bytes must match one of the two formats, and the header's dimensions must stay within maxPixels.
 * The string and vector overloads forward to the pointer form.
 */
#include "platform/image/CpelkImageLib.h"

#include <glog/logging.h>
#include <stb_image.h>

#include <climits>
#include <cstring>

namespace {

// Compares the first eight bytes with a fixed signature; shorter input is refused before memcmp
// reads past it.
bool isPng(const unsigned char* b, size_t n) {
    static const unsigned char magic[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return n >= 8 && std::memcmp(b, magic, 8) == 0;
}

bool isJpeg(const unsigned char* b, size_t n) { return n >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF; }

}  // namespace

bool CpelkImageLib::imageToRGBA(const unsigned char* bytes, size_t size, RGBAData& out) {
    // Reset first so every failing return leaves `out` empty.
    out = RGBAData();
    // stb takes the length as int, so larger sizes would be cut by the casts below.
    if (!bytes || size == 0 || size > size_t(INT_MAX)) {
        LOG(ERROR) << "imageToRGBA empty or oversized input, bytes:" << size;
        return false;
    }
    // Only the two formats the system stores; stb's other decoders are not exposed to outside data.
    if (!isPng(bytes, size) && !isJpeg(bytes, size)) {
        LOG(ERROR) << "imageToRGBA unknown image format";
        return false;
    }
    int w = 0, h = 0, c = 0;
    // Reads the header only, so the size check below runs before any decoding.
    if (!stbi_info_from_memory(bytes, static_cast<int>(size), &w, &h, &c) || w <= 0 || h <= 0) {
        LOG(ERROR) << "imageToRGBA unreadable header:" << stbi_failure_reason();
        return false;
    }
    // For example, 20000 x 20000 = 400,000,000 pixels exceeds 2^28 = 268,435,456, so it is
    // refused.
    if (size_t(w) * size_t(h) > maxPixels) {
        LOG(ERROR) << "imageToRGBA image too large width:" << w << " height:" << h;
        return false;
    }
    // The final 4 requests four channels whatever the file holds, while `c` still receives the
    // file's own count, which becomes `format`.
    unsigned char* pixels = stbi_load_from_memory(bytes, static_cast<int>(size), &w, &h, &c, 4);
    if (!pixels) {
        LOG(ERROR) << "imageToRGBA decode failed:" << stbi_failure_reason();
        return false;
    }
    out.width = w;
    out.height = h;
    out.format = c;
    // The copy has to come before stbi_image_free releases the buffer.
    out.data.assign(pixels, pixels + size_t(w) * size_t(h) * 4);
    stbi_image_free(pixels);
    return true;
}

bool CpelkImageLib::imageToRGBA(const std::string& bytes, RGBAData& out) {
    return imageToRGBA(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out);
}

bool CpelkImageLib::imageToRGBA(const std::vector<unsigned char>& bytes, RGBAData& out) {
    return imageToRGBA(bytes.data(), bytes.size(), out);
}
