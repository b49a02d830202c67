/*
 * Builds a chart from a list of group-mesh faces as two meshes: the chart mesh, with one vertex
 * per distinct group vertex and its texcoord, and the unified mesh, with one vertex per colocal
 * ring keyed by the ring's lowest vertex. The unified mesh is then checked for planarity, repaired
 * for T-junctions and closed of holes, and finally classified to decide whether it is a disk. Each
 * step that changes faces is followed by rebuilding opposite edges and boundary links, which the
 * later steps read. Problems met on the way are recorded as warning flags.
 */
#include "atlas/Chart.h"

#include "atlas/HashMap.h"

namespace atlas {
namespace internal {

Chart::Chart(const AtlasMesh& groupMesh, const Basis& basis, const uint32_t* faces, uint32_t faceCount)
    : m_basis(basis)
{
    m_faces.append(faces, faceCount);
    const float epsilon = groupMesh.epsilon();
    m_mesh = create<AtlasMesh>(epsilon, faceCount * 3, faceCount, 0u, UINT32_MAX);
    m_unifiedMesh = create<AtlasMesh>(epsilon, faceCount * 3, faceCount, 0u, UINT32_MAX);
    // Keys inserted in order, so a key's index is its chart or unified vertex.
    HashMap<uint32_t> groupToChart(faceCount * 3);
    HashMap<uint32_t> unifiedKeys(faceCount * 3);
    // Vertices are created in first-seen order over the faces. Two colocal group vertices, say 5
    // and 9 with lowest 5, become two chart vertices but share one unified vertex.
    for (uint32_t f = 0; f < faceCount; f++) {
        for (uint32_t i = 0; i < 3; i++) {
            const uint32_t g = groupMesh.vertexAt(faces[f] * 3 + i);
            const uint32_t key = groupMesh.lowestColocalVertex(g);
            uint32_t unified = unifiedKeys.get(key);
            if (unified == UINT32_MAX) {
                unified = unifiedKeys.add(key);
                m_unifiedMesh->addVertex(groupMesh.position(g));
            }
            if (groupToChart.get(g) == UINT32_MAX) {
                groupToChart.add(g);
                m_mesh->addVertex(groupMesh.position(g), Vector3(), groupMesh.texcoord(g));
                m_chartToGroupVertex.push_back(g);
                m_chartToUnifiedVertex.push_back(unified);
            }
        }
    }
    // Every corner was mapped in the first pass, so these lookups always find an index.
    for (uint32_t f = 0; f < faceCount; f++) {
        uint32_t chartIndices[3], unifiedIndices[3];
        for (uint32_t i = 0; i < 3; i++) {
            const uint32_t g = groupMesh.vertexAt(faces[f] * 3 + i);
            chartIndices[i] = groupToChart.get(g);
            unifiedIndices[i] = m_chartToUnifiedVertex[chartIndices[i]];
        }
        m_mesh->addFace(chartIndices[0], chartIndices[1], chartIndices[2]);
        m_unifiedMesh->addFace(unifiedIndices[0], unifiedIndices[1], unifiedIndices[2]);
    }
    m_mesh->buildOppositeEdges();
    m_unifiedMesh->buildOppositeEdges();
    m_unifiedMesh->linkBoundaryEdges();
    m_faceCountBeforeHoleClosing = m_unifiedMesh->faceCount();
    // A planar chart skips every repair and is taken as a disk without counting its boundary
    // loops.
    if (m_unifiedMesh->isPlanar()) {
        m_isPlanar = true;
        m_isDisk = true;
        return;
    }
    bool duplicatedEdge = false, failed = false;
    uint32_t splits = 0;
    // When a repaired mesh is returned it replaces the unified mesh, and its adjacency and
    // boundary links are rebuilt from scratch.
    if (AtlasMesh* repaired = m_unifiedMesh->fixTJunctions(&duplicatedEdge, &failed, &splits)) {
        if (duplicatedEdge)
            m_warningFlags |= ChartWarning::FixTJunctionsDuplicatedEdge;
        if (failed)
            m_warningFlags |= ChartWarning::FixTJunctionsFailed;
        destroy(m_unifiedMesh);
        m_unifiedMesh = repaired;
        m_unifiedMesh->buildOppositeEdges();
        m_unifiedMesh->linkBoundaryEdges();
        m_faceCountBeforeHoleClosing = m_unifiedMesh->faceCount();
        m_fixedTJunctionCount = splits;
    }
    Array<uint32_t> loops;
    m_unifiedMesh->boundaryLoopStarts(loops);
    // Holes are only closed when there are several boundary loops; the warning is set when closing
    // reports failure or more than one loop is still left afterwards.
    if (loops.size() > 1) {
        Array<uint32_t> holeFaceCounts;
        const bool closed = m_unifiedMesh->closeHoles(loops, m_basis.normal, holeFaceCounts);
        m_unifiedMesh->buildOppositeEdges();
        m_unifiedMesh->linkBoundaryEdges();
        m_unifiedMesh->boundaryLoopStarts(loops);
        if (!closed || loops.size() > 1)
            m_warningFlags |= ChartWarning::HolesNotClosed;
        m_closedHoleCount = holeFaceCounts.size();
    }
    uint32_t components = 0, boundaryLoops = 0;
    m_unifiedMesh->classifyTopology(components, boundaryLoops);
    // A disk needs exactly one connected component and exactly one boundary loop, so a closed mesh
    // with no loop is not one.
    m_isDisk = components == 1 && boundaryLoops == 1;
}

Chart::~Chart()
{
    destroy(m_mesh);
    destroy(m_unifiedMesh);
}

// A planar chart is reported as planar even when its parameterization is marked ortho.
const char* Chart::kindName() const
{
    if (m_isPlanar)
        return "planar";
    if (m_parameterization.isOrtho)
        return "ortho";
    return "other";
}

}  // namespace internal
}  // namespace atlas
