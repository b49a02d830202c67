// Placeholder until region growing lands: every group (or subset) becomes one chart in the
// frame of its first face. It keeps ComputeCharts and the chart construction running end
// to end meanwhile.
#include "atlas/Segmentation.h"

#include "atlas/GeometryTests.h"

namespace atlas {
namespace internal {

void segmentCharts(const AtlasMesh& mesh, const uint32_t* subset, uint32_t subsetCount,
                   const ChartGrowthOptions& options, SegmentedCharts& charts)
{
    (void)options;
    charts.clear();
    Array<uint32_t> faces;
    if (subset) {
        faces.append(subset, subsetCount);
    } else {
        faces.resize(mesh.faceCount());
        for (uint32_t f = 0; f < mesh.faceCount(); f++)
            faces[f] = f;
    }
    if (faces.isEmpty())
        return;
    Basis basis;
    basis.normal = mesh.faceNormal(faces[0]);
    basis.tangent = computeTangent(basis.normal);
    basis.bitangent = cross(basis.normal, basis.tangent);
    charts.addChart(basis, faces.data(), faces.size());
}

}  // namespace internal
}  // namespace atlas
