/*
 * Builds the atlas mesh and answers topology and geometry queries on it. Faces are appended three
 * indices at a time, and each hashed face enters its three directed edges into m_edgeMap;
 * edgeOfEntry turns a map entry back into an edge index. Colocal queries follow the ring links
 * with ColocalWalk, which records visited vertices inline and then in a hash map for long rings.
 * ColocalEdgeWalk nests two walks to list the edges between two rings. Opposite-edge queries read
 * m_oppositeEdges, so that array has to be built before isSplitEdge or isUvSeam is called.
 */
#include "atlas/AtlasMesh.h"

#include <cmath>

namespace atlas {
namespace internal {

// The hints only reserve memory, with three edge-map entries per face; more vertices or faces can
// still be added.
AtlasMesh::AtlasMesh(float epsilon, uint32_t vertexCountHint, uint32_t faceCountHint, uint32_t flags, uint32_t id)
    : m_epsilon(epsilon), m_flags(flags), m_id(id), m_edgeMap(faceCountHint * 3)
{
    m_positions.reserve(vertexCountHint);
    m_texcoords.reserve(vertexCountHint);
    if (flags & MeshFlags::HasNormals)
        m_normals.reserve(vertexCountHint);
    m_indices.reserve(faceCountHint * 3);
    if (flags & MeshFlags::HasFaceGroups)
        m_faceGroups.reserve(faceCountHint);
    if (flags & MeshFlags::HasIgnoredFaces)
        m_faceIgnored.reserve(faceCountHint);
}

void AtlasMesh::addVertex(const Vector3& position, const Vector3& normal, const Vector2& texcoord)
{
    // Positions and texcoords get one entry per vertex, and normals do too when HasNormals is set,
    // so these arrays stay indexed by vertex.
    m_positions.push_back(position);
    if (m_flags & MeshFlags::HasNormals)
        m_normals.push_back(normal);
    m_texcoords.push_back(texcoord);
}

bool AtlasMesh::addFace(uint32_t a, uint32_t b, uint32_t c, bool ignored, bool hashEdges)
{
    // A new face has no group (UINT32_MAX) until the face groups are built.
    if (m_flags & MeshFlags::HasFaceGroups)
        m_faceGroups.push_back(UINT32_MAX);
    if (m_flags & MeshFlags::HasIgnoredFaces)
        m_faceIgnored.push_back(ignored);
    const uint32_t firstEdge = m_indices.size();
    m_indices.push_back(a);
    m_indices.push_back(b);
    m_indices.push_back(c);
    bool duplicated = false;
    if (!hashEdges) {
        m_hasUnhashedFaces = true;
    } else {
        // For example, faces 0 and 1 are hashed (entries 0 to 5 are edges 0 to 5) and face 2 is
        // not (edges 6 to 8). When face 3 is hashed, m_edgeMapEdges gets 0 to 5 here and then 9,
        // 10, 11 below.
        if (m_hasUnhashedFaces && m_edgeMapEdges.isEmpty()) {
            // From here on entries and edges differ: record the edges of the entries so far.
            for (uint32_t entry = 0; entry < m_edgeMap.size(); entry++)
                m_edgeMapEdges.push_back(entry);
        }
        const uint32_t corners[3] = {a, b, c};
        for (uint32_t i = 0; i < 3; i++) {
            const EdgeKey key{corners[i], corners[(i + 1) % 3]};
            // The lookup comes before the add, so a repeated directed edge is reported and both
            // copies stay in the key's chain.
            if (m_edgeMap.get(key) != UINT32_MAX)
                duplicated = true;
            m_edgeMap.add(key);
            if (m_hasUnhashedFaces)
                m_edgeMapEdges.push_back(firstEdge + i);
        }
    }
    return duplicated;
}

uint32_t AtlasMesh::edgeMapFind(uint32_t a, uint32_t b) const
{
    const uint32_t entry = m_edgeMap.get(EdgeKey{a, b});
    return entry == UINT32_MAX ? UINT32_MAX : edgeOfEntry(entry);
}

uint32_t AtlasMesh::edgeMapFindNext(uint32_t a, uint32_t b, uint32_t edge) const
{
    // Entries and edges only differ when some faces were added unhashed; find the entry.
    const EdgeKey key{a, b};
    // Walks the key's chain to the entry holding `edge` and returns the entry after it. The result
    // is UINT32_MAX when `edge` is not in the chain or is its last entry.
    uint32_t entry = m_edgeMap.get(key);
    while (entry != UINT32_MAX && edgeOfEntry(entry) != edge)
        entry = m_edgeMap.getNext(key, entry);
    if (entry == UINT32_MAX)
        return UINT32_MAX;
    entry = m_edgeMap.getNext(key, entry);
    return entry == UINT32_MAX ? UINT32_MAX : edgeOfEntry(entry);
}

uint32_t AtlasMesh::findDirectedEdge(uint32_t group, uint32_t a, uint32_t b) const
{
    // The inner walk is built once and reset for each outer vertex, so a visited map it allocated
    // is reused. Pairs are tried in ring order, and the first qualifying edge wins.
    ColocalWalk inner(*this, b);
    for (ColocalWalk outer(*this, a); !outer.isDone(); outer.advance()) {
        const uint32_t a2 = outer.vertex();
        for (inner.reset(b); !inner.isDone(); inner.advance()) {
            const EdgeKey key{a2, inner.vertex()};
            for (uint32_t entry = m_edgeMap.get(key); entry != UINT32_MAX; entry = m_edgeMap.getNext(key, entry)) {
                const uint32_t edge = edgeOfEntry(entry);
                const uint32_t face = edgeFace(edge);
                // A rejected edge only skips to the next entry of the same key, so a duplicate
                // edge in another face can still match.
                if (isFaceIgnored(face))
                    continue;
                if (group != UINT32_MAX && faceGroup(face) != group)
                    continue;
                return edge;
            }
        }
    }
    return UINT32_MAX;
}

bool AtlasMesh::colocal(uint32_t a, uint32_t b) const
{
    if (a == b)
        return true;
    // Without rings, only a vertex itself counts as colocal.
    if (!hasColocalRings())
        return false;
    for (ColocalWalk walk(*this, a); !walk.isDone(); walk.advance()) {
        if (walk.vertex() == b)
            return true;
    }
    return false;
}

uint32_t AtlasMesh::lowestColocalVertex(uint32_t v) const
{
    uint32_t lowest = v;
    for (ColocalWalk walk(*this, v); !walk.isDone(); walk.advance()) {
        if (walk.vertex() < lowest)
            lowest = walk.vertex();
    }
    return lowest;
}

float AtlasMesh::faceArea(uint32_t face) const
{
    const Vector3& p0 = m_positions[m_indices[face * 3 + 0]];
    const Vector3& p1 = m_positions[m_indices[face * 3 + 1]];
    const Vector3& p2 = m_positions[m_indices[face * 3 + 2]];
    // Half the cross-product length; the triangle (0,0,0), (1,0,0), (0,1,0) gives 0.5.
    return length(cross(p1 - p0, p2 - p0)) * 0.5f;
}

Vector3 AtlasMesh::faceNormal(uint32_t face) const
{
    const Vector3& p0 = m_positions[m_indices[face * 3 + 0]];
    const Vector3& p1 = m_positions[m_indices[face * 3 + 1]];
    const Vector3& p2 = m_positions[m_indices[face * 3 + 2]];
    // The operands are p2 - p0 then p1 - p0, so the same triangle gives (0,0,-1): the normal
    // points opposite the right-hand normal of the a, b, c winding.
    return normalizeSafe(cross(p2 - p0, p1 - p0));
}

Vector3 AtlasMesh::faceCentre(uint32_t face) const
{
    Vector3 sum;
    float perimeter = 0.0f;
    for (uint32_t i = 0; i < 3; i++) {
        const Vector3& a = m_positions[m_indices[face * 3 + i]];
        const Vector3& b = m_positions[m_indices[face * 3 + (i + 1) % 3]];
        const float l = length(b - a);
        sum += (a + b) * l;
        perimeter += l;
    }
    return sum / perimeter;
}

float AtlasMesh::uvArea() const
{
    float area = 0.0f;
    for (uint32_t f = 0; f < faceCount(); f++) {
        const Vector2& t0 = m_texcoords[m_indices[f * 3 + 0]];
        const Vector2& t1 = m_texcoords[m_indices[f * 3 + 1]];
        const Vector2& t2 = m_texcoords[m_indices[f * 3 + 2]];
        // Signed areas are summed and only the total is made absolute, so UV faces of opposite
        // winding subtract from each other.
        area += ((t0.x - t2.x) * (t1.y - t2.y) - (t0.y - t2.y) * (t1.x - t2.x)) * 0.5f;
    }
    return std::fabs(area);
}

bool AtlasMesh::isSplitEdge(uint32_t edge) const
{
    const uint32_t opposite = m_oppositeEdges[edge];
    if (opposite == UINT32_MAX)
        return false;
    // Opposite edges normally share vertex indices in reverse order. Edge 3→5 with opposite 6→2 is
    // split, since 6 is not 5.
    return m_indices[opposite] != edgeVertex1(edge) || edgeVertex1(opposite) != m_indices[edge];
}

bool AtlasMesh::isUvSeam(uint32_t edge) const
{
    const uint32_t opposite = m_oppositeEdges[edge];
    if (opposite == UINT32_MAX)
        return false;
    const Vector2& s0 = m_texcoords[edgeVertex0(edge)];
    const Vector2& s1 = m_texcoords[edgeVertex1(edge)];
    const Vector2& o0 = m_texcoords[edgeVertex0(opposite)];
    const Vector2& o1 = m_texcoords[edgeVertex1(opposite)];
    // NaN compares unequal, so it counts as a seam.
    return !(s0.x == o1.x && s0.y == o1.y) || !(s1.x == o0.x && s1.y == o0.y);
}

ColocalWalk::ColocalWalk(const AtlasMesh& mesh, uint32_t start) : m_links(mesh.nextColocalVertices())
{
    // The start is counted as visited, so a closed ring ends when it comes back to it.
    reset(start);
}

ColocalWalk::~ColocalWalk()
{
    destroy(m_visitedMap);
}

void ColocalWalk::reset(uint32_t start)
{
    m_start = m_current = start;
    m_done = false;
    m_visitedCount = 0;
    if (m_visitedMap)
        m_visitedMap->reset(2 * kInlineVisited);
    m_visited[m_visitedCount++] = start;
}

bool ColocalWalk::visit(uint32_t v)
{
    // The first 32 vertices live inline and any later ones in the map; m_visitedCount counts both.
    for (uint32_t i = 0; i < m_visitedCount && i < kInlineVisited; i++) {
        if (m_visited[i] == v)
            return false;
    }
    if (m_visitedCount < kInlineVisited) {
        m_visited[m_visitedCount++] = v;
        return true;
    }
    if (!m_visitedMap) {
        m_visitedMap = create<HashMap<uint32_t>>(2 * kInlineVisited);
    } else if (m_visitedMap->size() > 0 && m_visitedMap->size() >= m_visitedMap->slotCount()) {
        // The map does not grow by itself: a long ring would make every lookup a long chain.
        HashMap<uint32_t>* larger = create<HashMap<uint32_t>>(4 * m_visitedMap->size());
        for (uint32_t i = 0; i < m_visitedMap->size(); i++)
            larger->add(m_visitedMap->key(i));
        destroy(m_visitedMap);
        m_visitedMap = larger;
    }
    if (m_visitedMap->get(v) != UINT32_MAX)
        return false;
    m_visitedMap->add(v);
    m_visitedCount++;
    return true;
}

void ColocalWalk::advance()
{
    if (m_done)
        return;
    if (m_links.isEmpty()) {
        m_done = true;
        return;
    }
    const uint32_t next = m_links[m_current];
    if (next == m_start || next == UINT32_MAX || next >= m_links.size() || !visit(next)) {
        m_done = true;
        return;
    }
    m_current = next;
}

ColocalEdgeWalk::ColocalEdgeWalk(const AtlasMesh& mesh, uint32_t a, uint32_t b)
    : m_mesh(mesh), m_b(b), m_outer(mesh, a), m_inner(mesh, b)
{
    // Starts on the first usable pair without advancing, so the pair (a, b) itself is tried first.
    findNext(false);
}

void ColocalEdgeWalk::advance()
{
    findNext(true);
}

void ColocalEdgeWalk::findNext(bool skipCurrent)
{
    for (;;) {
        if (skipCurrent) {
            m_inner.advance();
            if (m_inner.isDone()) {
                m_outer.advance();
                if (m_outer.isDone()) {
                    m_edge = UINT32_MAX;
                    return;
                }
                m_inner.reset(m_b);
            }
        }
        skipCurrent = true;
        // Only the key's first entry is looked at, so an ignored first entry hides later edges
        // with the same key.
        const uint32_t edge = m_mesh.edgeMapFind(m_outer.vertex(), m_inner.vertex());
        if (edge != UINT32_MAX && !m_mesh.isFaceIgnored(AtlasMesh::edgeFace(edge))) {
            m_edge = edge;
            return;
        }
    }
}

}  // namespace internal
}  // namespace atlas
