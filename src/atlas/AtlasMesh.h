#pragma once
// Indexed triangle mesh of the atlas code with its derived topology: colocal vertex
// rings, directed edges, opposite edges, boundary loops and face groups.
//
// Edge e is corner e of the index array: it belongs to face e / 3 and runs from
// indices[e] to the next corner of the same face.
#include <cstdint>

#include "atlas/Array.h"
#include "atlas/HashMap.h"
#include "atlas/Vector.h"

namespace atlas {
namespace internal {

class RingIndex;

struct MeshFlags {
    enum : uint32_t { HasFaceGroups = 1u << 0, HasIgnoredFaces = 1u << 1, HasNormals = 1u << 2 };
};

class AtlasMesh {
public:
    AtlasMesh(float epsilon, uint32_t vertexCountHint, uint32_t faceCountHint, uint32_t flags, uint32_t id);

    float epsilon() const { return m_epsilon; }
    uint32_t flags() const { return m_flags; }
    uint32_t id() const { return m_id; }
    uint32_t vertexCount() const { return m_positions.size(); }
    uint32_t faceCount() const { return m_indices.size() / 3; }
    uint32_t edgeCount() const { return m_indices.size(); }
    uint32_t indexCount() const { return m_indices.size(); }

    void addVertex(const Vector3& position, const Vector3& normal = Vector3(), const Vector2& texcoord = Vector2());
    // Returns true when a directed edge of the face was already in the edge map.
    bool addFace(uint32_t a, uint32_t b, uint32_t c, bool ignored = false, bool hashEdges = true);

    // Topology, in the order the atlas builds it.
    void buildColocalRings();
    void buildFaceGroups();
    void buildOppositeEdges();
    void linkBoundaryEdges();
    // The same face groups and opposite edges by walking the rings pair by pair: what the two
    // above do when the ring links are not closed rings, and their reference in tests.
    void buildFaceGroupsByWalk();
    void buildOppositeEdgesByWalk();

    // First non-ignored edge from a (or a vertex colocal with it) to b (or one colocal with
    // it), in the face group `group` unless that is UINT32_MAX.
    uint32_t findDirectedEdge(uint32_t group, uint32_t a, uint32_t b) const;
    bool colocal(uint32_t a, uint32_t b) const;
    uint32_t lowestColocalVertex(uint32_t v) const;
    void boundaryLoopStarts(Array<uint32_t>& starts) const;

    float faceArea(uint32_t face) const;
    Vector3 faceNormal(uint32_t face) const;
    Vector3 faceCentre(uint32_t face) const;
    float uvArea() const;
    bool isSplitEdge(uint32_t edge) const;
    bool isUvSeam(uint32_t edge) const;

    bool isPlanar() const;
    // Connected components of faces through opposite edges, and boundary loops.
    void classifyTopology(uint32_t& components, uint32_t& boundaryLoops) const;

    // Closes the polygon `front` (vertex indices in order) with ears; false when an ear
    // cannot be found. A zero normal disables the orientation test.
    bool closeHole(const uint32_t* front, uint32_t count, const Vector3& normal);
    // Closes every loop but the longest; holeFaceCounts gets the faces added per hole.
    bool closeHoles(const Array<uint32_t>& loopStarts, const Vector3& normal, Array<uint32_t>& holeFaceCounts);
    // A repaired copy with boundary faces split at the boundary vertices that lie on
    // their edges, or null when there is nothing to split.
    AtlasMesh* fixTJunctions(bool* duplicatedEdge, bool* failed, uint32_t* splitCount) const;

    // Element access.
    const Vector3& position(uint32_t v) const { return m_positions[v]; }
    Vector3 normal(uint32_t v) const { return (m_flags & MeshFlags::HasNormals) ? m_normals[v] : Vector3(); }
    const Vector2& texcoord(uint32_t v) const { return m_texcoords[v]; }
    Vector2& texcoord(uint32_t v) { return m_texcoords[v]; }
    const Array<Vector3>& positions() const { return m_positions; }
    const Array<Vector2>& texcoords() const { return m_texcoords; }
    Array<Vector2>& texcoords() { return m_texcoords; }
    const Array<uint32_t>& indices() const { return m_indices; }
    uint32_t vertexAt(uint32_t corner) const { return m_indices[corner]; }
    uint32_t edgeVertex0(uint32_t edge) const { return m_indices[edge]; }
    uint32_t edgeVertex1(uint32_t edge) const { return m_indices[nextCornerOf(edge)]; }
    static uint32_t edgeFace(uint32_t edge) { return edge / 3; }
    static uint32_t nextCornerOf(uint32_t edge) { return 3 * (edge / 3) + (edge % 3 + 1) % 3; }

