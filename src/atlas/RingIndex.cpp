/*
 * Indexes closed vertex rings from successor links. build checks that the links form a
 * permutation, then walks each ring once from its lowest vertex. It records that vertex as the
 * ring number, each vertex's step count from it, and the ring length.
 */
#include "atlas/RingIndex.h"

namespace atlas {
namespace internal {

bool RingIndex::build(const Array<uint32_t>& links, uint32_t vertexCount)
{
    m_ring.resize(vertexCount);
    m_slot.resize(vertexCount);
    m_length.resize(vertexCount);
    if (links.isEmpty()) {
        for (uint32_t v = 0; v < vertexCount; v++) {
            m_ring[v] = v;
            m_slot[v] = 0;
            m_length[v] = 1;
        }
        return true;
    }
    if (links.size() != vertexCount)
        return false;
    // Closed rings are a permutation: every vertex is pointed to exactly once.
    Array<bool> pointedTo;
    pointedTo.resize(vertexCount);
    for (uint32_t v = 0; v < vertexCount; v++) {
        const uint32_t next = links[v];
        if (next >= vertexCount || pointedTo[next])
            return false;
        pointedTo[next] = true;
    }
    // UINT32_MAX marks unvisited. Since every vertex has exactly one predecessor, a walk from an
    // unvisited vertex returns to it without entering another ring.
    m_ring.fill(UINT32_MAX);
    for (uint32_t v = 0; v < vertexCount; v++) {
        if (m_ring[v] != UINT32_MAX)
            continue;
        uint32_t slot = 0;
        uint32_t w = v;
        do {
            m_ring[w] = v;
            m_slot[w] = slot++;
            w = links[w];
        } while (w != v);
        m_length[v] = slot;
    }
    return true;
}

}  // namespace internal
}  // namespace atlas
