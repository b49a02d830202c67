// Face groups of an AtlasMesh: edge-connected patches that neither duplicate nor mirror
// themselves. Across each edge the walk over the colocal rings of its two vertices gives the
// faces in question; with closed rings the same faces come from edges hashed by their rings,
// so that coincident copies of a surface cost a lookup each rather than a walk over every
// pair of their vertices.
#include <algorithm>

#include "atlas/AtlasMesh.h"
#include "atlas/RingIndex.h"

namespace atlas {
namespace internal {

void AtlasMesh::buildFaceGroups()
{
    RingIndex rings;
    if (rings.build(m_nextColocalVertex, vertexCount()))
        buildFaceGroupsByRings(rings);
    else
        buildFaceGroupsByWalk();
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

void AtlasMesh::buildFaceGroupsByWalk()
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

namespace {

// The edges a colocal edge walk can return, hashed by their rings: for every key (a, b) of
// the edge map its newest edge, unless that edge's face is ignored. A walk from a over b's
// ring returns exactly these edges between the two rings.
class RingEdges {
public:
    explicit RingEdges(uint32_t sizeHint) : m_map(sizeHint) { m_edges.reserve(sizeHint); }
    void add(const RingEdgeKey& key, uint32_t edge)
    {
        m_map.add(key);
        m_edges.push_back(edge);
    }
    bool contains(const RingEdgeKey& key) const { return m_map.get(key) != UINT32_MAX; }
    template <typename F>
    void forEach(const RingEdgeKey& key, F f) const
    {
        for (uint32_t entry = m_map.get(key); entry != UINT32_MAX; entry = m_map.getNext(key, entry)) {
            if (f(m_edges[entry]))
                return;
        }
    }

private:
    HashMap<RingEdgeKey> m_map;
    Array<uint32_t> m_edges;
};

}  // namespace

void AtlasMesh::buildFaceGroupsByRings(const RingIndex& rings)
{
    const uint32_t faces = faceCount();
    m_faceGroups.resize(faces);
    m_faceGroups.fill(UINT32_MAX);
    m_faceGroupCount = 0;
    Array<bool> walkable;
    walkable.resize(edgeCount());
    uint32_t walkableCount = 0;
    for (uint32_t entry = 0; entry < m_edgeMap.size(); entry++) {
        const uint32_t edge = edgeOfEntry(entry);
        if (m_edgeMap.get(m_edgeMap.key(entry)) == entry && !isFaceIgnored(edgeFace(edge))) {
            walkable[edge] = true;
            walkableCount++;
        }
    }
    auto ringKey = [&](uint32_t a, uint32_t b, uint32_t group) {
        return RingEdgeKey{rings.ring(a), rings.ring(b), group};
    };
    // Every walkable edge without its group, and the walkable edges of the faces given a group.
    RingEdges allEdges(walkableCount);
    RingEdges groupEdges(walkableCount);
    for (uint32_t edge = 0; edge < edgeCount(); edge++) {
        if (walkable[edge])
            allEdges.add(ringKey(edgeVertex0(edge), edgeVertex1(edge), UINT32_MAX), edge);
    }
    auto join = [&](uint32_t face, uint32_t group) {
        m_faceGroups[face] = group;
        for (uint32_t edge = face * 3; edge < face * 3 + 3; edge++) {
            if (walkable[edge])
                groupEdges.add(ringKey(edgeVertex0(edge), edgeVertex1(edge), group), edge);
        }
    };
    // Whether the face has a walkable edge from a's ring to b's ring.
    auto faceHasRingEdge = [&](uint32_t face, uint32_t a, uint32_t b) {
        for (uint32_t edge = face * 3; edge < face * 3 + 3; edge++) {
            if (walkable[edge] && rings.ring(edgeVertex0(edge)) == rings.ring(a) &&
                rings.ring(edgeVertex1(edge)) == rings.ring(b))
                return true;
        }
        return false;
    };
    auto acceptable = [&](uint32_t face, uint32_t group) {
        const uint32_t v[3] = {m_indices[face * 3], m_indices[face * 3 + 1], m_indices[face * 3 + 2]};
        // Duplicates: an edge of the group runs along one of the face's edges, the same way.
        for (uint32_t i = 0; i < 3; i++) {
            if (groupEdges.contains(ringKey(v[i], v[(i + 1) % 3], group)))
                return false;
        }
        // Mirrors: a face of the group runs along all three edges of the face, the other way.
        bool mirrors = false;
        groupEdges.forEach(ringKey(v[1], v[0], group), [&](uint32_t edge) {
            const uint32_t other = edgeFace(edge);
            mirrors = faceHasRingEdge(other, v[2], v[1]) && faceHasRingEdge(other, v[0], v[2]);
            return mirrors;
        });
        return !mirrors;
    };
    Array<uint32_t> stack;
    Array<uint32_t> candidates;
    uint32_t seed = 0;
    for (;;) {
        while (seed < faces && (m_faceGroups[seed] != UINT32_MAX || isFaceIgnored(seed)))
            seed++;
        if (seed == faces)
            break;
        const uint32_t group = m_faceGroupCount++;
        join(seed, group);
        stack.push_back(seed);
        while (!stack.isEmpty()) {
            const uint32_t face = stack.back();
            stack.pop_back();
            for (uint32_t i = 0; i < 3; i++) {
                const uint32_t edge = face * 3 + i;
                const uint32_t start = edgeVertex0(edge);
                const uint32_t end = edgeVertex1(edge);
                // The group already reaches across this edge.
                if (groupEdges.contains(ringKey(end, start, group)))
                    continue;
                // The face on this edge's very vertices comes first; otherwise the first
                // acceptable face in the order of the walk over end's ring, then start's.
                uint32_t chosen = UINT32_MAX;
                const uint32_t exact = edgeMapFind(end, start);
                if (exact != UINT32_MAX && walkable[exact] && m_faceGroups[edgeFace(exact)] == UINT32_MAX &&
                    acceptable(edgeFace(exact), group))
                    chosen = edgeFace(exact);
                if (chosen == UINT32_MAX) {
                    candidates.clear();
                    allEdges.forEach(ringKey(end, start, UINT32_MAX), [&](uint32_t other) {
                        if (other != exact && m_faceGroups[edgeFace(other)] == UINT32_MAX)
                            candidates.push_back(other);
                        return false;
                    });
                    std::sort(candidates.begin(), candidates.end(), [&](uint32_t x, uint32_t y) {
                        const uint32_t x0 = rings.stepsTo(end, edgeVertex0(x)), y0 = rings.stepsTo(end, edgeVertex0(y));
                        if (x0 != y0)
                            return x0 < y0;
                        return rings.stepsTo(start, edgeVertex1(x)) < rings.stepsTo(start, edgeVertex1(y));
                    });
                    for (uint32_t c = 0; c < candidates.size() && chosen == UINT32_MAX; c++) {
                        if (acceptable(edgeFace(candidates[c]), group))
                            chosen = edgeFace(candidates[c]);
                    }
                }
                if (chosen == UINT32_MAX)
                    continue;
                join(chosen, group);
                stack.push_back(chosen);
            }
        }
    }
}

}  // namespace internal
}  // namespace atlas
