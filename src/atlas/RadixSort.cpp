#include "atlas/RadixSort.h"

#include <cstring>

namespace atlas {
namespace internal {

// Makes the IEEE bit pattern order like the float value when compared as unsigned.
static uint32_t flipFloat(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    const uint32_t mask = (bits & 0x80000000u) ? 0xFFFFFFFFu : 0x80000000u;
    return bits ^ mask;
}

const uint32_t* RadixSort::sort(const float* keys, uint32_t count)
{
    m_ranks.resize(count);
    for (uint32_t i = 0; i < count; i++)
        m_ranks[i] = i;
    if (count < 32)
        insertionSort(keys, count);
    else
        radixSort(keys, count);
    return m_ranks.data();
}

void RadixSort::insertionSort(const float* keys, uint32_t count)
{
    for (uint32_t i = 1; i < count; i++) {
        const uint32_t rank = m_ranks[i];
        const float key = keys[rank];
        uint32_t j = i;
        while (j > 0 && keys[m_ranks[j - 1]] > key) {
            m_ranks[j] = m_ranks[j - 1];
            j--;
        }
        m_ranks[j] = rank;
    }
}

void RadixSort::radixSort(const float* keys, uint32_t count)
{
    // The keys are flipped into a copy rather than in place: the caller's array is const.
    m_bits.resize(count);
    for (uint32_t i = 0; i < count; i++)
        m_bits[i] = flipFloat(keys[i]);
    m_ranks2.resize(count);
    uint32_t* src = m_ranks.data();
    uint32_t* dst = m_ranks2.data();
    for (uint32_t pass = 0; pass < 4; pass++) {
        const uint32_t shift = pass * 8;
        uint32_t histogram[256] = {};
        for (uint32_t i = 0; i < count; i++)
            histogram[(m_bits[i] >> shift) & 0xFF]++;
        // Every key has the same byte: the pass would not move anything.
        if (histogram[(m_bits[0] >> shift) & 0xFF] == count)
            continue;
        uint32_t offset = 0;
        for (uint32_t b = 0; b < 256; b++) {
            const uint32_t n = histogram[b];
            histogram[b] = offset;
            offset += n;
        }
        for (uint32_t i = 0; i < count; i++) {
            const uint32_t rank = src[i];
            dst[histogram[(m_bits[rank] >> shift) & 0xFF]++] = rank;
        }
        uint32_t* swap = src;
        src = dst;
        dst = swap;
    }
    if (src != m_ranks.data())
        std::memcpy(m_ranks.data(), src, sizeof(uint32_t) * count);
}

}  // namespace internal
}  // namespace atlas
