#pragma once
#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cach/SerializeObject.h"

namespace PELK {

// An RGBA image, one 32-bit word per texel (red in the low byte, alpha in the high byte), rows
// from the first row of the decoded image, with at most one lower level of half the size.
class TextureLod : public SerializeObject {
public:
    // A bare level is never stored.
    bool save(CachManager&) override { return false; }
    bool load(CachManager&) override { return false; }

    // Takes w x h texels of c (1 to 4) bytes each; 1 is grey, 2 grey and alpha, 3 RGB, 4 RGBA.
    // With buildLod (and w, h above 1) the half-size lower level is resampled from the bytes.
    // False for sizes or channel counts it cannot hold.
    bool setData(const unsigned char* bytes, int w, int h, int c, bool buildLod);
    // The texel at (u, v) with wrap-around; du and dv are the lookup's footprint, and a footprint
    // of two texels or more reads the lower level when there is one. NaN gives opaque white.
    uint32_t getColor(float u, float v, float du, float dv) const;
    // Decodes an encoded image (PNG, JPEG, ...) from the stream.
    bool readImage(std::istream& in, bool buildLod);
    // PNG when channels is 4, otherwise JPEG of quality 90; false without pixels.
    bool writeImage(std::ostream& out);
    // Resamples this level into target, whose pixels must already be target width x height.
    bool resizeInto(TextureLod& target) const;

    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 0;
    std::vector<uint32_t> pixels;
    std::shared_ptr<TextureLod> lower;

protected:
    // Decodes an encoded image held in memory.
    bool decode(const unsigned char* data, size_t size, bool buildLod);
    // Fills this level from stb's decoded bytes (null when decoding failed) and frees them.
    bool takeDecoded(unsigned char* decoded, int w, int h, int c, bool buildLod);
    // The name used in log lines.
    virtual std::string logName() const { return std::string(); }
};

// Reverses the row order of width x height RGBA texels (4 bytes each) in place.
void flipVertical(void* rgba, int width, int height);

}  // namespace PELK
