// AddMesh: validating and copying an input mesh, and the task that prepares it (topology
// and chart groups); AddMeshJoin.
#include <cmath>
#include <cstring>

#include "atlas/AddMeshJob.h"
#include "atlas/AtlasMesh.h"
#include "atlas/ChartGroup.h"
#include "atlas/Progress.h"
#include "atlas/TaskScheduler.h"

namespace atlas {

using namespace internal;

namespace {

// The float machine epsilon, used below as an absolute area threshold that does not scale with the
// mesh.
constexpr float kFltEpsilon = 1.192092896e-07f;

// Reads through memcpy, so the index buffer need not be aligned. The offset is added to the raw
// index, and for UInt16 the sum wraps at 65536: raw 65535 with offset 2 gives 1.
uint32_t readIndex(const AtlasMeshInput& input, uint32_t i)
{
    if (input.indexFormat == IndexFormat::UInt16) {
        uint16_t raw;
        std::memcpy(&raw, static_cast<const uint8_t*>(input.indices) + sizeof(uint16_t) * i, sizeof(raw));
        return (static_cast<uint32_t>(raw) + static_cast<uint32_t>(input.indexOffset)) & 0xFFFFu;
    }
    uint32_t raw;
    std::memcpy(&raw, static_cast<const uint8_t*>(input.indices) + sizeof(uint32_t) * i, sizeof(raw));
    return raw + static_cast<uint32_t>(input.indexOffset);
}

// The stride is in bytes, and the multiplication is done in size_t so large offsets do not
// overflow 32 bits; memcpy also allows unaligned strides.
template <typename T>
T readElement(const void* base, uint32_t stride, uint32_t i)
{
    T value;
    std::memcpy(&value, static_cast<const uint8_t*>(base) + static_cast<size_t>(stride) * i, sizeof(T));
    return value;
}

struct Float3 {
    float v[3];
};
struct Float2 {
    float v[2];
};

// A per-axis box test, not a Euclidean distance, and the bounds are inclusive.
bool colocalPositions(const Vector3& a, const Vector3& b, float epsilon)
{
    return std::fabs(a.x - b.x) <= epsilon && std::fabs(a.y - b.y) <= epsilon && std::fabs(a.z - b.z) <= epsilon;
}

// Whether the face stays out of the atlas, with the verbose reason printed.
bool isFaceIgnored(const AtlasMeshInput& input, const AtlasMesh& mesh, uint32_t face, const uint32_t tri[3])
{
    // The checks run in order (repeated index, zero-length edge, non-finite value, tiny area,
    // colocal corners, caller's list), and the first one that fails decides the result. A NaN edge
    // length fails `<= 0`, so such faces are caught by the finiteness loop below.
    for (uint32_t j = 0; j < 3; j++) {
        const uint32_t a = tri[j], b = tri[(j + 1) % 3];
        if (a == b) {
            printVerbose("   Degenerate edge: index %d, index %d\n", a, b);
            return true;
        }
        const Vector3& pa = mesh.position(a);
        const Vector3& pb = mesh.position(b);
        if (length(pb - pa) <= 0.0f) {
            printVerbose("   Zero length edge: index %d position (%g %g %g), index %d position (%g %g %g)\n", a,
                         pa.x, pa.y, pa.z, b, pb.x, pb.y, pb.z);
            return true;
        }
    }
    // Infinite coordinates are as unusable as NaN ones: they would poison every measure.
    for (uint32_t j = 0; j < 3; j++) {
        const uint32_t v = tri[j];
        if (!isFinite(mesh.position(v))) {
            printVerbose("   NAN position in face: %d\n", face);
            return true;
        }
        // Normals and texture coordinates are tested only when the input supplies them.
        if (input.normals && !isFinite(mesh.normal(v))) {
            printVerbose("   NAN normal in face: %d\n", face);
            return true;
        }
        if (input.uvs && !isFinite(mesh.texcoord(v))) {
            printVerbose("   NAN texture coordinate in face: %d\n", face);
            return true;
        }
    }
    const Vector3& p0 = mesh.position(tri[0]);
    const Vector3& p1 = mesh.position(tri[1]);
    const Vector3& p2 = mesh.position(tri[2]);
    const float area = length(cross(p1 - p0, p2 - p0)) * 0.5f;
    // The threshold is absolute, so very small triangles of a finely scaled model are dropped as
    // well.
    if (area <= kFltEpsilon) {
        printVerbose("   Zero area face: %d, indices (%d %d %d), area is %f\n", face, tri[0], tri[1], tri[2], area);
        return true;
    }
    const float epsilon = input.colocalEpsilon;
    // Catches faces whose corners are distinct indices with nonzero edges but still lie within
    // colocalEpsilon on every axis.
    if (colocalPositions(p0, p1, epsilon) || colocalPositions(p0, p2, epsilon) || colocalPositions(p1, p2, epsilon)) {
        printVerbose("   Degenerate face: %d, area is %f\n", face, area);
        return true;
    }
    // The caller's per-face flags are consulted only after every geometric test has passed.
    return input.ignoredFaces && input.ignoredFaces[face];
}

// Created by AddMesh. runAddMeshTask destroys both the mesh and this task.
struct AddMeshTask {
    Context* context;
    AtlasMesh* mesh;
};

// One per slot. `faces` points into makeChartGroups' slotFaces and is valid until waitForGroup
// returns. `result` is written by the worker thread.
struct ChartGroupTask {
    const AtlasMesh* mesh;
    uint32_t groupId;
    uint32_t faceGroup;
    const uint32_t* faces;
    uint32_t faceCount;
    ChartGroup* result;
};

void buildChartGroup(void* userData)
{
    ChartGroupTask* task = static_cast<ChartGroupTask*>(userData);
    task->result = create<ChartGroup>(task->groupId, *task->mesh, task->faceGroup, task->faces, task->faceCount);
}

// Groups faces by face group, with UINT32_MAX sent to an extra slot, using a two-pass counting
// sort. It then builds one ChartGroup per non-empty slot in parallel and appends the groups to the
// context under its mutex.
void makeChartGroups(Context* context, const AtlasMesh& mesh)
{
    const uint32_t faces = mesh.faceCount();
    const uint32_t groupCount = mesh.faceGroupCount();
    // Slot g holds face group g; slot groupCount the ignored faces.
    Array<uint32_t> slotOrder;       // slots in order of first appearance
    Array<uint32_t> slotCounts;
    slotCounts.resize(groupCount + 1);
    for (uint32_t f = 0; f < faces; f++) {
        const uint32_t group = mesh.faceGroup(f);
        const uint32_t slot = group == UINT32_MAX ? groupCount : group;
        // The post-increment sees 0 only on a slot's first face, so each slot is recorded once, in
        // order of first appearance.
        if (slotCounts[slot]++ == 0)
            slotOrder.push_back(slot);
    }
    // Face lists of every slot in one array, ascending within a slot: one pass over the
    // faces instead of one per group.
    Array<uint32_t> slotOffsets;
    // Prefix sums give slot s the range [offsets[s], offsets[s+1]). For example, counts {2,0,3}
    // give offsets {0,2,2,5}.
    slotOffsets.resize(groupCount + 2);
    for (uint32_t s = 0; s <= groupCount; s++)
        slotOffsets[s + 1] = slotOffsets[s] + slotCounts[s];
    Array<uint32_t> slotFaces;
    slotFaces.resize(faces);
    Array<uint32_t> fill;
    fill.resize(groupCount + 1);
    for (uint32_t f = 0; f < faces; f++) {
        const uint32_t group = mesh.faceGroup(f);
        const uint32_t slot = group == UINT32_MAX ? groupCount : group;
        // The faces are visited in increasing order, so each slot's list ends up ascending.
        slotFaces[slotOffsets[slot] + fill[slot]++] = f;
    }
    Array<ChartGroupTask> tasks;
    tasks.resize(slotOrder.size());
    TaskScheduler* scheduler = context->taskScheduler;
    // The `tasks` array must outlive the group, because each queued task points into it;
    // waitForGroup below guarantees that.
    uint32_t taskGroup = scheduler->acquireGroup(slotOrder.size());
    for (uint32_t i = 0; i < slotOrder.size(); i++) {
        const uint32_t slot = slotOrder[i];
        // groupId is the order of first appearance, not the face group number, and the
        // ignored-faces slot passes UINT32_MAX as its face group.
        tasks[i] = {&mesh, i, slot == groupCount ? UINT32_MAX : slot, slotFaces.data() + slotOffsets[slot],
                    slotCounts[slot], nullptr};
        scheduler->queueTask(taskGroup, {buildChartGroup, &tasks[i]});
    }
    scheduler->waitForGroup(taskGroup);
    // Tasks for several meshes can finish at the same time. The lock keeps chartGroups and
    // chartGroupSourceMeshes in step, index for index, and it is still held when finishedMeshCount
    // is incremented.
    std::lock_guard<std::mutex> lock(context->chartGroupsMutex);
    for (uint32_t i = 0; i < tasks.size(); i++) {
        context->chartGroups.push_back(tasks[i].result);
        context->chartGroupSourceMeshes.push_back(mesh.id());
    }
    context->finishedMeshCount++;
}

void runAddMeshTask(void* userData)
{
    AddMeshTask* task = static_cast<AddMeshTask*>(userData);
    Context* context = task->context;
    AtlasMesh* mesh = task->mesh;
    ProgressReporter* progress = context->addMeshProgress;
    // Cancellation is checked before each step; once cancelled, later steps and makeChartGroups
    // (with its finishedMeshCount increment) are skipped.
    if (!progress->isCancelled())
        mesh->buildColocalRings();
    if (!progress->isCancelled())
        mesh->buildFaceGroups();
    if (!progress->isCancelled())
        mesh->buildOppositeEdges();
    if (!progress->isCancelled())
        makeChartGroups(context, *mesh);
    if (!progress->isCancelled())
        progress->increment();
    // The mesh and task are freed whether or not the work was cancelled.
    destroy(mesh);
    destroy(task);
}

}  // namespace

AddMeshResult AddMesh(Atlas* atlas, const AtlasMeshInput& input)
{
    if (!atlas) {
        printMessage("AddMesh: atlas is null.\n");
        return AddMeshResult::Error;
    }
    Context* context = contextOf(atlas);
    // The first mesh creates the reporter with a maximum of 1. Later ones raise the maximum to the
    // count including themselves; for example, the third mesh (counter 2) sets it to 3. This
    // happens before validation below.
    if (!context->addMeshProgress) {
        context->addMeshProgress =
            create<ProgressReporter>(ProgressCategory::AddMesh, 1, context->progressFunc, context->progressUserData);
    } else {
        const uint32_t wanted = context->addMeshCounter + 1;
        context->addMeshProgress->setMaxValue(wanted > 1 ? wanted : 1);
    }
    const bool hasIndices = input.indexCount != 0;
    // Without indices, the vertices are taken three at a time, so 9 vertices give 3 faces.
    const uint32_t indexCount = hasIndices ? input.indexCount : input.vertexCount;
    const uint32_t faceCount = indexCount / 3;
    printVerbose("Adding mesh %d: %u vertices, %u triangles\n", context->addMeshCounter, input.vertexCount, faceCount);
    // For example, 10 indices are rejected; nothing has been allocated yet and the counter is not
    // advanced.
    if (indexCount % 3 != 0)
        return AddMeshResult::InvalidIndexCount;
    // Arrays the counts promise must be there; reading through a null address would crash.
    if ((hasIndices && !input.indices) || (input.vertexCount > 0 && !input.positions)) {
        // The message names indices when positions are present, and positions otherwise.
        printMessage("AddMesh: %s is null.\n", input.positions ? "indices" : "positions");
        return AddMeshResult::Error;
    }
    if (hasIndices) {
        // Every index is checked before the mesh is created, so a rejected input leaves nothing
        // behind.
        for (uint32_t i = 0; i < indexCount; i++) {
            if (readIndex(input, i) >= input.vertexCount)
                return AddMeshResult::IndexOutOfRange;
        }
    }
    // Face groups and ignored faces are always flagged; normals only when given. Texture
    // coordinates need no flag.
    uint32_t flags = MeshFlags::HasFaceGroups | MeshFlags::HasIgnoredFaces;
    if (input.normals)
        flags |= MeshFlags::HasNormals;
    const uint32_t meshIndex = context->addMeshCounter;
    AtlasMesh* mesh = create<AtlasMesh>(input.colocalEpsilon, input.vertexCount, faceCount, flags, meshIndex);
    // A missing normal or texture coordinate is left default-constructed.
    for (uint32_t i = 0; i < input.vertexCount; i++) {
        const Float3 p = readElement<Float3>(input.positions, input.positionStride, i);
        Vector3 normal;
        if (input.normals) {
            const Float3 n = readElement<Float3>(input.normals, input.normalStride, i);
            normal = Vector3(n.v[0], n.v[1], n.v[2]);
        }
        Vector2 uv;
        if (input.uvs) {
            const Float2 t = readElement<Float2>(input.uvs, input.uvStride, i);
            uv = Vector2(t.v[0], t.v[1]);
        }
        mesh->addVertex(Vector3(p.v[0], p.v[1], p.v[2]), normal, uv);
    }
    for (uint32_t f = 0; f < faceCount; f++) {
        uint32_t tri[3];
        for (uint32_t j = 0; j < 3; j++)
            tri[j] = hasIndices ? readIndex(input, f * 3 + j) : f * 3 + j;
        const bool ignored = isFaceIgnored(input, *mesh, f, tri);
        // Ignored faces are still added, only marked, so face numbers stay equal to input face
        // numbers.
        mesh->addFace(tri[0], tri[1], tri[2], ignored, true);
    }
    TaskScheduler* scheduler = context->taskScheduler;
    // One task group is shared by every AddMesh call, and finishAddMeshJob waits on it.
    if (context->addMeshTaskGroup == UINT32_MAX)
        context->addMeshTaskGroup = scheduler->acquireGroup();
    AddMeshTask* task = create<AddMeshTask>(AddMeshTask{context, mesh});
    // Advanced only on success; the value before the increment is this mesh's id and its progress
    // position.
    context->addMeshCounter++;
    scheduler->queueTask(context->addMeshTaskGroup, {runAddMeshTask, task});
    return AddMeshResult::Success;
}

void AddMeshJoin(Atlas* atlas)
{
    if (!atlas) {
        printMessage("AddMeshJoin: atlas is null.\n");
        return;
    }
    Context* context = contextOf(atlas);
    // Does nothing when no mesh has been added since the last join, because the reporter is then
    // null.
    if (context->addMeshProgress)
        finishAddMeshJob(context);
}

namespace internal {

// Waits for every queued add-mesh task, frees the reporter, and then orders the chart groups by
// source mesh.
void finishAddMeshJob(Context* context)
{
    context->taskScheduler->waitForGroup(context->addMeshTaskGroup);
    destroy(context->addMeshProgress);
    context->addMeshProgress = nullptr;
    // Stable counting sort by mesh index: the groups of each mesh keep their relative order,
    // whichever thread finished first.
    const uint32_t groups = context->chartGroups.size();
    // `meshes` ends as the largest source mesh index plus 1.
    uint32_t meshes = 0;
    for (uint32_t i = 0; i < groups; i++) {
        if (context->chartGroupSourceMeshes[i] + 1 > meshes)
            meshes = context->chartGroupSourceMeshes[i] + 1;
    }
    Array<uint32_t> offsets;
    offsets.resize(meshes + 1);
    for (uint32_t i = 0; i < groups; i++)
        offsets[context->chartGroupSourceMeshes[i] + 1]++;
    for (uint32_t m = 0; m < meshes; m++)
        offsets[m + 1] += offsets[m];
    Array<ChartGroup*> sorted;
    sorted.resize(groups);
    Array<uint32_t> sortedMeshes;
    sortedMeshes.resize(groups);
    for (uint32_t i = 0; i < groups; i++) {
        const uint32_t m = context->chartGroupSourceMeshes[i];
        // Post-incrementing the offset places each mesh's groups in their original relative order.
        const uint32_t slot = offsets[m]++;
        sorted[slot] = context->chartGroups[i];
        sortedMeshes[slot] = m;
    }
    // The casts are moves, so the sorted arrays replace the old ones without copying.
    context->chartGroups = static_cast<Array<ChartGroup*>&&>(sorted);
    context->chartGroupSourceMeshes = static_cast<Array<uint32_t>&&>(sortedMeshes);
}

}  // namespace internal
}  // namespace atlas
