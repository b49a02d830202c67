#pragma once
// The faces of one face group of an input mesh, copied into a mesh of their own, with the
// charts made from them.
#include <cstdint>

#include "atlas/Array.h"
#include "atlas/Atlas.h"
#include "atlas/AtlasMesh.h"
#include "atlas/Chart.h"

namespace atlas {
namespace internal {

class TaskScheduler;

class ChartGroup {
public:
    // `faces` are the source faces whose face group is `faceGroup`, ascending; UINT32_MAX
    // makes the vertex-map group of the ignored faces, which gets no topology and no charts.
    ChartGroup(uint32_t groupId, const AtlasMesh& sourceMesh, uint32_t faceGroup, const uint32_t* faces,
               uint32_t faceCount);
    ~ChartGroup();
    ChartGroup(const ChartGroup&) = delete;
    ChartGroup& operator=(const ChartGroup&) = delete;

    uint32_t sourceMeshIndex() const { return m_sourceMeshIndex; }
    uint32_t groupId() const { return m_groupId; }
    bool isVertexMap() const { return m_isVertexMap; }
    const AtlasMesh* mesh() const { return m_mesh; }
    uint32_t faceToSourceFace(uint32_t face) const { return m_faceToSourceFace[face]; }
    uint32_t vertexToSourceVertex(uint32_t vertex) const { return m_vertexToSourceVertex[vertex]; }

    uint32_t chartCount() const { return m_charts.size(); }
    Chart* chart(uint32_t i) { return m_charts[i]; }
    const Chart* chart(uint32_t i) const { return m_charts[i]; }
    Array<Chart*>& charts() { return m_charts; }
    const ChartGrowthOptions& options() const { return m_options; }
    uint32_t addedChartCount() const { return m_addedChartCount; }
    uint32_t deletedChartCount() const { return m_deletedChartCount; }
    void countAddedCharts(uint32_t n) { m_addedChartCount += n; }
    void countDeletedCharts(uint32_t n) { m_deletedChartCount += n; }

    // Replaces the charts: segmentation, then one task per chart building its meshes.
    void computeCharts(TaskScheduler* scheduler, const ChartGrowthOptions& options);
    void releaseCharts();

private:
    uint32_t m_sourceMeshIndex;
    uint32_t m_groupId;
    bool m_isVertexMap;
    AtlasMesh* m_mesh = nullptr;
    Array<uint32_t> m_faceToSourceFace;
    Array<uint32_t> m_vertexToSourceVertex;
    Array<Chart*> m_charts;
    ChartGrowthOptions m_options;
    uint32_t m_addedChartCount = 0;
    uint32_t m_deletedChartCount = 0;
};

}  // namespace internal
}  // namespace atlas
