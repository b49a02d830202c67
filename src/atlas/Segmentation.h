#pragma once
// Partition of a group mesh's faces into charts.
#include <cstdint>

#include "atlas/Array.h"
#include "atlas/Atlas.h"
#include "atlas/AtlasMesh.h"
#include "atlas/Chart.h"

namespace atlas {
namespace internal {

// Chart i: its frame and its faces, in the order they joined.
class SegmentedCharts {
public:
    uint32_t chartCount() const { return m_bases.size(); }
    const Basis& basis(uint32_t chart) const { return m_bases[chart]; }
    const uint32_t* faces(uint32_t chart) const { return m_faces.data() + m_faceOffsets[chart]; }
    uint32_t faceCount(uint32_t chart) const { return m_faceOffsets[chart + 1] - m_faceOffsets[chart]; }

    void clear()
    {
        m_bases.clear();
        m_faces.clear();
        m_faceOffsets.clear();
    }
    void addChart(const Basis& basis, const uint32_t* faces, uint32_t faceCount)
    {
        if (m_faceOffsets.isEmpty())
            m_faceOffsets.push_back(0);
        m_bases.push_back(basis);
        m_faces.append(faces, faceCount);
        m_faceOffsets.push_back(m_faces.size());
    }

private:
    Array<Basis> m_bases;
    Array<uint32_t> m_faces;
    Array<uint32_t> m_faceOffsets;
};

// Segments the faces of `mesh` (or only `subset`, when given) into charts with `options`.
void segmentCharts(const AtlasMesh& mesh, const uint32_t* subset, uint32_t subsetCount,
                   const ChartGrowthOptions& options, SegmentedCharts& charts);

}  // namespace internal
}  // namespace atlas
