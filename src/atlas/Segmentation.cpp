// Region growing: charts grow from seed faces by taking the neighbouring face of least cost;
// every chart keeps the frame of its first face and projects its faces into it so that a
// face is only taken while the chart stays unfolded and its boundary does not cross itself.
#include "atlas/Segmentation.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "atlas/GeometryTests.h"
#include "atlas/Hooks.h"

namespace atlas {
namespace internal {

namespace {

// Only the roundness cost uses it, dividing boundary² by 4π·area so that a circle scores 1.
constexpr float kPi = 3.1415927f;
// Largest allowed gap between 1 and the dot product of two face normals for the faces to share a
// planar region.
constexpr float kPlanarRegionEpsilon = 0.0001f;
// How many of a chart's most deviating faces relocateSeed weighs when picking the next seed.
constexpr uint32_t kMostDeviatingCount = 10;

// Marsaglia's KISS generator with a fixed start state, so every run segments alike.
class KissRandom {
public:
    // Advances a linear congruential step (m_x), a xorshift step (m_y) and a multiply-with-carry
    // step (m_z, with carry m_c), then returns the three states summed with 32-bit wraparound.
    uint32_t next()
    {
        m_x = 69069u * m_x + 12345u;
        m_y ^= m_y << 13;
        m_y ^= m_y >> 17;
        m_y ^= m_y << 5;
        const uint64_t t = 698769069ull * m_z + m_c;
        m_c = static_cast<uint32_t>(t >> 32);
        m_z = static_cast<uint32_t>(t);
        return m_x + m_y + m_z;
    }

private:
    uint32_t m_x = 123456789u;
    uint32_t m_y = 362436000u;
    uint32_t m_z = 521288629u;
    uint32_t m_c = 7654321u;
};

// A face a chart may take and its cost to that chart. addFaceToChart pushes it with cost 0, and
// refreshCandidates fills in the real cost before any read.
struct Candidate {
    float cost;
    uint32_t face;
};

// Running state of one chart. id is both its index in m_charts and the value m_faceCharts holds
// for its faces. Sums are kept so that averages update in constant time per added face.
struct GrowingChart {
    int32_t id = 0;
    Vector3 averageNormal;
    float area = 0.0f;
    float boundaryLength = 0.0f;
    // Sum of unnormalised face cross products, whose lengths are twice the face areas, so larger
    // faces weigh more in averageNormal.
    Vector3 normalSum;
    // Plain sum of face centres. centroid divides it by the face count, so every face counts alike
    // whatever its area.
    Vector3 centreSum;
    Vector3 centroid;
    // Taken from the chart's first face in addFaceToChart and not updated as later faces join.
    Basis basis;
    // relocateSeed appends new seeds or moves a reused one to the back; resetCharts regrows from
    // the back entry.
    Array<uint32_t> seeds;  // newest last
    Array<uint32_t> faces;  // in order of joining
    // Sorted by descending cost, cheapest last, once refreshed. Costs depend only on this
    // chart, so they are recomputed when the list is next read rather than after every
    // addition; stale faces (already in a chart) are dropped then, which is how a read
    // would skip them anyway.
    Array<Candidate> candidates;
    // Set by each addFaceToChart and cleared by refreshCandidates once costs are recomputed and
    // sorted.
    bool candidatesDirty = false;
    // Edges of the chart's faces that are open with respect to the chart.
    Array<uint32_t> boundaryEdges;
};

// Holds every per-face and per-edge array for one segmentation. The constructor fills geometry and
// adjacency, segment() then builds m_charts, and collect() copies them out.
class ChartGrower {
public:
    ChartGrower(const AtlasMesh& mesh, const uint32_t* subset, uint32_t subsetCount,
                const ChartGrowthOptions& options);
    ~ChartGrower();
    ChartGrower(const ChartGrower&) = delete;
    ChartGrower& operator=(const ChartGrower&) = delete;

    void segment();
    void collect(SegmentedCharts& result) const;

private:
    // Face across the edge, or UINT32_MAX on an edge with no opposite.
    uint32_t oppositeFace(uint32_t edge) const
    {
        const uint32_t opposite = m_mesh.oppositeEdge(edge);
        return opposite == UINT32_MAX ? UINT32_MAX : AtlasMesh::edgeFace(opposite);
    }
    // The edge's face would have this edge on the chart's boundary.
    bool isOpenEdge(const GrowingChart& chart, uint32_t edge) const
    {
        const uint32_t face = oppositeFace(edge);
        // Edges with no neighbour, edges towards excluded faces, and edges towards faces of
        // another chart or of no chart all count as open.
        return face == UINT32_MAX || m_excluded[face] || m_faceCharts[face] != chart.id;
    }
    bool inChart(const GrowingChart& chart, uint32_t face) const
    {
        // Rejects UINT32_MAX before indexing, then requires an included face whose chart id
        // matches.
        return face != UINT32_MAX && !m_excluded[face] && m_faceCharts[face] == chart.id;
    }

