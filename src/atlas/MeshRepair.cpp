// Repairs a chart mesh needs before it can be flattened: closing holes with ears and
// splitting faces at t-junctions.
#include <algorithm>
#include <cmath>

#include "atlas/AtlasMesh.h"
#include "atlas/BVH.h"
#include "atlas/GeometryTests.h"

namespace atlas {
namespace internal {

namespace {

// Float values of pi, two pi and the float machine epsilon.
constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;
constexpr float kFltEpsilon = 1.192092896e-07f;

float cornerAngle(const Vector3& prev, const Vector3& cur, const Vector3& next)
{
    // NaN for a zero-length side or a rounded dot product beyond 1: such ears are skipped.
    const Vector3 a = normalizeSafe(prev - cur);
    const Vector3 b = normalizeSafe(next - cur);
    if (isZero(a) || isZero(b))
        return NAN;
    // acos yields the corner angle in [0, pi], so this value alone cannot tell a reflex corner
    // from a convex one.
    return std::acos(dot(a, b));
}

// One t-junction: vertex lies on edge at parameter t. t orders several splits of the same edge.
struct Split {
    uint32_t edge;
    float t;
    uint32_t vertex;
};

}  // namespace

// Ear clipping. Each round adds the best ear of the front as a face and removes its middle vertex,
// until fewer than three vertices remain; fewer than three on entry means there is nothing to
// close. Returns false when no ear with an angle strictly between 0 and pi is left, and the faces
// added so far stay in the mesh.
bool AtlasMesh::closeHole(const uint32_t* frontIndices, uint32_t count, const Vector3& normal)
{
    if (count < 3)
        return true;
    Array<uint32_t> front;
    front.append(frontIndices, count);
    Array<Vector3> points;
    for (uint32_t i = 0; i < count; i++)
        points.push_back(m_positions[front[i]]);
    // A normal whose every component is within float epsilon of zero counts as none, and unblocked
    // ears then compete on angle alone.
    const bool useNormal =
        std::fabs(normal.x) > kFltEpsilon || std::fabs(normal.y) > kFltEpsilon || std::fabs(normal.z) > kFltEpsilon;
    while (front.size() >= 3) {
        const uint32_t n = front.size();
        // Starting at two pi, above any acos result, lets the first valid ear replace it. After
        // that only strictly smaller angles win, so a tie keeps the earlier corner.
        float bestAngle = kTwoPi;
        uint32_t best = UINT32_MAX;
        float bestAngleIgnoringNormal = kTwoPi;
        uint32_t bestIgnoringNormal = UINT32_MAX;
        for (uint32_t i = 0; i < n; i++) {
            const uint32_t prev = (i + n - 1) % n;
            const uint32_t next = (i + 1) % n;
            const Vector3& pPrev = points[prev];
            const Vector3& pCur = points[i];
            const Vector3& pNext = points[next];
            const float angle = cornerAngle(pPrev, pCur, pNext);
            if (std::isnan(angle) || !(angle < bestAngle))
                continue;
            // An ear is skipped when any of its three sides is already found as a directed edge of
            // the mesh.
            if (findDirectedEdge(UINT32_MAX, front[prev], front[i]) != UINT32_MAX ||
                findDirectedEdge(UINT32_MAX, front[i], front[next]) != UINT32_MAX ||
                findDirectedEdge(UINT32_MAX, front[next], front[prev]) != UINT32_MAX)
                continue;
            // The plane of the ear through pPrev. Its normal is not normalized, so the epsilon
            // test on plane offset below scales with the ear's size.
            const Vector3 earNormal = cross(pCur - pPrev, pNext - pPrev);
            const float planeOffset = dot(earNormal, pPrev);
            bool blocked = false;
            for (uint32_t j = 0; j < n && !blocked; j++) {
                if (j == prev || j == i || j == next)
                    continue;
                const Vector3& p = points[j];
                // A front vertex blocks the ear when it lies on the new side from next to prev, or
                // when it lies in the ear's plane and inside its triangle.
                if (pointOnEdge(p, pNext, pPrev, m_epsilon, nullptr))
                    blocked = true;
                else if (std::fabs(dot(earNormal, p) - planeOffset) <= m_epsilon && sameSide(p, pPrev, pCur, pNext) &&
                         sameSide(p, pCur, pNext, pPrev) && sameSide(p, pNext, pPrev, pCur))
                    blocked = true;
            }
            if (blocked)
                continue;
            // The ignoring-normal candidate tracks the smallest unblocked angle whatever its
            // facing. best is taken only from ears whose facing agrees with normal.
            if (useNormal) {
                if (angle < bestAngleIgnoringNormal) {
                    bestAngleIgnoringNormal = angle;
                    bestIgnoringNormal = i;
                }
                // facing comes from (next - prev) x (cur - prev), the reverse winding of the face
                // to be added. Ears whose facing does not point strictly along normal are skipped.
                const Vector3 facing = normalizeSafe(cross(pNext - pPrev, pCur - pPrev), m_epsilon);
                if (dot(normal, facing) <= 0.0f)
                    continue;
            }
            best = i;
            bestAngle = angle;
            bestIgnoringNormal = i;
            bestAngleIgnoringNormal = angle;
        }
        // Falls back to the best ear that ignores the normal when no facing ear exists or its
        // angle is zero or straight.
        if (best == UINT32_MAX || bestAngle <= 0.0f || bestAngle >= kPi) {
            best = bestIgnoringNormal;
            bestAngle = bestAngleIgnoringNormal;
        }
        if (best == UINT32_MAX || bestAngle <= 0.0f || bestAngle >= kPi)
            return false;
        const uint32_t prev = (best + n - 1) % n;
        const uint32_t next = (best + 1) % n;
        // Removing the tip from both arrays keeps points aligned with front, so the next round's
        // indices match.
        addFace(front[prev], front[best], front[next]);
        front.removeAt(best);
        points.removeAt(best);
    }
    return true;
}

bool AtlasMesh::closeHoles(const Array<uint32_t>& loopStarts, const Vector3& normal, Array<uint32_t>& holeFaceCounts)
{
    holeFaceCounts.clear();
    const uint32_t loops = loopStarts.size();
    if (loops == 0)
        return true;
    Array<float> lengths;
    lengths.resize(loops);
    // The longest loop by summed edge length is taken as the outer boundary and left open. Every
    // other loop is closed as a hole.
    uint32_t outer = 0;
    for (uint32_t l = 0; l < loops; l++) {
        float total = 0.0f;
        uint32_t edge = loopStarts[l];
        do {
            total += length(m_positions[edgeVertex1(edge)] - m_positions[edgeVertex0(edge)]);
            edge = m_nextBoundaryEdges[edge];
        } while (edge != loopStarts[l] && edge != UINT32_MAX);
        lengths[l] = total;
        if (total > lengths[outer])
            outer = l;
    }
    bool result = true;
    Array<uint32_t> front;
    for (uint32_t l = 0; l < loops; l++) {
        if (l == outer)
            continue;
        front.clear();
        uint32_t edge = loopStarts[l];
        do {
            front.push_back(edgeVertex0(edge));
            edge = m_nextBoundaryEdges[edge];
        } while (edge != loopStarts[l] && edge != UINT32_MAX && front.size() <= edgeCount());
        // Reversed so that the front runs against the direction of the boundary edges.
        std::reverse(front.begin(), front.end());
        const uint32_t facesBefore = faceCount();
        if (!closeHole(front.data(), front.size(), normal))
            result = false;
        // One count per closed loop, in loop order and without the outer loop, recorded even when
        // closing failed.
        holeFaceCounts.push_back(faceCount() - facesBefore);
    }
    return result;
}

// Builds a new mesh in which each boundary vertex lying strictly inside a boundary edge splits
// that edge's face. Returns null when no split is found, leaving the flags false and the count
// zero. Otherwise the mesh comes from create and the caller destroys it.
AtlasMesh* AtlasMesh::fixTJunctions(bool* duplicatedEdge, bool* failed, uint32_t* splitCount) const
{
    if (duplicatedEdge)
        *duplicatedEdge = false;
    if (failed)
        *failed = false;
    if (splitCount)
        *splitCount = 0;
    // Only points within epsilon of an edge can split it: search the edges' boxes.
    Array<uint32_t> boundaryEdges;
    Array<AABB> boxes;
    for (uint32_t e = 0; e < edgeCount(); e++) {
        if (!isBoundaryEdge(e))
            continue;
        const Vector3& a = m_positions[edgeVertex0(e)];
        const Vector3& b = m_positions[edgeVertex1(e)];
        // Boxes are grown by epsilon so that an axis-aligned edge, whose box is flat, still meets
        // the query box of a nearby point.
        const Vector3 grow(m_epsilon, m_epsilon, m_epsilon);
        boundaryEdges.push_back(e);
        boxes.push_back(AABB(Vector3(std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z)) - grow,
                             Vector3(std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z)) + grow));
    }
    const BVH bvh(boxes.data(), boxes.size());
    Array<Split> splits;
    Array<uint32_t> candidates;
    for (uint32_t v = 0; v < vertexCount(); v++) {
        if (!isBoundaryVertex(v))
            continue;
        candidates.clear();
        bvh.query(AABB(m_positions[v], m_epsilon), candidates);
        // Sorting puts each vertex's splits in edge order regardless of the order the BVH returns
        // them in, so the result is deterministic.
        std::sort(candidates.begin(), candidates.end());
        for (uint32_t c : candidates) {
            const uint32_t e = boundaryEdges[c];
            float t = 0.0f;
            if (pointOnEdge(m_positions[v], m_positions[edgeVertex0(e)], m_positions[edgeVertex1(e)], m_epsilon, &t))
                splits.push_back({e, t, v});
        }
    }
    if (splits.isEmpty())
        return nullptr;
    // stable_sort groups the splits by edge and orders them by t, so walking an edge meets its
    // split vertices from start to end. Equal t keeps vertex order.
    std::stable_sort(splits.begin(), splits.end(), [](const Split& a, const Split& b) {
        return a.edge != b.edge ? a.edge < b.edge : a.t < b.t;
    });
    AtlasMesh* mesh = create<AtlasMesh>(m_epsilon, vertexCount(), faceCount() + splits.size(), 0u, UINT32_MAX);
    // Vertices are copied in order, so old vertex indices stay valid in the new mesh.
    for (uint32_t v = 0; v < vertexCount(); v++)
        mesh->addVertex(m_positions[v]);
    Array<uint32_t> polygon;
    uint32_t s = 0;
    for (uint32_t f = 0; f < faceCount(); f++) {
        polygon.clear();
        bool faceSplit = false;
        for (uint32_t i = 0; i < 3; i++) {
            const uint32_t edge = f * 3 + i;
            polygon.push_back(m_indices[edge]);
            // splits is in edge order and faces are visited in edge order (edge = f * 3 + i), so a
            // single cursor s serves every face.
            while (s < splits.size() && splits[s].edge == edge) {
                polygon.push_back(splits[s].vertex);
                s++;
                faceSplit = true;
            }
        }
        if (faceSplit) {
            // A split face becomes a polygon of its corners and the inserted vertices,
            // triangulated by ear clipping with no preferred normal. One split on edge 0 gives the
            // polygon v0, split, v1, v2, which closes into two faces.
            if (!mesh->closeHole(polygon.data(), polygon.size(), Vector3()) && failed)
                *failed = true;
        } else if (mesh->addFace(polygon[0], polygon[1], polygon[2]) && duplicatedEdge) {
            *duplicatedEdge = true;
        }
    }
    if (splitCount)
        *splitCount = splits.size();
    return mesh;
}

}  // namespace internal
}  // namespace atlas
