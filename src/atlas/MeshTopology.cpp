// Colocal rings and opposite edges of an AtlasMesh.
#include <algorithm>
#include <cmath>

#include "atlas/AtlasMesh.h"
#include "atlas/BVH.h"
#include "atlas/RingIndex.h"

namespace atlas {
namespace internal {

// Links every vertex into a circular list through m_nextColocalVertex, with all vertices within
// m_epsilon of the ring's first vertex on each axis. The BVH over epsilon boxes supplies
// candidates, and the lowest unassigned index seeds each ring. Membership is measured against the
// seed only, not chained from member to member. Example: seed 2 with close candidates 7 and 5
// gives the sorted ring {2,5,7}, linked 2→5, 5→7 and 7→2.
void AtlasMesh::buildColocalRings()
{
    const uint32_t count = vertexCount();
    Array<AABB> boxes;
    boxes.resize(count);
    for (uint32_t v = 0; v < count; v++)
        boxes[v] = AABB(m_positions[v], m_epsilon);
    const BVH bvh(boxes.data(), count);
    m_nextColocalVertex.resize(count);
    // UINT32_MAX marks a vertex no ring holds yet; later steps test for it.
    m_nextColocalVertex.fill(UINT32_MAX);
    Array<uint32_t> candidates;
    Array<uint32_t> ring;
    for (uint32_t v = 0; v < count; v++) {
        // An earlier seed already placed this vertex in its ring.
        if (m_nextColocalVertex[v] != UINT32_MAX)
            continue;
        ring.clear();
        ring.push_back(v);
        candidates.clear();
        bvh.query(boxes[v], candidates);
        const Vector3& p = m_positions[v];
        for (uint32_t w : candidates) {
            // Skipping vertices already placed keeps each vertex in one ring only, even when it
            // lies near two seeds.
            if (w == v || m_nextColocalVertex[w] != UINT32_MAX)
                continue;
            const Vector3& q = m_positions[w];
            // The box overlap only filters candidates; this per-axis test against the seed's
            // position decides membership.
            if (std::fabs(p.x - q.x) <= m_epsilon && std::fabs(p.y - q.y) <= m_epsilon &&
                std::fabs(p.z - q.z) <= m_epsilon)
                ring.push_back(w);
        }
        if (ring.size() == 1) {
            // A vertex with no colocal partner forms a ring of one that points to itself.
            m_nextColocalVertex[v] = v;
            continue;
        }
        // Sorting makes each link go to the next higher index, with the highest wrapping to the
        // lowest.
        std::sort(ring.begin(), ring.end());
        for (uint32_t i = 0; i < ring.size(); i++)
            m_nextColocalVertex[ring[i]] = ring[(i + 1) % ring.size()];
    }
}

void AtlasMesh::buildOppositeEdges()
{
    RingIndex rings;
    // The ring-keyed lookup is tried first. The walk runs when the RingIndex cannot be built, or
    // when grouped and ungrouped faces are mixed.
    if (!rings.build(m_nextColocalVertex, vertexCount()) || !buildOppositeEdgesByRings(rings))
        buildOppositeEdgesByWalk();
}

// For each directed edge a→b of every face that is not ignored, findDirectedEdge looks for b→a in
// the face's group. A match becomes the opposite edge; without one, both endpoints are marked as
// boundary. Edges of ignored faces keep UINT32_MAX.
void AtlasMesh::buildOppositeEdgesByWalk()
{
    const uint32_t edges = edgeCount();
    m_oppositeEdges.resize(edges);
    m_oppositeEdges.fill(UINT32_MAX);
    m_boundaryVertices.resize(vertexCount());
    m_boundaryVertices.fill(false);
    const bool groups = (m_flags & MeshFlags::HasFaceGroups) != 0;
    for (uint32_t face = 0; face < faceCount(); face++) {
        if (isFaceIgnored(face))
            continue;
        const uint32_t group = groups ? m_faceGroups[face] : UINT32_MAX;
        for (uint32_t i = 0; i < 3; i++) {
            const uint32_t edge = face * 3 + i;
            const uint32_t a = edgeVertex0(edge);
            const uint32_t b = edgeVertex1(edge);
            const uint32_t opposite = findDirectedEdge(group, b, a);
            if (opposite != UINT32_MAX) {
                m_oppositeEdges[edge] = opposite;
            } else {
                m_boundaryVertices[a] = true;
                m_boundaryVertices[b] = true;
            }
        }
    }
}

// Returns false before writing any output, which leaves the walk to do the whole job.
bool AtlasMesh::buildOppositeEdgesByRings(const RingIndex& rings)
{
    const bool groups = (m_flags & MeshFlags::HasFaceGroups) != 0;
    // A face without a group looks across every group; that only fits an index by group
    // while no face has one.
    bool grouped = false, ungrouped = false;
    // Without face groups this loop never runs, so both flags stay false.
    for (uint32_t face = 0; groups && face < faceCount(); face++) {
        if (!isFaceIgnored(face))
            (m_faceGroups[face] == UINT32_MAX ? ungrouped : grouped) = true;
    }
    if (grouped && ungrouped)
        return false;
    // Every hashed edge of a face that is not ignored, by its rings and group; entries keep
    // the edge map's order, so that of one key the newest comes first, as a lookup meets them.
    HashMap<RingEdgeKey> byRings(m_edgeMap.size());
    Array<uint32_t> entryEdges;
    entryEdges.reserve(m_edgeMap.size());
    for (uint32_t entry = 0; entry < m_edgeMap.size(); entry++) {
        const uint32_t edge = edgeOfEntry(entry);
        const uint32_t face = edgeFace(edge);
        if (isFaceIgnored(face))
            continue;
        const EdgeKey& key = m_edgeMap.key(entry);
        // Keying by ring rather than by vertex lets colocal copies of an endpoint share one
        // bucket.
        byRings.add(RingEdgeKey{rings.ring(key.v0), rings.ring(key.v1), groups ? m_faceGroups[face] : UINT32_MAX});
        entryEdges.push_back(edge);
    }
    const uint32_t edges = edgeCount();
    m_oppositeEdges.resize(edges);
    m_oppositeEdges.fill(UINT32_MAX);
    m_boundaryVertices.resize(vertexCount());
    m_boundaryVertices.fill(false);
    for (uint32_t face = 0; face < faceCount(); face++) {
        if (isFaceIgnored(face))
            continue;
        const uint32_t group = groups ? m_faceGroups[face] : UINT32_MAX;
        for (uint32_t i = 0; i < 3; i++) {
            const uint32_t edge = face * 3 + i;
            const uint32_t a = edgeVertex0(edge);
            const uint32_t b = edgeVertex1(edge);
            // What findDirectedEdge (group, b, a) returns: the first in the walk over b's ring,
            // then a's, then newest first.
            const RingEdgeKey key{rings.ring(b), rings.ring(a), group};
            uint32_t opposite = UINT32_MAX, bestStep0 = 0, bestStep1 = 0;
            // Among the edges in the bucket, it keeps the one whose start is the fewest ring steps
            // from b, and breaks ties by steps from a to its end. Strict comparisons keep the
            // earlier entry on a full tie. Example: steps (1,0) and then (0,2) give the second,
            // because 0 < 1.
            for (uint32_t entry = byRings.get(key); entry != UINT32_MAX; entry = byRings.getNext(key, entry)) {
                const uint32_t other = entryEdges[entry];
                const uint32_t step0 = rings.stepsTo(b, edgeVertex0(other));
                const uint32_t step1 = rings.stepsTo(a, edgeVertex1(other));
                if (opposite == UINT32_MAX || step0 < bestStep0 || (step0 == bestStep0 && step1 < bestStep1)) {
                    opposite = other;
                    bestStep0 = step0;
                    bestStep1 = step1;
                }
            }
            if (opposite != UINT32_MAX) {
                m_oppositeEdges[edge] = opposite;
            } else {
                m_boundaryVertices[a] = true;
                m_boundaryVertices[b] = true;
            }
        }
    }
    return true;
}

}  // namespace internal
}  // namespace atlas