    void buildPlanarRegions();
    void projectFace(const GrowingChart& chart, uint32_t face);
    void addFaceToChart(GrowingChart& chart, uint32_t face);
    void addPlanarRegion(GrowingChart& chart, uint32_t seed);
    void refreshCandidates(GrowingChart& chart);
    float faceCost(const GrowingChart& chart, uint32_t face) const;
    float normalSeamMetric(const GrowingChart& chart, uint32_t face) const;
    float textureSeamMetric(const GrowingChart& chart, uint32_t face) const;
    bool isNormalSeam(uint32_t edge) const;
    bool canAddFace(const GrowingChart& chart, uint32_t face) const;
    void placeSeed(float threshold);
    bool growCharts(float threshold);
    void resetCharts();
    bool relocateSeed(GrowingChart& chart);
    void removeBoundaryEdge(GrowingChart& chart, uint32_t edge);
    void resetFreeFaces();
    uint32_t firstFreeFaceFrom(uint32_t face);

    const AtlasMesh& m_mesh;
    ChartGrowthOptions m_options;
    uint32_t m_subsetCount;
    bool m_hasSubset;
    // Included faces not yet in any chart. segment keeps placing seeds until this reaches 0, and
    // resetCharts restores it to the full count.
    uint32_t m_facesLeft;
    KissRandom m_random;

