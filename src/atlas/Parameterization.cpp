/*
 * Flattens charts in parallel, one scheduler task per chart. Each chart tries an orthogonal
 * projection first and may move to a conformal map. For a group, charts that come out invalid are
 * segmented again with tighter growth limits. The new charts are appended, flattened, and the
 * invalid originals are then removed in place.
 */
#include "atlas/Parameterization.h"

#include <algorithm>
#include <cfloat>

#include "atlas/ChartFlattening.h"
#include "atlas/Segmentation.h"
#include "atlas/TaskScheduler.h"

namespace atlas {
namespace internal {

namespace {

// A projection counts as orthogonal-good only when its mean stretch and its maximum stretch both
// stay within these limits.
constexpr float kMaxOrthoStretch = 1.1f;
constexpr float kMaxOrthoMaxStretch = 1.25f;
// Options of the second segmentation of an invalid chart.
constexpr float kSplitAreaFraction = 0.2f;
constexpr float kSplitGrowthCostLimit = 0.25f;
constexpr uint32_t kSplitIterationCount = 3;

void flattenChartTask(void* userData)
{
    flattenChart(*static_cast<Chart*>(userData));
}

void flattenCharts(Chart* const* charts, uint32_t count, TaskScheduler* scheduler)
{
    // Each call takes its own task group and waits on it, so every chart is flattened on return.
    uint32_t taskGroup = scheduler->acquireGroup(count);
    for (uint32_t i = 0; i < count; i++)
        scheduler->queueTask(taskGroup, {flattenChartTask, charts[i]});
    scheduler->waitForGroup(taskGroup);
}

}  // namespace

void flattenChart(Chart& chart)
{
    AtlasMesh& mesh = *chart.unifiedMesh();
    ChartParameterization& quality = chart.parameterization();
    computeOrthogonalProjection(mesh);
    measureFlattening(mesh, chart.faceCountBeforeHoleClosing(), quality);
    // The projection is accepted only with no boundary self-intersection, a positive area, and
    // stretch within both limits.
    quality.isOrtho = !quality.boundaryIntersection && quality.geometricArea > 0.0f &&
                      quality.stretch <= kMaxOrthoStretch && quality.maxStretch <= kMaxOrthoMaxStretch;
    // Planar charts and charts that are not disks keep the projection even when it fails.
    if (!quality.isOrtho && !chart.isPlanar() && chart.isDisk()) {
        computeLeastSquaresConformalMap(mesh);
        const bool isOrtho = quality.isOrtho;
        measureFlattening(mesh, chart.faceCountBeforeHoleClosing(), quality);
        // The saved value, false in this branch, is restored after measuring, so a conformal
        // result is never marked orthogonal.
        quality.isOrtho = isOrtho;
    }
    AtlasMesh& chartMesh = *chart.mesh();
    for (uint32_t v = 0; v < chartMesh.vertexCount(); v++)
        chartMesh.texcoord(v) = mesh.texcoord(chart.chartVertexToUnifiedVertex(v));
}

void parameterizeChartGroup(ChartGroup& group, TaskScheduler* scheduler)
{
    const uint32_t chartCount = group.chartCount();
    flattenCharts(group.charts().data(), chartCount, scheduler);
    Array<bool> invalid;
    invalid.resize(chartCount);
    uint32_t invalidCount = 0;
    for (uint32_t i = 0; i < chartCount; i++) {
        // Invalid flags are captured before any chart is appended, so the indices stay those of
        // the originals.
        invalid[i] = group.chart(i)->isInvalid();
        invalidCount += invalid[i] ? 1 : 0;
    }
    if (invalidCount == 0)
        return;
    const AtlasMesh& mesh = *group.mesh();
    SegmentedCharts segmentation;
    for (uint32_t i = 0; i < chartCount; i++) {
        if (!invalid[i])
            continue;
        const Chart& chart = *group.chart(i);
        const AtlasMesh& chartMesh = *chart.mesh();
        float area = 0.0f;
        for (uint32_t f = 0; f < chartMesh.faceCount(); f++)
            area += chartMesh.faceArea(f);
        ChartGrowthOptions options = group.options();
        // Each new chart is limited to a fifth of the invalid chart's surface area.
        options.chartAreaLimit = kSplitAreaFraction * area;
        options.growthCostLimit = kSplitGrowthCostLimit;
        options.iterationCount = kSplitIterationCount;
        segmentCharts(mesh, chart.faces().data(), chartMesh.faceCount(), options, segmentation);
        for (uint32_t c = 0; c < segmentation.chartCount(); c++) {
            Chart* replacement =
                create<Chart>(mesh, segmentation.basis(c), segmentation.faces(c), segmentation.faceCount(c));
            group.charts().push_back(replacement);
        }
        group.countAddedCharts(segmentation.chartCount());
    }
    // Only the appended charts are flattened; the data pointer is read after all appends.
    flattenCharts(group.charts().data() + chartCount, group.chartCount() - chartCount, scheduler);
    // Drop the invalid originals; everything else keeps its order.
    Array<Chart*>& charts = group.charts();
    uint32_t kept = 0;
    for (uint32_t i = 0; i < charts.size(); i++) {
        if (i < chartCount && invalid[i]) {
            destroy(charts[i]);
            continue;
        }
        charts[kept++] = charts[i];
    }
    charts.resize(kept);
    group.countDeletedCharts(invalidCount);
}

Vector2 uvHalfExtent(const Chart& chart)
{
    Vector2 minimum(FLT_MAX, FLT_MAX), maximum(-FLT_MAX, -FLT_MAX);
    const AtlasMesh& mesh = *chart.mesh();
    for (uint32_t v = 0; v < mesh.vertexCount(); v++) {
        const Vector2& t = mesh.texcoord(v);
        minimum = Vector2(std::min(minimum.x, t.x), std::min(minimum.y, t.y));
        maximum = Vector2(std::max(maximum.x, t.x), std::max(maximum.y, t.y));
    }
    // Example: u spanning 1 to 5 gives a half extent of 2.
    return (maximum - minimum) * 0.5f;
}

}  // namespace internal
}  // namespace atlas
