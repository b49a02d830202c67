/*
 * Copies a list of source faces into a mesh of their own, giving each distinct source vertex one
 * group vertex and recording the group-to-source maps for faces and vertices. Unless the group is
 * the vertex map, the constructor then builds the mesh topology. computeCharts segments that mesh
 * and builds one chart per segment in parallel tasks. The group owns and destroys both the charts
 * and the mesh.
 */
#include "atlas/ChartGroup.h"

#include "atlas/HashMap.h"
#include "atlas/Segmentation.h"
#include "atlas/TaskScheduler.h"

namespace atlas {
namespace internal {

ChartGroup::ChartGroup(uint32_t groupId, const AtlasMesh& sourceMesh, uint32_t faceGroup, const uint32_t* faces,
                       uint32_t faceCount)
    : m_sourceMeshIndex(sourceMesh.id()), m_groupId(groupId), m_isVertexMap(faceGroup == UINT32_MAX)
{
    // Faces are added in the order given, so group face f maps to source face faces[f].
    m_faceToSourceFace.append(faces, faceCount);
    m_mesh = create<AtlasMesh>(sourceMesh.epsilon(), faceCount * 3, faceCount,
                               sourceMesh.flags() & MeshFlags::HasNormals, UINT32_MAX);
    // A key's index is its group vertex. Sized by the group, not the source, so that many
    // small groups stay linear in the source size.
    HashMap<uint32_t> sourceToGroup(faceCount * 3);
    for (uint32_t f = 0; f < faceCount; f++) {
        for (uint32_t i = 0; i < 3; i++) {
            const uint32_t source = sourceMesh.vertexAt(faces[f] * 3 + i);
            // Shared source vertices are added once: two triangles sharing an edge give four group
            // vertices, not six.
            if (sourceToGroup.get(source) != UINT32_MAX)
                continue;
            sourceToGroup.add(source);
            // The hash index, this map and the mesh's vertex order all advance together, so one
            // index means the same vertex in all three.
            m_vertexToSourceVertex.push_back(source);
            m_mesh->addVertex(sourceMesh.position(source), sourceMesh.normal(source), sourceMesh.texcoord(source));
        }
    }
    for (uint32_t f = 0; f < faceCount; f++) {
        const uint32_t a = sourceToGroup.get(sourceMesh.vertexAt(faces[f] * 3 + 0));
        const uint32_t b = sourceToGroup.get(sourceMesh.vertexAt(faces[f] * 3 + 1));
        const uint32_t c = sourceToGroup.get(sourceMesh.vertexAt(faces[f] * 3 + 2));
        m_mesh->addFace(a, b, c, false, !m_isVertexMap);
    }
    if (m_isVertexMap)
        return;
    m_mesh->buildColocalRings();
    m_mesh->buildOppositeEdges();
    m_mesh->linkBoundaryEdges();
}

ChartGroup::~ChartGroup()
{
    // Charts are destroyed before the mesh they were built from.
    releaseCharts();
    destroy(m_mesh);
}

void ChartGroup::releaseCharts()
{
    for (Chart* chart : m_charts)
        destroy(chart);
    // The array is emptied, so a second call destroys nothing twice.
    m_charts.releaseMemory();
}

namespace {

struct BuildChartTask {
    const AtlasMesh* mesh;
    const SegmentedCharts* segmentation;
    uint32_t index;
    Chart** slot;
};

void buildChart(void* userData)
{
    const BuildChartTask* task = static_cast<const BuildChartTask*>(userData);
    const SegmentedCharts& s = *task->segmentation;
    *task->slot = create<Chart>(*task->mesh, s.basis(task->index), s.faces(task->index), s.faceCount(task->index));
}

}  // namespace

void ChartGroup::computeCharts(TaskScheduler* scheduler, const ChartGrowthOptions& options)
{
    m_options = options;
    releaseCharts();
    SegmentedCharts segmentation;
    segmentCharts(*m_mesh, nullptr, 0, m_options, segmentation);
    const uint32_t count = segmentation.chartCount();
    // Both arrays are sized before any task is queued, since each task keeps pointers into them.
    m_charts.resize(count);
    Array<BuildChartTask> tasks;
    tasks.resize(count);
    uint32_t group = scheduler->acquireGroup(count);
    for (uint32_t i = 0; i < count; i++) {
        tasks[i] = {m_mesh, &segmentation, i, &m_charts[i]};
        scheduler->queueTask(group, {buildChart, &tasks[i]});
    }
    // Tasks point at the local segmentation and task array, so this wait must finish before they
    // go out of scope. Each task writes only its own slot, so no locking is needed.
    scheduler->waitForGroup(group);
}

}  // namespace internal
}  // namespace atlas
