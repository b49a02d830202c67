#pragma once
// Permutation that orders float keys ascending.
#include <cstdint>

#include "atlas/Array.h"

namespace atlas {
namespace internal {

class RadixSort {
public:
    // Ranks: ranks()[i] is the index of the i-th smallest key; ties keep index order.
    const uint32_t* sort(const float* keys, uint32_t count);
    const uint32_t* ranks() const { return m_ranks.data(); }
    uint32_t size() const { return m_ranks.size(); }

private:
    void insertionSort(const float* keys, uint32_t count);
    void radixSort(const float* keys, uint32_t count);

    Array<uint32_t> m_ranks;
    Array<uint32_t> m_ranks2;
    Array<uint32_t> m_bits;
};

}  // namespace internal
}  // namespace atlas
