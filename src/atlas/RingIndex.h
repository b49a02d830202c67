#pragma once
// The colocal rings of a mesh as numbers: which ring a vertex is on and where, so that
// "some edge from a vertex of a's ring to a vertex of b's ring" is one hash lookup instead of
// a walk over every pair of ring vertices, and the walk order is a comparison.
#include <cstdint>

#include "atlas/Array.h"

namespace atlas {
namespace internal {

class RingIndex {
public:
    // From ring links (one per vertex; empty: every vertex alone). False when the links are not
    // closed rings (a link out of range, or a vertex two links point to): their walks stop at
    // repeats, which this index does not describe.
    bool build(const Array<uint32_t>& links, uint32_t vertexCount);

    uint32_t ring(uint32_t v) const { return m_ring[v]; }
    // Steps from `from` to `v` along their ring: the order in which a walk from `from` meets v.
    uint32_t stepsTo(uint32_t from, uint32_t v) const
    {
        const uint32_t length = m_length[m_ring[v]];
        return m_slot[v] >= m_slot[from] ? m_slot[v] - m_slot[from] : m_slot[v] + length - m_slot[from];
    }

private:
    Array<uint32_t> m_ring;    // ring number (its first vertex) per vertex
    Array<uint32_t> m_slot;    // position along the ring from that first vertex
    Array<uint32_t> m_length;  // vertices on the ring, by ring number
};

// Directed edge between two rings, in one face group (UINT32_MAX when groups do not count).
struct RingEdgeKey {
    uint32_t ring0;
    uint32_t ring1;
    uint32_t group;
};

}  // namespace internal
}  // namespace atlas
