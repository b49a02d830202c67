// PackCharts: the state checks, the chart records and the atlas results.
#include <cfloat>
#include <cmath>

#include "atlas/ChartGroup.h"
#include "atlas/ChartPacker.h"
#include "atlas/Context.h"
#include "atlas/OutputMeshes.h"
#include "atlas/TaskScheduler.h"

namespace atlas {

using namespace internal;

namespace {

// Below this area the parameterisation counts as degenerate.
constexpr float kFltEpsilon = 1.192092896e-07f;

// One task per packed chart, passed to the scheduler as user data; index is the chart's slot in
// packer.charts.
struct ChartRecordTask {
    const Chart* chart;
    ChartPacker* packer;
    uint32_t index;
};

// The chart's parameterisation, its areas and its smallest bounding rectangle.
void buildChartRecord(void* userData)
{
    // Tasks run concurrently. Each one writes only its own record and its own uv range, from
    // uvOffset for vertexCount entries, so no two tasks touch the same memory.
    const ChartRecordTask& task = *static_cast<const ChartRecordTask*>(userData);
    const AtlasMesh& mesh = *task.chart->mesh();
    PackChart& record = task.packer->charts[task.index];
    Vector2* uv = task.packer->uvs.data() + record.uvOffset;
    Array<Vector2> boundary;
    Vector2 lo(FLT_MAX, FLT_MAX), hi(-FLT_MAX, -FLT_MAX);
    for (uint32_t v = 0; v < mesh.vertexCount(); v++) {
        uv[v] = mesh.texcoord(v);
        lo = Vector2(std::fmin(lo.x, uv[v].x), std::fmin(lo.y, uv[v].y));
        hi = Vector2(std::fmax(hi.x, uv[v].x), std::fmax(hi.y, uv[v].y));
        if (mesh.isBoundaryVertex(v))
            boundary.push_back(uv[v]);
    }
    record.parametricArea = mesh.uvArea();
    if (record.parametricArea < kFltEpsilon)
        record.parametricArea = (hi.x - lo.x) * 0.5f * ((hi.y - lo.y) * 0.5f);
    float surfaceArea = 0.0f;
    for (uint32_t f = 0; f < mesh.faceCount(); f++)
        surfaceArea += mesh.faceArea(f);
    record.surfaceArea = surfaceArea;
    computeChartBox(boundary.data(), boundary.size(), uv, mesh.vertexCount(), record.majorAxis, record.minorAxis,
                    record.minCorner, record.maxCorner);
}

}  // namespace

// State checks run in call order: meshes, charts, then parameterization. A negative texelsPerUnit
// is reset to 0 in the caller's options.
void PackCharts(Atlas* atlas, PackOptions& options)
{
    if (!atlas) {
        printMessage("PackCharts: atlas is null.\n");
        return;
    }
    Context* context = contextOf(atlas);
    if (context->addMeshCounter == 0) {
        printMessage("PackCharts: No meshes. Call AddMesh or AddUvMesh first.\n");
        return;
    }
    if (!context->chartsComputed) {
        printMessage("PackCharts: ComputeCharts must be called first.\n");
        return;
    }
    if (!context->chartsParameterized) {
        printMessage("PackCharts: ParameterizeCharts must be called first.\n");
        return;
    }
    if (options.texelsPerUnit < 0.0f) {
        printMessage("PackCharts: PackOptions::texelsPerUnit is negative.\n");
        options.texelsPerUnit = 0.0f;
    }
    // Previous outputs are released first, so a failed pack leaves no stale results and a chart
    // count of 0.
    releaseOutputs(context);
    context->chartCount = 0;

    ChartPacker packer;
    Array<ChartRecordTask> tasks;
    uint64_t uvCount = 0;
    for (const ChartGroup* group : context->chartGroups) {
        if (group->isVertexMap())
            continue;
        for (uint32_t c = 0; c < group->chartCount(); c++) {
            const Chart* chart = group->chart(c);
            const AtlasMesh& mesh = *chart->mesh();
            // uvOffset accumulates over charts. Example: charts of 5 and 3 vertices get offsets 0
            // and 5, for 8 uvs in all.
            PackChart record = {};
            record.atlasIndex = -1;
            record.material = 0;
            record.indices = mesh.indices().data();
            record.indexCount = mesh.indexCount();
            record.uvOffset = static_cast<uint32_t>(uvCount);
            record.vertexCount = mesh.vertexCount();
            record.allowRotate = true;
            // The index is taken before the push, so it names the record pushed next.
            tasks.push_back({chart, &packer, packer.charts.size()});
            packer.charts.push_back(record);
            uvCount += mesh.vertexCount();
        }
    }
    // The buffer is sized once, before any task runs, so each task's uv pointer stays valid.
    packer.uvs.resize(static_cast<uint32_t>(uvCount));
    TaskScheduler* scheduler = context->taskScheduler;
    uint32_t taskGroup = scheduler->acquireGroup(tasks.size());
    // The &task pointers stay valid because tasks no longer grows.
    for (ChartRecordTask& task : tasks)
        scheduler->queueTask(taskGroup, {buildChartRecord, &task});
    // Packing needs every record complete.
    scheduler->waitForGroup(taskGroup);

    if (!packChartsCore(packer, scheduler, options, context->progressFunc, context->progressUserData))
        return;
    context->atlasCount = packer.pageCount();
    context->chartCount = packer.charts.size();
    context->width = packer.width;
    context->height = packer.height;
    context->texelsPerUnit = packer.texelsPerUnit;
    // Utilization is copied per page only when the packer reports any.
    if (packer.utilization.size() > 0) {
        context->utilization = static_cast<float*>(reallocate(nullptr, sizeof(float) * packer.utilization.size()));
        for (uint32_t p = 0; p < packer.utilization.size(); p++)
            context->utilization[p] = packer.utilization[p];
    }
    buildOutputMeshes(context, packer, options);
}

}  // namespace atlas
