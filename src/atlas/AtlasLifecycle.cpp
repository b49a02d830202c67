// Creating and destroying an atlas.
#include "atlas/AddMeshJob.h"
#include "atlas/ChartGroup.h"
#include "atlas/Context.h"
#include "atlas/Progress.h"
#include "atlas/TaskScheduler.h"

namespace atlas {

using namespace internal;

// The Context is handed out as the Atlas itself, and contextOf turns it back. Worker threads match
// the hardware thread count.
Atlas* CreateAtlas()
{
    Context* context = create<Context>();
    context->taskScheduler = create<TaskScheduler>(hardwareThreadCount());
    return context;
}

void DestroyAtlas(Atlas* atlas)
{
    if (!atlas)
        return;
    Context* context = contextOf(atlas);
    releaseOutputs(context);
    // A non-null addMeshProgress means queued mesh preparation that has not been joined. It is
    // cancelled and waited for before the scheduler and chart groups it may use are destroyed.
    if (context->addMeshProgress) {
        // Pending preparation: tasks that have not started a step skip it.
        context->addMeshProgress->cancel();
        finishAddMeshJob(context);
    }
    destroy(context->taskScheduler);
    for (ChartGroup* group : context->chartGroups)
        destroy(group);
    destroy(context);
}

namespace internal {

// Every pointer is nulled and every count zeroed, so calling this again, or on an atlas with no
// outputs, releases nothing twice.
void releaseOutputs(Context* context)
{
    for (uint32_t m = 0; m < context->meshCount && context->meshes; m++) {
        AtlasOutputMesh& mesh = context->meshes[m];
        for (uint32_t c = 0; c < mesh.chartCount && mesh.charts; c++)
            release(mesh.charts[c].faces);
        release(mesh.charts);
        release(mesh.indices);
        release(mesh.vertices);
    }
    release(context->meshes);
    context->meshes = nullptr;
    context->meshCount = 0;
    release(context->utilization);
    context->utilization = nullptr;
    release(context->image);
    context->image = nullptr;
    context->width = 0;
    context->height = 0;
    context->atlasCount = 0;
    context->texelsPerUnit = 0.0f;
}

}  // namespace internal
}  // namespace atlas
