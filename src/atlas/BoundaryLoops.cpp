// Boundary loops of an AtlasMesh: linking boundary edges into loops, splitting loops that
// touch themselves, and the topology classification built on them.
#include <cmath>

#include "atlas/AtlasMesh.h"
#include "atlas/Hooks.h"

namespace atlas {
namespace internal {

void AtlasMesh::linkBoundaryEdges()
{
    const uint32_t edges = edgeCount();
    // Entry 2e is edge e's start vertex, entry 2e + 1 its end vertex.
    HashMap<uint32_t> vertexToEdgeEnd(edges * 2);
    for (uint32_t e = 0; e < edges; e++) {
        vertexToEdgeEnd.add(edgeVertex0(e));
        vertexToEdgeEnd.add(edgeVertex1(e));
    }
    m_nextBoundaryEdges.resize(edges);
    m_nextBoundaryEdges.fill(UINT32_MAX);
    Array<bool> linked;
    linked.resize(edges);
    linked.fill(false);
    const bool groups = (m_flags & MeshFlags::HasFaceGroups) != 0;
    // Edges only ever become linked, so the search for a chain start resumes where it stopped.
    uint32_t cursor = 0;
    for (;;) {
        while (cursor < edges && (!isBoundaryEdge(cursor) || linked[cursor] || isFaceIgnored(edgeFace(cursor))))
            cursor++;
        if (cursor == edges)
            break;
        const uint32_t first = cursor;
        uint32_t current = first;
        for (;;) {
            const uint32_t end = edgeVertex1(current);
            const uint32_t group = groups ? m_faceGroups[edgeFace(current)] : UINT32_MAX;
            uint32_t choice = UINT32_MAX;
            for (ColocalWalk walk(*this, end); !walk.isDone(); walk.advance()) {
                const uint32_t w = walk.vertex();
                for (uint32_t entry = vertexToEdgeEnd.get(w); entry != UINT32_MAX;
                     entry = vertexToEdgeEnd.getNext(w, entry)) {
                    if (entry % 2 != 0)
                        continue;
                    const uint32_t e = entry / 2;
                    if (!isBoundaryEdge(e) || linked[e] || isFaceIgnored(edgeFace(e)))
                        continue;
                    if (groups && m_faceGroups[edgeFace(e)] != group)
                        continue;
                    if (choice == first)
                        continue;
                    if (choice == UINT32_MAX || w == end)
                        choice = e;
                }
            }
            if (choice == UINT32_MAX) {
                if (current == first)
                    linked[first] = true;
                break;
            }
            m_nextBoundaryEdges[current] = choice;
            linked[choice] = true;
            if (choice == first)
                break;
            current = choice;
        }
    }
    splitPinchedLoops();
}

void AtlasMesh::boundaryLoopStarts(Array<uint32_t>& starts) const
{
    starts.clear();
    const uint32_t edges = m_nextBoundaryEdges.size();
    Array<bool> visited;
    visited.resize(edges);
    visited.fill(false);
    for (uint32_t e = 0; e < edges; e++) {
        if (!isBoundaryEdge(e) || visited[e])
            continue;
        uint32_t edge = e;
        do {
            visited[edge] = true;
            edge = m_nextBoundaryEdges[edge];
        } while (edge != e && edge != UINT32_MAX);
        starts.push_back(e);
    }
}

// A loop that passes twice through one colocal vertex is split there into two loops, by
// swapping the successors of the two edges that end at that vertex; repeated until no loop
// touches itself. Within a loop the first edge (in walk order) whose end is met again is
// paired with the next edge ending there.
void AtlasMesh::splitPinchedLoops()
{
    Array<uint32_t> starts;
    Array<uint32_t> loop;
    HashMap<uint32_t> endKeys;
    for (;;) {
        boundaryLoopStarts(starts);
        bool swapped = false;
        for (uint32_t s = 0; s < starts.size() && !swapped; s++) {
            loop.clear();
            uint32_t edge = starts[s];
            do {
                loop.push_back(edge);
                edge = m_nextBoundaryEdges[edge];
            } while (edge != starts[s] && edge != UINT32_MAX && loop.size() <= m_nextBoundaryEdges.size());
            if (loop.size() < 2)
                continue;
            // Colocal vertices share their lowest vertex, so a hash on it finds the pairs.
            endKeys.reset(loop.size());
            for (uint32_t i = 0; i < loop.size(); i++)
                endKeys.add(lowestColocalVertex(edgeVertex1(loop[i])));
            for (uint32_t i = 0; i < loop.size(); i++) {
                const uint32_t key = endKeys.key(i);
                // Entries are newest first: the last one in the chain is the earliest edge.
                uint32_t newest = endKeys.get(key);
                if (newest == i)
                    continue;
                uint32_t second = newest;
                for (uint32_t entry = endKeys.getNext(key, newest); entry != UINT32_MAX && entry != i;
                     entry = endKeys.getNext(key, entry))
                    second = entry;
                const uint32_t e1 = loop[i];
                const uint32_t e2 = loop[second];
                const uint32_t next1 = m_nextBoundaryEdges[e1];
                m_nextBoundaryEdges[e1] = m_nextBoundaryEdges[e2];
                m_nextBoundaryEdges[e2] = next1;
                swapped = true;
                break;
            }
        }
        if (!swapped)
            break;
    }
}

bool AtlasMesh::isPlanar() const
{
    if (faceCount() == 0)
        return true;
    const Vector3& p0 = m_positions[m_indices[0]];
    const Vector3& p1 = m_positions[m_indices[1]];
    const Vector3& p2 = m_positions[m_indices[2]];
    const Vector3 n = cross(p1 - p0, p2 - p0);
    const float d = dot(n, p0);
    for (uint32_t v = 0; v < vertexCount(); v++) {
        if (!(std::fabs(dot(n, m_positions[v]) - d) <= m_epsilon))
            return false;
    }
    return true;
}

void AtlasMesh::classifyTopology(uint32_t& components, uint32_t& boundaryLoops) const
{
    const uint32_t faces = faceCount();
    components = 0;
    Array<bool> visited;
    visited.resize(faces);
    visited.fill(false);
    Array<uint32_t> stack;
    for (uint32_t f = 0; f < faces; f++) {
        if (visited[f])
            continue;
        components++;
        visited[f] = true;
        stack.push_back(f);
        while (!stack.isEmpty()) {
            const uint32_t top = stack.back();
            stack.pop_back();
            if (!ATLAS_ASSERT(top != uint32_t(~0)))
                continue;
            for (uint32_t i = 0; i < 3; i++) {
                const uint32_t opposite = m_oppositeEdges[top * 3 + i];
                if (opposite == UINT32_MAX)
                    continue;
                const uint32_t neighbour = edgeFace(opposite);
                if (!visited[neighbour]) {
                    visited[neighbour] = true;
                    stack.push_back(neighbour);
                }
            }
        }
        ATLAS_ASSERT(stack.isEmpty());
    }
    Array<uint32_t> starts;
    boundaryLoopStarts(starts);
    boundaryLoops = starts.size();
}

}  // namespace internal
}  // namespace atlas
