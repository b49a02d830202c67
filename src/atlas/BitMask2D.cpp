/*
 * Implements the bit-image operations declared for BitMask2D: sizing the word storage, setting
 * spans, testing and ORing one mask into another at an offset, 8-neighbour dilation and counting.
 * Placing a mask at column x shifts each of its words left by x mod 64 and carries the high bits
 * into the next page word, and findOverlap and place share this shift-and-carry walk. The helpers
 * lowBits and wordLimitMask mask off columns at or past a width, which keeps the rule that bits
 * beyond the width stay 0. Storage comes from reallocate and goes back through release.
 */
#include "atlas/BitMask2D.h"

#include <algorithm>
#include <cstring>

#include "atlas/Hooks.h"

namespace atlas {
namespace internal {

namespace {

// Bits [0, n) of a word; n may be 64 or more.
inline uint64_t lowBits(uint64_t n)
{
    // Shifting a 64-bit value by 64 or more is undefined in C++, so the full word is returned
    // directly; for n = 3 the result is 0b111.
    return n >= 64 ? ~uint64_t(0) : (uint64_t(1) << n) - 1;
}

// The bits of word `word` that lie below column `limit`.
inline uint64_t wordLimitMask(uint32_t word, uint32_t limit)
{
    const uint64_t first = static_cast<uint64_t>(word) * 64;
    // Example: word 1 with limit 70 starts at column 64, so the result is lowBits(6), columns 64
    // to 69; with limit 64 or less the word gets no bits at all.
    return limit <= first ? 0 : lowBits(limit - first);
}

}  // namespace

BitMask2D::~BitMask2D()
{
    release(m_words);
}

// With discard the buffer only grows, never shrinks, and everything is cleared; otherwise a fresh
// zeroed buffer is filled with the overlap of the old and new sizes.
void BitMask2D::resize(uint32_t width, uint32_t height, bool discard)
{
    // The 64-bit sum keeps width + 63 from wrapping for widths near UINT32_MAX; a width of 65
    // needs 2 words.
    const uint32_t rowWords = static_cast<uint32_t>((static_cast<uint64_t>(width) + 63) / 64);
    const size_t words = static_cast<size_t>(rowWords) * height;
    if (discard) {
        if (words > m_capacity) {
            release(m_words);
            m_words = static_cast<uint64_t*>(reallocate(nullptr, words * sizeof(uint64_t)));
            m_capacity = words;
        }
        m_width = width;
        m_height = height;
        m_rowWords = rowWords;
        clear();
        return;
    }
    uint64_t* fresh = words ? static_cast<uint64_t*>(reallocate(nullptr, words * sizeof(uint64_t))) : nullptr;
    if (words)
        std::memset(fresh, 0, words * sizeof(uint64_t));
    const uint32_t keepRows = std::min(height, m_height);
    const uint32_t keepWidth = std::min(width, m_width);
    // Masking each kept word at keepWidth drops the old columns between the new and old width when
    // the mask gets narrower, so the new row's tail stays 0.
    const uint32_t keepWords = static_cast<uint32_t>((static_cast<uint64_t>(keepWidth) + 63) / 64);
    for (uint32_t y = 0; y < keepRows; y++) {
        uint64_t* dst = fresh + static_cast<size_t>(y) * rowWords;
        const uint64_t* src = row(y);
        for (uint32_t k = 0; k < keepWords; k++)
            dst[k] = src[k] & wordLimitMask(k, keepWidth);
    }
    // The old buffer can only be freed here, after the copy, because row(y) above still reads from
    // it.
    release(m_words);
    m_words = fresh;
    m_capacity = words;
    m_width = width;
    m_height = height;
    m_rowWords = rowWords;
}

// Only the words in use are cleared, not the whole capacity kept by an earlier larger size.
void BitMask2D::clear()
{
    if (m_words)
        std::memset(m_words, 0, static_cast<size_t>(m_rowWords) * m_height * sizeof(uint64_t));
}

void BitMask2D::copyFrom(const BitMask2D& other)
{
    // Resizing to the same width gives the same rowWords, so the two layouts match and one memcpy
    // copies every row.
    resize(other.m_width, other.m_height, true);
    if (m_words)
        std::memcpy(m_words, other.m_words, static_cast<size_t>(m_rowWords) * m_height * sizeof(uint64_t));
}

// No bounds check is made, so x1 must not exceed the width. Example x0 = 60, x1 = 70: bits 60 to
// 63 of word 0 are set, then bits 0 to 5 of word 1.
void BitMask2D::setSpan(uint32_t y, uint32_t x0, uint32_t x1)
{
    uint64_t* words = row(y);
    while (x0 < x1) {
        const uint32_t word = x0 >> 6;
        const uint32_t bit = x0 & 63;
        const uint32_t count = std::min<uint32_t>(64 - bit, x1 - x0);
        words[word] |= lowBits(count) << bit;
        x0 += count;
    }
}

bool BitMask2D::findOverlap(const BitMask2D& mask, uint32_t x, uint32_t y, uint32_t* overlapX,
                            uint32_t* overlapY) const
{
    if (x >= m_width || y >= m_height)
        return false;
    const uint32_t rows = std::min(mask.m_height, m_height - y);
    const uint32_t shift = x & 63;
    const uint32_t base = x >> 6;
    // Page words the chart's row reaches, kept inside this mask's row.
    const uint32_t srcWords = std::min(mask.m_rowWords, m_rowWords - base);
    // The carry out of the chart's last word lands in page word base + mask.m_rowWords; it is
    // tested only when that word exists, otherwise those texels lie past the page width and count
    // as free. Example: page 4 words, base 1, chart 2 words, so the carry is tested against word
    // 3.
    const bool spill = base + mask.m_rowWords < m_rowWords;
    // A nonzero overlap keeps __builtin_ctzll defined; its lowest set bit is the leftmost
    // overlapping column of that word. canPlace passes null pointers, so nothing is written.
    auto report = [&](uint32_t word, uint64_t overlap, uint32_t row) {
        if (overlapX) {
            *overlapX = word * 64 + static_cast<uint32_t>(__builtin_ctzll(overlap));
            *overlapY = row;
        }
        return true;
    };
    for (uint32_t j = 0; j < rows; j++) {
        const uint64_t* src = mask.row(j);
        const uint64_t* dst = row(y + j);
        // With shift 0 the carry would need w >> 64, which is undefined, so aligned placements
        // take this separate path.
        if (shift == 0) {
            for (uint32_t k = 0; k < srcWords; k++) {
                if (const uint64_t overlap = src[k] & dst[base + k])
                    return report(base + k, overlap, y + j);
            }
            continue;
        }
        uint64_t carry = 0;
        for (uint32_t k = 0; k < srcWords; k++) {
            const uint64_t w = src[k];
            if (const uint64_t overlap = ((w << shift) | carry) & dst[base + k])
                return report(base + k, overlap, y + j);
            // The top `shift` bits of w belong in the next page word and are ORed in there on the
            // next step.
            carry = w >> (64 - shift);
        }
        if (spill) {
            if (const uint64_t overlap = carry & dst[base + mask.m_rowWords])
                return report(base + mask.m_rowWords, overlap, y + j);
        }
    }
    return false;
}

// Texels are clipped to both the limits and this mask, so no bit past the page width is ever set.
void BitMask2D::place(const BitMask2D& mask, uint32_t x, uint32_t y, uint32_t limitWidth, uint32_t limitHeight)
{
    const uint32_t limitX = std::min(limitWidth, m_width);
    const uint32_t limitY = std::min(limitHeight, m_height);
    if (x >= limitX || y >= limitY)
        return;
    const uint32_t rows = std::min(mask.m_height, limitY - y);
    const uint32_t shift = x & 63;
    const uint32_t base = x >> 6;
    // Since x < limitX was checked, limitX is at least 1 and lastWord is the last word holding a
    // column below limitX.
    const uint32_t lastWord = (limitX - 1) >> 6;
    for (uint32_t j = 0; j < rows; j++) {
        const uint64_t* src = mask.row(j);
        uint64_t* dst = row(y + j);
        uint64_t carry = 0;
        // The extra step k == mask.m_rowWords feeds a zero word so the final carry is still
        // written out.
        for (uint32_t k = 0; k <= mask.m_rowWords; k++) {
            const uint64_t w = k < mask.m_rowWords ? src[k] : 0;
            const uint64_t bits = shift == 0 ? w : ((w << shift) | carry);
            carry = shift == 0 ? 0 : w >> (64 - shift);
            const uint32_t d = base + k;
            if (d > lastWord)
                break;
            dst[d] |= bits & wordLimitMask(d, limitX);
        }
    }
}

// Each pass first spreads every row one column left and right into a scratch buffer, then ORs each
// scratch row with the rows above and below; one row of 3 then one column of 3 gives the full 3x3
// neighbourhood.
void BitMask2D::dilate(uint32_t n)
{
    if (n == 0 || m_width == 0 || m_height == 0)
        return;
    const size_t words = static_cast<size_t>(m_rowWords) * m_height;
    uint64_t* horizontal = static_cast<uint64_t*>(reallocate(nullptr, words * sizeof(uint64_t)));
    // Example width 70: two words per row, and the last one keeps only its low 6 bits.
    const uint64_t lastMask = wordLimitMask(m_rowWords - 1, m_width);
    for (uint32_t pass = 0; pass < n; pass++) {
        for (uint32_t y = 0; y < m_height; y++) {
            const uint64_t* src = row(y);
            uint64_t* dst = horizontal + static_cast<size_t>(y) * m_rowWords;
            for (uint32_t k = 0; k < m_rowWords; k++) {
                const uint64_t w = src[k];
                // Shifting left moves column x to x + 1, so a set bit spreads rightwards; bit 63
                // of the previous word crosses into bit 0.
                const uint64_t fromLeft = (w << 1) | (k > 0 ? src[k - 1] >> 63 : 0);
                const uint64_t fromRight = (w >> 1) | (k + 1 < m_rowWords ? src[k + 1] << 63 : 0);
                dst[k] = w | fromLeft | fromRight;
            }
        }
        for (uint32_t y = 0; y < m_height; y++) {
            uint64_t* dst = row(y);
            const uint64_t* mid = horizontal + static_cast<size_t>(y) * m_rowWords;
            const uint64_t* above = y > 0 ? mid - m_rowWords : nullptr;
            const uint64_t* below = y + 1 < m_height ? mid + m_rowWords : nullptr;
            for (uint32_t k = 0; k < m_rowWords; k++)
                dst[k] = mid[k] | (above ? above[k] : 0) | (below ? below[k] : 0);
            // The left shift can set the column just past the width; trimming it here keeps that
            // column 0 for the next pass and for countSetBits.
            dst[m_rowWords - 1] &= lastMask;
        }
    }
    release(horizontal);
}

// Clipped to this mask's size; with width 100 two words per row are read and the second keeps only
// 36 bits.
uint64_t BitMask2D::countSetBits(uint32_t width, uint32_t height) const
{
    const uint32_t w = std::min(width, m_width);
    const uint32_t h = std::min(height, m_height);
    if (w == 0)
        return 0;
    const uint32_t words = (w + 63) / 64;
    uint64_t count = 0;
    for (uint32_t y = 0; y < h; y++) {
        const uint64_t* src = row(y);
        for (uint32_t k = 0; k < words; k++)
            count += static_cast<uint64_t>(__builtin_popcountll(src[k] & wordLimitMask(k, w)));
    }
    return count;
}

}  // namespace internal
}  // namespace atlas
