// Colocal rings, face groups and opposite edges of an AtlasMesh.
#include <algorithm>
#include <cmath>

#include "atlas/AtlasMesh.h"
#include "atlas/BVH.h"

namespace atlas {
namespace internal {

void AtlasMesh::buildColocalRings()
{
    const uint32_t count = vertexCount();
    Array<AABB> boxes;
    boxes.resize(count);
    for (uint32_t v = 0; v < count; v++)
        boxes[v] = AABB(m_positions[v], m_epsilon);
    const BVH bvh(boxes.data(), count);
    m_nextColocalVertex.resize(count);
    m_nextColocalVertex.fill(UINT32_MAX);
    Array<uint32_t> candidates;
    Array<uint32_t> ring;
    for (uint32_t v = 0; v < count; v++) {
        if (m_nextColocalVertex[v] != UINT32_MAX)
            continue;
        ring.clear();
        ring.push_back(v);
        candidates.clear();
        bvh.query(boxes[v], candidates);
        const Vector3& p = m_positions[v];
        for (uint32_t w : candidates) {
            if (w == v || m_nextColocalVertex[w] != UINT32_MAX)
                continue;
            const Vector3& q = m_positions[w];
            if (std::fabs(p.x - q.x) <= m_epsilon && std::fabs(p.y - q.y) <= m_epsilon &&
                std::fabs(p.z - q.z) <= m_epsilon)
                ring.push_back(w);
        }
        if (ring.size() == 1) {
            m_nextColocalVertex[v] = v;
            continue;
        }
        std::sort(ring.begin(), ring.end());
        for (uint32_t i = 0; i < ring.size(); i++)
            m_nextColocalVertex[ring[i]] = ring[(i + 1) % ring.size()];
    }
}

bool AtlasMesh::colocalEdgeInFace(uint32_t a, uint32_t b, uint32_t face) const
{
    for (ColocalEdgeWalk walk(*this, a, b); !walk.isDone(); walk.advance()) {
        if (edgeFace(walk.edge()) == face)
            return true;
    }
    return false;
}

bool AtlasMesh::faceDuplicatesGroup(uint32_t face, uint32_t group) const
{
    for (uint32_t i = 0; i < 3; i++) {
        const uint32_t edge = face * 3 + i;
        for (ColocalEdgeWalk walk(*this, edgeVertex0(edge), edgeVertex1(edge)); !walk.isDone(); walk.advance()) {
            if (m_faceGroups[edgeFace(walk.edge())] == group)
                return true;
        }
    }
    return false;
}

bool AtlasMesh::faceMirrorsGroup(uint32_t face, uint32_t group) const
{
    const uint32_t v0 = m_indices[face * 3 + 0];
    const uint32_t v1 = m_indices[face * 3 + 1];
    const uint32_t v2 = m_indices[face * 3 + 2];
    for (ColocalEdgeWalk walk(*this, v1, v0); !walk.isDone(); walk.advance()) {
        const uint32_t candidate = edgeFace(walk.edge());
        if (m_faceGroups[candidate] != group)
            continue;
        if (colocalEdgeInFace(v2, v1, candidate) && colocalEdgeInFace(v0, v2, candidate))
            return true;
    }
    return false;
}

void AtlasMesh::buildFaceGroups()
{
    const uint32_t faces = faceCount();
    m_faceGroups.resize(faces);
    m_faceGroups.fill(UINT32_MAX);
    m_faceGroupCount = 0;
    Array<uint32_t> stack;
    Array<uint32_t> candidates;
    uint32_t group = 0;
    auto acceptable = [&](uint32_t face) {
        return !faceDuplicatesGroup(face, group) && !faceMirrorsGroup(face, group);
    };
    // Faces only ever gain a group, so the search for the next seed resumes where it stopped.
    uint32_t seed = 0;
    for (;;) {
        while (seed < faces && (m_faceGroups[seed] != UINT32_MAX || isFaceIgnored(seed)))
            seed++;
        if (seed == faces)
            break;
        group = m_faceGroupCount++;
        m_faceGroups[seed] = group;
        stack.push_back(seed);
        while (!stack.isEmpty()) {
            const uint32_t face = stack.back();
            stack.pop_back();
            for (uint32_t i = 0; i < 3; i++) {
                const uint32_t edge = face * 3 + i;
                const uint32_t start = edgeVertex0(edge);
                const uint32_t end = edgeVertex1(edge);
                // Faces across this edge without a group, in walk order. The costly duplicate
                // and mirror tests wait until the walk has not met the group itself; group
                // membership does not change meanwhile, so the choice is the same.
                candidates.clear();
                bool linked = false;
                for (ColocalEdgeWalk walk(*this, end, start); !walk.isDone(); walk.advance()) {
                    const uint32_t other = walk.edge();
                    const uint32_t otherFace = edgeFace(other);
                    if (m_faceGroups[otherFace] == group) {
                        linked = true;
                        break;
                    }
                    if (m_faceGroups[otherFace] == UINT32_MAX)
                        candidates.push_back(other);
                }
                if (linked)
                    continue;
                // The first acceptable face, replaced by any later one that shares this
                // edge's very vertices: the last such face wins when there is one.
                uint32_t chosen = UINT32_MAX;
                for (uint32_t c = candidates.size(); c > 0 && chosen == UINT32_MAX; c--) {
                    const uint32_t other = candidates[c - 1];
                    if (edgeVertex0(other) == end && edgeVertex1(other) == start && acceptable(edgeFace(other)))
                        chosen = edgeFace(other);
                }
                for (uint32_t c = 0; c < candidates.size() && chosen == UINT32_MAX; c++) {
                    if (acceptable(edgeFace(candidates[c])))
                        chosen = edgeFace(candidates[c]);
                }
                if (chosen == UINT32_MAX)
                    continue;
                m_faceGroups[chosen] = group;
                stack.push_back(chosen);
            }
        }
    }
}

void AtlasMesh::buildOppositeEdges()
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

}  // namespace internal
}  // namespace atlas