    bool isFaceIgnored(uint32_t face) const
    {
        return (m_flags & MeshFlags::HasIgnoredFaces) && m_faceIgnored[face];
    }
    uint32_t faceGroup(uint32_t face) const
    {
        return (m_flags & MeshFlags::HasFaceGroups) ? m_faceGroups[face] : UINT32_MAX;
    }
    uint32_t faceGroupCount() const { return m_faceGroupCount; }
    uint32_t oppositeEdge(uint32_t edge) const { return m_oppositeEdges[edge]; }
    bool isBoundaryEdge(uint32_t edge) const { return m_oppositeEdges[edge] == UINT32_MAX; }
    bool isBoundaryVertex(uint32_t v) const { return m_boundaryVertices[v]; }
    uint32_t nextBoundaryEdge(uint32_t edge) const { return m_nextBoundaryEdges[edge]; }
    bool hasColocalRings() const { return !m_nextColocalVertex.isEmpty(); }
    // Ring links, one per vertex once the rings are built (tests may also break them).
    Array<uint32_t>& nextColocalVertices() { return m_nextColocalVertex; }
    const Array<uint32_t>& nextColocalVertices() const { return m_nextColocalVertex; }
    // First edge entered for the key (a, b), or UINT32_MAX; then older ones.
    uint32_t edgeMapFind(uint32_t a, uint32_t b) const;
    uint32_t edgeMapFindNext(uint32_t a, uint32_t b, uint32_t edge) const;

private:
    void buildFaceGroupsByRings(const RingIndex& rings);
    // False, with nothing changed, when some faces have a group and others not.
    bool buildOppositeEdgesByRings(const RingIndex& rings);
    bool faceDuplicatesGroup(uint32_t face, uint32_t group) const;
    bool faceMirrorsGroup(uint32_t face, uint32_t group) const;
    bool colocalEdgeInFace(uint32_t a, uint32_t b, uint32_t face) const;
    void splitPinchedLoops();

    float m_epsilon;
    uint32_t m_flags;
    uint32_t m_id;
    uint32_t m_faceGroupCount = 0;
    Array<bool> m_faceIgnored;
    Array<uint32_t> m_faceGroups;
    Array<uint32_t> m_indices;
    Array<Vector3> m_positions;
    Array<Vector3> m_normals;
    Array<Vector2> m_texcoords;
    Array<uint32_t> m_nextColocalVertex;
    Array<bool> m_boundaryVertices;
    Array<uint32_t> m_oppositeEdges;
    Array<uint32_t> m_nextBoundaryEdges;
    HashMap<EdgeKey> m_edgeMap;
    // Edge of each map entry; empty while every face was hashed, entry and edge then agree.
    Array<uint32_t> m_edgeMapEdges;
    bool m_hasUnhashedFaces = false;
    uint32_t edgeOfEntry(uint32_t entry) const
    {
        return m_edgeMapEdges.isEmpty() ? entry : m_edgeMapEdges[entry];
    }
};

// Walk along the colocal ring of a vertex. It stops at the first vertex met twice, which is
// normally the start again, so a broken or crossing ring is walked once; without rings the
// walk is the vertex alone.
class ColocalWalk {
public:
    ColocalWalk(const AtlasMesh& mesh, uint32_t start);
    ~ColocalWalk();
    ColocalWalk(const ColocalWalk&) = delete;
    ColocalWalk& operator=(const ColocalWalk&) = delete;
    bool isDone() const { return m_done; }
    uint32_t vertex() const { return m_current; }
    void advance();
    // Starts a new walk from `start`.
    void reset(uint32_t start);

private:
    static constexpr uint32_t kInlineVisited = 32;
    bool visit(uint32_t v);

    const Array<uint32_t>& m_links;
    uint32_t m_start;
    uint32_t m_current;
    bool m_done = false;
    uint32_t m_visited[kInlineVisited];
    uint32_t m_visitedCount = 0;
    HashMap<uint32_t>* m_visitedMap = nullptr;  // long walks only
};

// The colocal edges of (a, b): for each vertex a' on a's ring and each b' on b's ring, the
// edge a lookup of (a', b') meets first, unless its face is ignored.
class ColocalEdgeWalk {
public:
    ColocalEdgeWalk(const AtlasMesh& mesh, uint32_t a, uint32_t b);
    ColocalEdgeWalk(const ColocalEdgeWalk&) = delete;
    ColocalEdgeWalk& operator=(const ColocalEdgeWalk&) = delete;
    bool isDone() const { return m_edge == UINT32_MAX; }
    uint32_t edge() const { return m_edge; }
    void advance();

private:
    // Moves to the next (a', b') pair whose lookup gives a usable edge.
    void findNext(bool skipCurrent);

    const AtlasMesh& m_mesh;
    uint32_t m_b;
    ColocalWalk m_outer;
    ColocalWalk m_inner;
    uint32_t m_edge = UINT32_MAX;
};

}  // namespace internal
}  // namespace atlas