    Array<bool> m_excluded;
    Array<float> m_edgeLengths;
    Array<float> m_faceAreas;
    Array<Vector3> m_faceNormals;
    Array<Vector3> m_faceTangents;
    Array<Vector3> m_faceBitangents;
    Array<int32_t> m_faceCharts;
    Array<Vector2> m_projectedCorners;  // per edge, in the frame of the chart that last projected the face
    // Per-face claim for the current growCharts round: the claiming chart id (-1 for none) and, in
    // m_claimCosts, its cost. m_claimedFaces lists which entries to reset.
    Array<int32_t> m_claimCharts;
    Array<float> m_claimCosts;
    Array<uint32_t> m_claimedFaces;
    // A face alone in its region links to itself; buildPlanarRegions splices joined faces into one
    // cycle per region.
    Array<uint32_t> m_planarLinks;  // circular list per planar region
    // Successor links over the faces: a free face (in the subset, in no chart) links to
    // itself, any other face towards the next; index faceCount is the end. Finds the next
    // free face in near-constant time where a plain scan would cross every filled face.
    Array<uint32_t> m_nextFree;
    // Position of an edge in its chart's boundary list, or UINT32_MAX.
    Array<uint32_t> m_boundarySlots;
    // Edges whose opposite edge lies in face f: incomingEdges[incomingOffsets[f] ..].
    // When f joins a chart these are the edges that stop being open.
    Array<uint32_t> m_incomingOffsets;
    Array<uint32_t> m_incomingEdges;
    // Owned here, created in placeSeed and destroyed in the destructor; each chart's index equals
    // its id.
    Array<GrowingChart*> m_charts;
};

ChartGrower::ChartGrower(const AtlasMesh& mesh, const uint32_t* subset, uint32_t subsetCount,
                         const ChartGrowthOptions& options)
    : m_mesh(mesh), m_options(options), m_subsetCount(subsetCount), m_hasSubset(subset != nullptr)
{
    const uint32_t faceCount = mesh.faceCount();
    const uint32_t edgeCount = mesh.edgeCount();
    // Every face counts when no subset is given.
    m_facesLeft = m_hasSubset ? subsetCount : faceCount;
    m_excluded.resize(faceCount);
    if (m_hasSubset) {
        // With a subset, every face starts excluded and only the listed faces are readmitted.
        m_excluded.fill(true);
        for (uint32_t i = 0; i < subsetCount; i++)
            m_excluded[subset[i]] = false;
    }
    m_edgeLengths.resize(edgeCount);
    m_faceAreas.resize(faceCount);
    m_faceNormals.resize(faceCount);
    m_faceTangents.resize(faceCount);
    m_faceBitangents.resize(faceCount);
    m_faceCharts.resize(faceCount);
    m_faceCharts.fill(-1);
    m_projectedCorners.resize(edgeCount);
    m_claimCharts.resize(faceCount);
    m_claimCharts.fill(-1);
    m_claimCosts.resize(faceCount);
    m_boundarySlots.resize(edgeCount);
    m_boundarySlots.fill(UINT32_MAX);
    // Geometry is computed only for included faces; entries of excluded faces stay at their
    // default values.
    for (uint32_t f = 0; f < faceCount; f++) {
        if (m_excluded[f])
            continue;
        for (uint32_t i = 0; i < 3; i++) {
            const uint32_t edge = f * 3 + i;
            m_edgeLengths[edge] =
                length(mesh.position(mesh.edgeVertex1(edge)) - mesh.position(mesh.edgeVertex0(edge)));
        }
        m_faceAreas[f] = mesh.faceArea(f);
        m_faceNormals[f] = mesh.faceNormal(f);
        m_faceTangents[f] = computeTangent(m_faceNormals[f]);
        m_faceBitangents[f] = cross(m_faceNormals[f], m_faceTangents[f]);
    }
    // Builds a compressed list by counting sort: count incoming edges per face at slot f+1, then
    // take a prefix sum. Example: counts 2, 0, 1 for faces 0..2 give [0,2,0,1], then [0,2,2,3], so
    // face 2's edges sit at [2,3).
    m_incomingOffsets.resize(faceCount + 1);
    for (uint32_t edge = 0; edge < edgeCount; edge++) {
        const uint32_t face = oppositeFace(edge);
        // Only edges of included faces are listed, since only those can sit in a chart's boundary
        // list.
        if (face != UINT32_MAX && !m_excluded[AtlasMesh::edgeFace(edge)])
            m_incomingOffsets[face + 1]++;
    }
    for (uint32_t f = 0; f < faceCount; f++)
        m_incomingOffsets[f + 1] += m_incomingOffsets[f];
    m_incomingEdges.resize(m_incomingOffsets[faceCount]);
    {
        Array<uint32_t> fill;
        // Copy of the start offsets, used as a write cursor per face so m_incomingOffsets stays
        // intact.
        fill.append(m_incomingOffsets.data(), faceCount);
        for (uint32_t edge = 0; edge < edgeCount; edge++) {
            const uint32_t face = oppositeFace(edge);
            if (face != UINT32_MAX && !m_excluded[AtlasMesh::edgeFace(edge)])
                m_incomingEdges[fill[face]++] = edge;
        }
    }
    // Needs m_faceNormals, filled above.
    buildPlanarRegions();
    m_nextFree.resize(faceCount + 1);
    // Needs m_excluded and m_faceCharts. m_faceCharts is all -1 here, so every included face
    // starts free.
    resetFreeFaces();
}

// A filled face points at f+1 rather than further ahead; firstFreeFaceFrom shortens these chains
// as it follows them.
void ChartGrower::resetFreeFaces()
{
    const uint32_t faceCount = m_mesh.faceCount();
    for (uint32_t f = 0; f < faceCount; f++)
        m_nextFree[f] = (m_excluded[f] || m_faceCharts[f] != -1) ? f + 1 : f;
    m_nextFree[faceCount] = faceCount;
}

// Find with path compression: follow links to the first self-linked entry, then point every face
// on the path straight at it. Example: 3→4, 4→5, 5→5 returns 5 and leaves 3→5. Entry faceCount is
// always self-linked, so the walk ends there when no free face remains above.
uint32_t ChartGrower::firstFreeFaceFrom(uint32_t face)
{
    uint32_t root = face;
    while (m_nextFree[root] != root)
        root = m_nextFree[root];
    while (m_nextFree[face] != root) {
        const uint32_t next = m_nextFree[face];
        m_nextFree[face] = root;
        face = next;
    }
    return root;
}

ChartGrower::~ChartGrower()
{
    for (GrowingChart* chart : m_charts)
        destroy(chart);
}

// Flood-fills from each included face not yet in a region. It takes neighbours whose normals
// nearly match both the current face and the region's first face.
void ChartGrower::buildPlanarRegions()
{
    const uint32_t faceCount = m_mesh.faceCount();
    m_planarLinks.resize(faceCount);
    for (uint32_t f = 0; f < faceCount; f++)
        m_planarLinks[f] = f;
    Array<uint32_t> stack;
    for (uint32_t f = 0; f < faceCount; f++) {
        if (m_planarLinks[f] != f || m_excluded[f])
            continue;
        stack.clear();
        stack.push_back(f);
        while (!stack.isEmpty()) {
            const uint32_t o = stack.back();
            stack.pop_back();
            for (uint32_t i = 0; i < 3; i++) {
                const uint32_t m = oppositeFace(o * 3 + i);
                // Skips border edges, excluded faces and faces already linked into a region.
                if (m == UINT32_MAX || m_excluded[m] || m_planarLinks[m] != m)
                    continue;
                // Against the region's first face too: chained small angles would otherwise join a
                // finely tessellated closed surface into one region that no projection can flatten.
                if (!equal(dot(m_faceNormals[o], m_faceNormals[m]), 1.0f, kPlanarRegionEpsilon) ||
                    !equal(dot(m_faceNormals[f], m_faceNormals[m]), 1.0f, kPlanarRegionEpsilon))
                    continue;
                // Splices m into the cycle right after o. Example: the cycle f→f with m added
                // becomes f→m→f.
                m_planarLinks[m] = m_planarLinks[o];
                m_planarLinks[o] = m;
                stack.push_back(m);
            }
        }
    }
}

// Writes each corner's coordinates along the chart's tangent and bitangent into the per-edge slot
// face*3+i. canAddFace reads these, so a face must first be projected into the chart it is tested
// against.
void ChartGrower::projectFace(const GrowingChart& chart, uint32_t face)
{
    for (uint32_t i = 0; i < 3; i++) {
        const Vector3& p = m_mesh.position(m_mesh.vertexAt(face * 3 + i));
        m_projectedCorners[face * 3 + i] = Vector2(dot(p, chart.basis.tangent), dot(p, chart.basis.bitangent));
    }
}

// Swap-removes in constant time: the last edge fills the freed slot and its recorded position is
// updated. Example: removing a from [a,b,c] gives [c,b]. Removing the last edge itself also works,
// because its slot is cleared after the pop.
void ChartGrower::removeBoundaryEdge(GrowingChart& chart, uint32_t edge)
{
    const uint32_t slot = m_boundarySlots[edge];
    if (slot == UINT32_MAX)
        return;
    const uint32_t last = chart.boundaryEdges.back();
    chart.boundaryEdges[slot] = last;
    m_boundarySlots[last] = slot;
    chart.boundaryEdges.pop_back();
    m_boundarySlots[edge] = UINT32_MAX;
}

void ChartGrower::addFaceToChart(GrowingChart& chart, uint32_t face)
{
    // The first face sets the chart's frame and is projected here, because callers pass seeds
    // without projecting them.
    if (chart.faces.isEmpty()) {
        chart.basis.tangent = m_faceTangents[face];
        chart.basis.bitangent = m_faceBitangents[face];
        chart.basis.normal = m_faceNormals[face];
        projectFace(chart, face);
    }
    chart.faces.push_back(face);
    m_faceCharts[face] = chart.id;
    // Marks the face as filled for firstFreeFaceFrom.
    m_nextFree[face] = face + 1;
    m_facesLeft--;
    chart.area += m_faceAreas[face];
    // An open edge lengthens the boundary, and a shared edge shortens it because the neighbour's
    // matching edge stops being boundary too. Example: a chart bounded by 1, 1 and 1.4 (3.4) that
    // takes a face with edges 1.4 (shared), 1 and 1 reaches 3.4 - 1.4 + 2 = 4.0. The clamp keeps
    // rounding from going below 0.
    float boundaryLength = chart.boundaryLength;
    for (uint32_t i = 0; i < 3; i++) {
        const uint32_t edge = face * 3 + i;
        if (isOpenEdge(chart, edge)) {
            boundaryLength += m_edgeLengths[edge];
            m_boundarySlots[edge] = chart.boundaryEdges.size();
            chart.boundaryEdges.push_back(edge);
        } else {
            boundaryLength -= m_edgeLengths[edge];
        }
    }
    chart.boundaryLength = std::max(0.0f, boundaryLength);
    // Edges of this chart's faces whose opposite lies in the new face are now interior and leave
    // the boundary list. The new face's own shared edges were never added.
    for (uint32_t i = m_incomingOffsets[face]; i < m_incomingOffsets[face + 1]; i++) {
        const uint32_t edge = m_incomingEdges[i];
        if (m_faceCharts[AtlasMesh::edgeFace(edge)] == chart.id)
            removeBoundaryEdge(chart, edge);
    }
    const Vector3& p0 = m_mesh.position(m_mesh.vertexAt(face * 3 + 0));
    const Vector3& p1 = m_mesh.position(m_mesh.vertexAt(face * 3 + 1));
    const Vector3& p2 = m_mesh.position(m_mesh.vertexAt(face * 3 + 2));
    chart.normalSum += cross(p2 - p0, p1 - p0);
    // averageNormal is renormalised from the running sum after every face, so faceCost always
    // compares against the current chart.
    chart.averageNormal = normalizeSafe(chart.normalSum);
    chart.centreSum += m_mesh.faceCentre(face);
    chart.centroid = chart.centreSum / static_cast<float>(chart.faces.size());
    for (uint32_t i = 0; i < 3; i++) {
        const uint32_t opposite = oppositeFace(face * 3 + i);
        // Each free, included neighbour is queued with a placeholder cost. A face bordering
        // several chart faces is queued once per shared edge.
        if (opposite != UINT32_MAX && !m_excluded[opposite] && m_faceCharts[opposite] == -1)
            chart.candidates.push_back(Candidate{0.0f, opposite});
    }
    chart.candidatesDirty = true;
}

// The rest of the seed's planar region joins without cost or shape tests.
void ChartGrower::addPlanarRegion(GrowingChart& chart, uint32_t seed)
{
    // Walks the region's cycle from the seed's successor back to the seed, skipping faces already
    // in some chart. Each face is projected before joining so its corners can take part in later
    // boundary tests.
    for (uint32_t f = m_planarLinks[seed]; f != seed; f = m_planarLinks[f]) {
        if (m_faceCharts[f] != -1)
            continue;
        projectFace(chart, f);
        addFaceToChart(chart, f);
    }
}

void ChartGrower::refreshCandidates(GrowingChart& chart)
{
    if (!chart.candidatesDirty)
        return;
    // Compacts the list in place: taken faces are dropped and each survivor's cost is recomputed
    // against the chart as it now stands.
    chart.candidatesDirty = false;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < chart.candidates.size(); i++) {
        const uint32_t face = chart.candidates[i].face;
        if (m_faceCharts[face] != -1)
            continue;
        chart.candidates[kept++] = Candidate{faceCost(chart, face), face};
    }
    chart.candidates.resize(kept);
    // Among equal costs the lowest face comes last, so it is taken first.
    std::sort(chart.candidates.begin(), chart.candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (a.cost != b.cost)
            return a.cost > b.cost;
        return a.face > b.face;
    });
}

// Decides whether the two sides of an edge disagree on normals, using exact component equality so
// that any difference at all makes a seam. An edge without an opposite is never a seam.
bool ChartGrower::isNormalSeam(uint32_t edge) const
{
    const uint32_t opposite = m_mesh.oppositeEdge(edge);
    if (opposite == UINT32_MAX)
        return false;
    if (m_mesh.flags() & MeshFlags::HasNormals) {
        // The opposite edge runs the other way, so this edge's start is compared with its end and
        // the other way round.
        const Vector3 n0 = m_mesh.normal(m_mesh.edgeVertex0(edge));
        const Vector3 n1 = m_mesh.normal(m_mesh.edgeVertex1(edge));
        const Vector3 o0 = m_mesh.normal(m_mesh.edgeVertex0(opposite));
        const Vector3 o1 = m_mesh.normal(m_mesh.edgeVertex1(opposite));
        // NaN compares unequal, so it counts as a seam.
        const bool sameStart = n0.x == o1.x && n0.y == o1.y && n0.z == o1.z;
        const bool sameEnd = n1.x == o0.x && n1.y == o0.y && n1.z == o0.z;
        return !sameStart || !sameEnd;
    }
    // Without vertex normals, the two faces' normals are compared exactly instead.
    const Vector3& a = m_faceNormals[AtlasMesh::edgeFace(edge)];
    const Vector3& b = m_faceNormals[AtlasMesh::edgeFace(opposite)];
    return !(a.x == b.x && a.y == b.y && a.z == b.z);
}

static float clamp01(float x)
{
    return std::min(1.0f, std::max(0.0f, x));
}

// Length-weighted share of the face's edges against this chart that are normal seams, each seam
// weighted by 1 minus how far its normals agree. Example: shared edges of lengths 2 and 1, where
// the 1 is a seam with e = 0.5, give 0.5 / 3 ≈ 0.17.
float ChartGrower::normalSeamMetric(const GrowingChart& chart, uint32_t face) const
{
    float total = 0.0f, sum = 0.0f;
    for (uint32_t i = 0; i < 3; i++) {
        const uint32_t edge = face * 3 + i;
        const uint32_t opposite = m_mesh.oppositeEdge(edge);
        if (opposite == UINT32_MAX || !inChart(chart, AtlasMesh::edgeFace(opposite)))
            continue;
        const float l = m_edgeLengths[edge];
        total += l;
        // An edge counts only when the mesh splits it and isNormalSeam sees differing normals; it
        // adds to the total either way.
        if (!m_mesh.isSplitEdge(edge) || !isNormalSeam(edge))
            continue;
        float e;
        if (m_mesh.flags() & MeshFlags::HasNormals) {
            const float d0 = clamp01(
                dot(m_mesh.normal(m_mesh.edgeVertex0(edge)), m_mesh.normal(m_mesh.edgeVertex1(opposite))));
            const float d1 = clamp01(
                dot(m_mesh.normal(m_mesh.edgeVertex0(opposite)), m_mesh.normal(m_mesh.edgeVertex1(edge))));
            e = (d0 + d1) * 0.5f;
        } else {
            e = clamp01(dot(m_faceNormals[AtlasMesh::edgeFace(opposite)], m_faceNormals[face]));
        }
        sum += (1.0f - e) * l;
    }
    // Also catches sum 0 with total 0, for a face sharing no edge with the chart, and returns 0
    // rather than dividing.
    if (!(sum > 0.0f))
        return 0.0f;
    return sum / total;
}

// Share of the face's length against the chart that lies on split UV seams. Example: shared
// lengths 2 and 1, with the 1 on a seam, give 1/3.
float ChartGrower::textureSeamMetric(const GrowingChart& chart, uint32_t face) const
{
    float total = 0.0f, sum = 0.0f;
    for (uint32_t i = 0; i < 3; i++) {
        const uint32_t edge = face * 3 + i;
        const uint32_t opposite = m_mesh.oppositeEdge(edge);
        if (opposite == UINT32_MAX || !inChart(chart, AtlasMesh::edgeFace(opposite)))
            continue;
        total += m_edgeLengths[edge];
        if (m_mesh.isSplitEdge(edge) && m_mesh.isUvSeam(edge))
            sum += m_edgeLengths[edge];
    }
    if (sum == 0.0f)
        return 0.0f;
    return sum / total;
}

// Lower is better, and FLT_MAX marks a face the chart must not take. Hard limits are tested first,
// then the weighted terms are summed.
float ChartGrower::faceCost(const GrowingChart& chart, uint32_t face) const
{
    const ChartGrowthOptions& w = m_options;
    const float chartArea = chart.area;
    const float faceArea = m_faceAreas[face];
    const float oldBoundary = chart.boundaryLength;
    // Predicts the boundary length after adding the face, the same way addFaceToChart updates it.
    // It also splits the face's perimeter into open and shared length.
    float newBoundary = oldBoundary, openLength = 0.0f, sharedLength = 0.0f;
    for (uint32_t i = 0; i < 3; i++) {
        const uint32_t edge = face * 3 + i;
        const float l = m_edgeLengths[edge];
        if (isOpenEdge(chart, edge)) {
            newBoundary += l;
            openLength += l;
        } else {
            newBoundary -= l;
            sharedLength += l;
        }
    }
    newBoundary = std::max(0.0f, newBoundary);
    // A zero or negative limit disables each size check.
    if (w.chartAreaLimit > 0.0f && chartArea + faceArea > w.chartAreaLimit)
        return FLT_MAX;
    if (w.boundaryLengthLimit > 0.0f && newBoundary > w.boundaryLengthLimit)
        return FLT_MAX;
    const float normalDot = dot(chart.averageNormal, m_faceNormals[face]);
    // A dot below 0.5, which is more than 60 degrees apart for unit normals, refuses the face.
    if (normalDot < 0.5f)
        return FLT_MAX;
    const float seam = normalSeamMetric(chart, face);
    // A seam weight of 1000 or more turns any normal seam against the chart into a hard refusal.
    if (w.normalSeamWeight >= 1000.0f && seam > 0.0f)
        return FLT_MAX;
    float cost = w.normalSeamWeight * seam;
    if (w.normalDeviationWeight > 0.0f)
        cost += w.normalDeviationWeight * (1.0f - normalDot);
    // Charged only when the face would make boundary²/area worse than the chart's current ratio.
    // The term itself is the compactness of the new chart, 1 for a circle.
    if (w.roundnessWeight > 0.0f) {
        const float area = chartArea + faceArea;
        const float newRoundness = newBoundary * newBoundary / area;
        if (newRoundness > oldBoundary * oldBoundary / chartArea)
            cost += w.roundnessWeight * (newBoundary * newBoundary / (4.0f * kPi * area));
    }
    if (w.straightnessWeight > 0.0f) {
        // r runs from 1 (all edges open) to -1 (all shared), and min(r, 0) makes this a reward
        // only. Example: shared 2 and open 1 give r = -1/3, lowering the cost by a third of the
        // weight.
        const float r = (openLength - sharedLength) / (openLength + sharedLength);
        cost += w.straightnessWeight * std::min(r, 0.0f);
    }
    if (w.textureSeamWeight > 0.0f)
        cost += w.textureSeamWeight * textureSeamMetric(chart, face);
    // A face without extent gives 0 / 0 above; it must not poison the ordering.
    if (std::isnan(cost))
        return FLT_MAX;
    return cost;
}

bool ChartGrower::canAddFace(const GrowingChart& chart, uint32_t face) const
{
    const Vector2& s0 = m_projectedCorners[face * 3 + 0];
    const Vector2& s1 = m_projectedCorners[face * 3 + 1];
    const Vector2& s2 = m_projectedCorners[face * 3 + 2];
    // Signed area of the face in the chart's frame. A negative value means its winding is reversed
    // there, so adding it would fold the chart.
    const float area = ((s1.y - s0.y) * (s2.x - s0.x) - (s2.y - s0.y) * (s1.x - s0.x)) * 0.5f;
    if (area < 0.0f)
        return false;
    uint32_t newEdges[3];
    uint32_t newEdgeCount = 0;
    for (uint32_t i = 0; i < 3; i++) {
        if (isOpenEdge(chart, face * 3 + i))
            newEdges[newEdgeCount++] = face * 3 + i;
    }
    // A face with no open edge closes a hole and adds no new boundary that could cross.
    if (newEdgeCount == 0)
        return true;
    const float epsilon = m_mesh.epsilon();
    // Each new open edge is tested against every current boundary edge, so the cost grows with the
    // number of boundary edges.
    for (uint32_t edge : chart.boundaryEdges) {
        // Edges bordering the face itself share its corners and stop being boundary once it joins,
        // so they are not tested.
        if (oppositeFace(edge) == face)
            continue;
        const Vector2& b1 = m_projectedCorners[edge];
        const Vector2& b2 = m_projectedCorners[AtlasMesh::nextCornerOf(edge)];
        for (uint32_t i = 0; i < newEdgeCount; i++) {
            const Vector2& a1 = m_projectedCorners[newEdges[i]];
            const Vector2& a2 = m_projectedCorners[AtlasMesh::nextCornerOf(newEdges[i])];
            if (segmentsIntersect(a1, a2, b1, b2, epsilon))
                return false;
        }
    }
    return true;
}

// Starts a new chart at a pseudorandom free face and adds the face's planar region. It then grows
// greedily by cheapest candidate until the cheapest exceeds threshold or none are left.
void ChartGrower::placeSeed(float threshold)
{
    GrowingChart* chart = create<GrowingChart>();
    chart->id = static_cast<int32_t>(m_charts.size());
    m_charts.push_back(chart);
    const uint32_t faceCount = m_mesh.faceCount();
    // start falls in [0, faceCount - 2].
    const uint32_t start = faceCount == 1 ? 0 : m_random.next() % (faceCount - 1);
    // The first free face from the start upward, wrapping to 0 after the last face.
    uint32_t face = firstFreeFaceFrom(start);
    // Reaching faceCount means nothing is free at or above start, so the search restarts from 0.
    if (face == faceCount)
        face = firstFreeFaceFrom(0);
    chart->seeds.push_back(face);
    addFaceToChart(*chart, face);
    addPlanarRegion(*chart, face);
    // The face budget is re-read after every addition.
    for (uint32_t added = 0; added < m_facesLeft;) {
        refreshCandidates(*chart);
        // Candidates are popped cheapest first, so the first one over threshold ends the chart:
        // every remaining one costs at least as much.
        if (chart->candidates.isEmpty() || chart->candidates.back().cost > threshold)
            break;
        const uint32_t candidate = chart->candidates.back().face;
        chart->candidates.pop_back();
        if (m_faceCharts[candidate] != -1)
            continue;
        projectFace(*chart, candidate);
        // A face that fails the shape test is dropped from this chart's list. It returns only if a
        // later face queues it again.
        if (canAddFace(*chart, candidate)) {
            addFaceToChart(*chart, candidate);
            added++;
        }
    }
}

// One round of contended growth. Every chart proposes its cheapest free candidate, conflicts go to
// the lower cost, and the winning claims within threshold are applied in face order. Returns true
// while another round may add faces.
bool ChartGrower::growCharts(float threshold)
{
    // Clears only the previous round's claims, using the list rather than the whole array.
    for (uint32_t face : m_claimedFaces)
        m_claimCharts[face] = -1;
    m_claimedFaces.clear();
    for (GrowingChart* first : m_charts) {
        // A chart that loses a face to a cheaper claim proposes again from its own list.
        GrowingChart* chart = first;
        while (chart) {
            refreshCandidates(*chart);
            GrowingChart* loser = nullptr;
            // Pops until this chart holds a claim or runs out of candidates. A chart proposes only
            // when it holds no claim, so each chart ends the round with at most one.
            while (!chart->candidates.isEmpty()) {
                const Candidate candidate = chart->candidates.back();
                chart->candidates.pop_back();
                const uint32_t face = candidate.face;
                if (m_faceCharts[face] != -1)
                    continue;
                if (m_claimCharts[face] == -1) {
                    m_claimCharts[face] = chart->id;
                    m_claimCosts[face] = candidate.cost;
                    m_claimedFaces.push_back(face);
                    break;
                }
                // A face claimed by another chart moves here only at a strictly lower cost, and
                // the displaced chart proposes again. An equal cost, or a duplicate of this
                // chart's own claim, leaves the claim alone and this chart tries its next
                // candidate.
                if (m_claimCharts[face] != chart->id && m_claimCosts[face] > candidate.cost) {
                    loser = m_charts[m_claimCharts[face]];
                    m_claimCharts[face] = chart->id;
                    m_claimCosts[face] = candidate.cost;
                    break;
                }
            }
            // Only the chart just displaced proposes next. The chain ends once a claim lands
            // without displacing anyone or a chart's list empties.
            chart = loser;
        }
    }
    // Claims are applied in ascending face order, whatever the chart order.
    std::sort(m_claimedFaces.begin(), m_claimedFaces.end());
    bool added = false;
    for (uint32_t face : m_claimedFaces) {
        // Claims costing more than threshold stay free this round.
        if (!(m_claimCosts[face] <= threshold))
            continue;
        GrowingChart& chart = *m_charts[m_claimCharts[face]];
        projectFace(chart, face);
        // A face rejected here was already popped from the winner's list and stays free for later
        // rounds or a new seed.
        if (canAddFace(chart, face)) {
            addFaceToChart(chart, face);
            added = true;
        }
    }
    // False when no face joined or none remain, which ends segment's growth loop.
    return added && m_facesLeft > 0;
}

// Empties all charts and regrows each from its newest seed, keeping chart ids, so an iteration
// starts from the relocated seeds.
void ChartGrower::resetCharts()
{
    for (GrowingChart* chart : m_charts) {
        for (uint32_t face : chart->faces)
            m_faceCharts[face] = -1;
        // Boundary slots are kept per edge across all charts, so they are cleared before the lists
        // are emptied.
        for (uint32_t edge : chart->boundaryEdges)
            m_boundarySlots[edge] = UINT32_MAX;
    }
    m_facesLeft = m_hasSubset ? m_subsetCount : m_mesh.faceCount();
    resetFreeFaces();
    // All seeds are placed before any planar region, so a region cannot take another chart's seed
    // first; addPlanarRegion skips faces already taken.
    for (GrowingChart* chart : m_charts) {
        const uint32_t seed = chart->seeds.back();
        chart->area = 0.0f;
        chart->boundaryLength = 0.0f;
        chart->normalSum = Vector3();
        chart->centreSum = Vector3();
        chart->centroid = Vector3();
        chart->averageNormal = Vector3();
        chart->faces.clear();
        chart->candidates.clear();
        chart->boundaryEdges.clear();
        addFaceToChart(*chart, seed);
    }
    for (GrowingChart* chart : m_charts)
        addPlanarRegion(*chart, chart->seeds.back());
}

// Chooses the next seed among the chart's faces that deviate most from its average normal,
// preferring the one farthest from the centroid. Returns true only when that face was never a seed
// of this chart.
bool ChartGrower::relocateSeed(GrowingChart& chart)
{
    if (chart.faces.isEmpty())
        return false;
    // One spare slot holds the eleventh entry until the smallest is dropped.
    Candidate mostDeviating[kMostDeviatingCount + 1];
    uint32_t count = 0;
    for (uint32_t face : chart.faces) {
        const float cost = 1.0f - dot(m_faceNormals[face], chart.averageNormal);
        uint32_t at = 0;
        // Keeps the list ascending, with a new cost placed after equal ones. Example: [0.1, 0.3]
        // plus 0.2 becomes [0.1, 0.2, 0.3]. On overflow, entry 0, the least deviating, is dropped,
        // so the 10 largest remain.
        while (at < count && !(mostDeviating[at].cost > cost))
            at++;
        for (uint32_t i = count; i > at; i--)
            mostDeviating[i] = mostDeviating[i - 1];
        mostDeviating[at] = Candidate{cost, face};
        count++;
        if (count > kMostDeviatingCount) {
            for (uint32_t i = 0; i + 1 < count; i++)
                mostDeviating[i] = mostDeviating[i + 1];
            count--;
        }
    }
    uint32_t seed = mostDeviating[0].face;
    // -1 lets the first entry win even at distance 0, so seed always comes from the kept list.
    float farthest = -1.0f;
    for (uint32_t i = 0; i < count; i++) {
        const Vector3 d = m_mesh.faceCentre(mostDeviating[i].face) - chart.centroid;
        const float distance = dot(d, d);
        if (distance > farthest) {
            farthest = distance;
            seed = mostDeviating[i].face;
        }
    }
    // A face tried before is not appended again. It moves to the back so resetCharts regrows from
    // it, and false reports no new seed.
    for (uint32_t i = 0; i < chart.seeds.size(); i++) {
        if (chart.seeds[i] == seed) {
            std::swap(chart.seeds[i], chart.seeds.back());
            return false;
        }
    }
    chart.seeds.push_back(seed);
    return true;
}

// First covers every face with greedily grown charts. Then, for up to iterationCount passes, it
// moves seeds, regrows all charts in rounds and seeds new charts for leftover faces.
void ChartGrower::segment()
{
    if (m_facesLeft == 0)
        return;
    const float threshold = m_options.growthCostLimit;
    // Placement runs at half the cost limit. Each call adds one chart with at least its seed face
    // and planar region.
    while (m_facesLeft > 0)
        placeSeed(threshold * 0.5f);
    if (m_options.iterationCount == 0)
        return;
    for (GrowingChart* chart : m_charts)
        relocateSeed(*chart);
    for (uint32_t iteration = 0;;) {
        resetCharts();
        // Rounds repeat until one adds nothing or every face is placed.
        while (growCharts(threshold)) {
        }
        // Faces no chart could take get fresh charts, so the chart count can grow between
        // iterations.
        while (m_facesLeft > 0)
            placeSeed(threshold * 0.5f);
        if (++iteration == m_options.iterationCount || m_charts.isEmpty())
            break;
        bool relocated = false;
        for (GrowingChart* chart : m_charts)
            relocated |= relocateSeed(*chart);
        // Stops early once no chart got a seed it had not tried before.
        if (!relocated)
            break;
    }
}

// Copies the charts in m_charts order, so chart i of the result has id i, and faces keep their
// joining order.
void ChartGrower::collect(SegmentedCharts& result) const
{
    result.clear();
    for (const GrowingChart* chart : m_charts)
        result.addChart(chart->basis, chart->faces.data(), chart->faces.size());
}

}  // namespace

void segmentCharts(const AtlasMesh& mesh, const uint32_t* subset, uint32_t subsetCount,
                   const ChartGrowthOptions& options, SegmentedCharts& charts)
{
    // The grower and its charts live only for this call; the results are copied into charts.
    ChartGrower grower(mesh, subset, subsetCount, options);
    grower.segment();
    grower.collect(charts);
}

}  // namespace internal
}  // namespace atlas
