#pragma once
// 1-bit image: a page's occupancy and a chart's coverage. Bit (x, y) is bit x mod 64 of
// word y x rowWords + x / 64; bits beyond the width in a row's last word stay 0.
#include <cstddef>
#include <cstdint>

namespace atlas {
namespace internal {

class BitMask2D {
public:
    BitMask2D() = default;
    ~BitMask2D();
    BitMask2D(const BitMask2D&) = delete;
    BitMask2D& operator=(const BitMask2D&) = delete;

    uint32_t width() const { return m_width; }
    uint32_t height() const { return m_height; }
    uint32_t rowWords() const { return m_rowWords; }
    const uint64_t* row(uint32_t y) const { return m_words + static_cast<size_t>(y) * m_rowWords; }
    uint64_t* row(uint32_t y) { return m_words + static_cast<size_t>(y) * m_rowWords; }

    // New bits are 0; unless discard, the old rows are kept up to the smaller height and
    // the smaller width.
    void resize(uint32_t width, uint32_t height, bool discard);
    void clear();
    void copyFrom(const BitMask2D& other);

    bool get(uint32_t x, uint32_t y) const { return (row(y)[x >> 6] >> (x & 63)) & 1u; }
    void set(uint32_t x, uint32_t y) { row(y)[x >> 6] |= uint64_t(1) << (x & 63); }
    // Sets bits [x0, x1) of row y.
    void setSpan(uint32_t y, uint32_t x0, uint32_t x1);

    // False when a set bit of `mask` placed with its origin at (x, y) lands on a set bit of
    // this mask; the parts of `mask` at or beyond this mask's width or height count as free.
    bool canPlace(const BitMask2D& mask, uint32_t x, uint32_t y) const { return !findOverlap(mask, x, y, nullptr, nullptr); }
    // As canPlace, reporting the page texel of the first overlap found (in row order).
    bool findOverlap(const BitMask2D& mask, uint32_t x, uint32_t y, uint32_t* overlapX, uint32_t* overlapY) const;
    // ORs `mask` in at (x, y), only into texels with x < limitWidth and y < limitHeight
    // (and inside this mask).
    void place(const BitMask2D& mask, uint32_t x, uint32_t y, uint32_t limitWidth, uint32_t limitHeight);

    // n passes; each sets every clear bit that has a set 8-neighbour before the pass.
    void dilate(uint32_t n);

    // Set bits with x < width and y < height.
    uint64_t countSetBits(uint32_t width, uint32_t height) const;

private:
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    uint32_t m_rowWords = 0;
    uint64_t* m_words = nullptr;
    size_t m_capacity = 0;  // words
};

}  // namespace internal
}  // namespace atlas
