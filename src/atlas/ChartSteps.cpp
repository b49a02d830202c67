// ComputeCharts and ParameterizeCharts: the state checks, the per-group tasks and the
// messages about their charts.
#include "atlas/AddMeshJob.h"
#include "atlas/ChartGroup.h"
#include "atlas/Parameterization.h"
#include "atlas/Progress.h"
#include "atlas/RadixSort.h"
#include "atlas/TaskScheduler.h"

namespace atlas {

using namespace internal;

namespace {

// One group's task inputs. The scheduler receives a pointer to each entry, so the entries must
// stay in place until the group's tasks have all run; options is null for parameterization, whose
// task never reads it.
struct GroupTask {
    ChartGroup* group;
    TaskScheduler* scheduler;
    ProgressReporter* progress;
    const ChartGrowthOptions* options;
};

// Once cancellation is seen, the group is skipped without incrementing progress, so after a cancel
// the count stays below the total.
void computeGroupCharts(void* userData)
{
    GroupTask* task = static_cast<GroupTask*>(userData);
    if (task->progress->isCancelled())
        return;
    task->group->computeCharts(task->scheduler, *task->options);
    task->progress->increment();
}

// Same cancel-and-count pattern as computeGroupCharts, but it runs parameterizeChartGroup on the
// group.
void parameterizeGroup(void* userData)
{
    GroupTask* task = static_cast<GroupTask*>(userData);
    if (task->progress->isCancelled())
        return;
    parameterizeChartGroup(*task->group, task->scheduler);
    task->progress->increment();
}

// Queues `run` for every group of the rank order, largest first, and waits.
void runGroupTasks(Context* context, ProgressReporter* progress, const ChartGrowthOptions* options,
                   void (*run)(void*))
{
    // ParameterizeCharts reuses the rank order that ComputeCharts last built, so both steps queue
    // the same groups in the same order.
    const Array<uint32_t>& order = context->chartGroupRankOrder;
    Array<GroupTask> tasks;
    // The array is sized once before any address is taken; growing it while queueing could move
    // entries that queued tasks already point to.
    tasks.resize(order.size());
    TaskScheduler* scheduler = context->taskScheduler;
    uint32_t taskGroup = scheduler->acquireGroup(order.size());
    for (uint32_t i = 0; i < order.size(); i++) {
        tasks[i] = {context->chartGroups[order[i]], scheduler, progress, options};
        scheduler->queueTask(taskGroup, {run, &tasks[i]});
    }
    // Must return before tasks goes out of scope, since the workers read &tasks[i].
    scheduler->waitForGroup(taskGroup);
}

}  // namespace

void ComputeCharts(Atlas* atlas, ChartGrowthOptions options)
{
    if (!atlas) {
        printMessage("ComputeCharts: atlas is null.\n");
        return;
    }
    Context* context = contextOf(atlas);
    // Waits for pending add-mesh work, so the counter and chartGroups read below are final.
    AddMeshJoin(atlas);
    if (context->addMeshCounter == 0) {
        printMessage("ComputeCharts: No meshes. Call AddMesh first.\n");
        return;
    }
    printVerbose("Computing charts\n");
    // Both flags are cleared before any work, so a cancelled run leaves them false and
    // ParameterizeCharts refuses to run.
    context->chartsComputed = false;
    context->chartsParameterized = false;
    Array<uint32_t> groups;
    Array<float> sizes;
    // Vertex-map groups get no task; groups keeps indices into chartGroups, and sizes holds each
    // group's index count as the sort key.
    for (uint32_t i = 0; i < context->chartGroups.size(); i++) {
        const ChartGroup* group = context->chartGroups[i];
        if (group->isVertexMap())
            continue;
        groups.push_back(i);
        sizes.push_back(static_cast<float>(group->mesh()->indexCount()));
    }
    // Largest first so the longest tasks start early; among equal sizes the later group first.
    RadixSort sorter;
    // Ranks come back in ascending size, so reading them backwards gives largest first. For sizes
    // {30, 90, 30} of groups {0, 1, 2}, the ranks are {0, 2, 1} and the rank order becomes 1, 2,
    // 0.
    const uint32_t* ranks = sorter.sort(sizes.data(), sizes.size());
    context->chartGroupRankOrder.clear();
    // Counts down from size to 1 and indexes with i - 1, which avoids an unsigned wrap below zero.
    for (uint32_t i = groups.size(); i > 0; i--)
        context->chartGroupRankOrder.push_back(groups[ranks[i - 1]]);
    bool cancelled;
    {
        ProgressReporter progress(ProgressCategory::ComputeCharts, groups.size(), context->progressFunc,
                                  context->progressUserData);
        runGroupTasks(context, &progress, &options, computeGroupCharts);
        // Read inside the block, while the reporter still exists; it is destroyed at the closing
        // brace.
        cancelled = progress.isCancelled();
    }
    if (cancelled) {
        printVerbose("   Cancelled by user\n");
        return;
    }
    context->chartsComputed = true;
    // chartNumber runs across all non-vertex-map groups in chartGroups order, not rank order; c is
    // the chart's index within its group.
    uint32_t chartNumber = 0, holeCharts = 0, closedHoles = 0, tJunctionCharts = 0, fixedTJunctions = 0;
    for (uint32_t i = 0; i < context->chartGroups.size(); i++) {
        const ChartGroup* group = context->chartGroups[i];
        if (group->isVertexMap())
            continue;
        // chartGroupSourceMeshes is indexed in parallel with chartGroups.
        const uint32_t mesh = context->chartGroupSourceMeshes[i];
        for (uint32_t c = 0; c < group->chartCount(); c++, chartNumber++) {
            const Chart* chart = group->chart(c);
            const uint32_t warnings = chart->warningFlags();
            if (warnings & ChartWarning::HolesNotClosed)
                printMessage("   Chart %u (mesh %u, group %u, id %u): failed to close holes\n", chartNumber, mesh,
                             group->groupId(), c);
            if (warnings & ChartWarning::FixTJunctionsDuplicatedEdge)
                printMessage("   Chart %u (mesh %u, group %u, id %u): fixing t-junctions created non-manifold "
                             "geometry\n",
                             chartNumber, mesh, group->groupId(), c);
            if (warnings & ChartWarning::FixTJunctionsFailed)
                printMessage("   Chart %u (mesh %u, group %u, id %u): fixing t-junctions failed\n", chartNumber, mesh,
                             group->groupId(), c);
            if (!chart->isDisk())
                printMessage("   Chart %u (mesh %u, group %u, id %u): doesn't have disk topology\n", chartNumber,
                             mesh, group->groupId(), c);
            // holeCharts counts charts with at least one closed hole, and closedHoles sums the
            // holes themselves.
            if (chart->closedHoleCount() > 0) {
                holeCharts++;
                closedHoles += chart->closedHoleCount();
            }
            if (chart->fixedTJunctionCount() > 0) {
                tJunctionCharts++;
                fixedTJunctions += chart->fixedTJunctionCount();
            }
        }
    }
    if (closedHoles > 0)
        printVerbose("   Closed %u holes in %u charts\n", closedHoles, holeCharts);
    if (fixedTJunctions > 0)
        printVerbose("   Fixed %u t-junctions in %u charts\n", fixedTJunctions, tJunctionCharts);
    printVerbose("   %u charts\n", chartNumber);
}

void ParameterizeCharts(Atlas* atlas)
{
    if (!atlas) {
        printMessage("ParameterizeCharts: atlas is null.\n");
        return;
    }
    Context* context = contextOf(atlas);
    // Also false after a cancelled or not-yet-run ComputeCharts, because that step clears the flag
    // before it starts.
    if (!context->chartsComputed) {
        printMessage("ParameterizeCharts: ComputeCharts must be called first.\n");
        return;
    }
    // Packing results and output meshes are freed before parameterization, which can change the
    // charts.
    releaseOutputs(context);
    printVerbose("Parameterizing charts\n");
    context->chartsParameterized = false;
    bool cancelled;
    {
        ProgressReporter progress(ProgressCategory::ParameterizeCharts, context->chartGroupRankOrder.size(),
                                  context->progressFunc, context->progressUserData);
        // No options are passed; parameterizeGroup does not use them.
        runGroupTasks(context, &progress, nullptr, parameterizeGroup);
        cancelled = progress.isCancelled();
    }
    if (cancelled) {
        printVerbose("   Cancelled by user\n");
        return;
    }
    context->chartsParameterized = true;
    // Each chart is counted once: planar first, then ortho, otherwise other.
    uint32_t planar = 0, ortho = 0, other = 0, added = 0, deleted = 0, total = 0;
    for (const ChartGroup* group : context->chartGroups) {
        if (group->isVertexMap())
            continue;
        added += group->addedChartCount();
        deleted += group->deletedChartCount();
        for (uint32_t c = 0; c < group->chartCount(); c++, total++) {
            const Chart* chart = group->chart(c);
            if (chart->isPlanar())
                planar++;
            else if (chart->parameterization().isOrtho)
                ortho++;
            else
                other++;
        }
    }
    printVerbose("   %u planar charts, %u ortho charts, %u other\n", planar, ortho, other);
    // The new total is printed only when parameterization added or deleted charts.
    if (added > 0 || deleted > 0) {
        printVerbose("   %u charts deleted due to invalid parameterizations, %u new charts added\n", deleted, added);
        printVerbose("   %u charts\n", total);
    }
    // Charts are numbered over the current lists, so after additions or deletions these numbers
    // can differ from the ones ComputeCharts printed.
    uint32_t chartNumber = 0, invalid = 0;
    for (uint32_t i = 0; i < context->chartGroups.size(); i++) {
        const ChartGroup* group = context->chartGroups[i];
        if (group->isVertexMap())
            continue;
        const uint32_t mesh = context->chartGroupSourceMeshes[i];
        for (uint32_t c = 0; c < group->chartCount(); c++, chartNumber++) {
            const Chart* chart = group->chart(c);
            const ChartParameterization& quality = chart->parameterization();
            if (!chart->isInvalid())
                continue;
            invalid++;
            // The two checks are independent, so one invalid chart can print both messages.
            if (quality.boundaryIntersection)
                printMessage("   Chart %u (mesh %u, group %u, id %u) (%s): invalid parameterization, "
                             "self-intersecting boundary.\n",
                             chartNumber, mesh, group->groupId(), c, chart->kindName());
            if (quality.flippedFaceCount > 0)
                printMessage("   Chart %u  (mesh %u, group %u, id %u) (%s): invalid parameterization, %u / %u "
                             "flipped triangles.\n",
                             chartNumber, mesh, group->groupId(), c, chart->kindName(), quality.flippedFaceCount,
                             quality.measuredFaceCount);
        }
    }
    if (invalid > 0)
        printMessage("   %u charts with invalid parameterizations\n", invalid);
}

}  // namespace atlas
