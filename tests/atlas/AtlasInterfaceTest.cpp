// Entry points: state checks and their messages, AddMesh validation and face rejection,
// chart groups in mesh order, destroy while preparing, memory hooks and progress.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <set>
#include <vector>

#include "AtlasTestSupport.h"
#include "atlas/Atlas.h"
#include "atlas/ChartGroup.h"
#include "atlas/Context.h"
#include "atlas/Progress.h"
#include "atlas/TaskScheduler.h"

using namespace atlas;
using atlas_test::AtlasTest;
using atlas_test::MeshData;

namespace {

class AtlasInterfaceTest : public AtlasTest {
protected:
    // Restores the machine's own thread count (-1) after each test that forced one.
    void TearDown() override
    {
        internal::overrideHardwareThreads(-1);
        AtlasTest::TearDown();
    }
};

// Stride 12 is three packed floats per position; indexOffset, ignoredFaces and colocalEpsilon are
// left as AtlasMeshInput sets them.
AtlasMeshInput inputOf(const MeshData& mesh)
{
    AtlasMeshInput input;
    input.vertexCount = mesh.vertexCount();
    input.positions = mesh.positions.data();
    input.positionStride = 12;
    input.indexCount = static_cast<uint32_t>(mesh.indices.size());
    input.indices = mesh.indices.data();
    input.indexFormat = IndexFormat::UInt32;
    return input;
}

// Every entry point prints its name and returns at once on a null atlas; DestroyAtlas(nullptr)
// prints nothing, since only four lines are expected.
TEST_F(AtlasInterfaceTest, NullAtlasIsReportedByEveryEntryPoint)
{
    EXPECT_EQ(AddMesh(nullptr, inputOf(atlas_test::makeTriangle())), AddMeshResult::Error);
    AddMeshJoin(nullptr);
    ComputeCharts(nullptr);
    ParameterizeCharts(nullptr);
    DestroyAtlas(nullptr);
    const std::vector<std::string> expected = {"AddMesh: atlas is null.\n", "AddMeshJoin: atlas is null.\n",
                                               "ComputeCharts: atlas is null.\n",
                                               "ParameterizeCharts: atlas is null.\n"};
    EXPECT_EQ(atlas_test::printedLines(), expected);
}

// A fresh atlas gets ParameterizeCharts before ComputeCharts, then ComputeCharts with no mesh
// added; each prints one line, and the atlas keeps zero width, no meshes and chartsComputed false.
TEST_F(AtlasInterfaceTest, StepsOutOfOrderPrintAndChangeNothing)
{
    Atlas* atlas = CreateAtlas();
    ParameterizeCharts(atlas);
    ComputeCharts(atlas);
    EXPECT_EQ(atlas_test::printedLines(),
              (std::vector<std::string>{"ParameterizeCharts: ComputeCharts must be called first.\n",
                                        "ComputeCharts: No meshes. Call AddMesh first.\n"}));
    EXPECT_EQ(atlas->width, 0u);
    EXPECT_EQ(atlas->meshCount, 0u);
    EXPECT_FALSE(internal::contextOf(atlas)->chartsComputed);
    DestroyAtlas(atlas);
}

TEST_F(AtlasInterfaceTest, AddMeshRejectsBadCountsAndIndices)
{
    // Four vertices of a unit square; every case reads from these positions.
    const std::vector<float> positions = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
    const std::vector<uint32_t> seven = {0, 1, 2, 0, 2, 3, 0};
    const std::vector<uint32_t> atCount = {0, 1, 4};
    const std::vector<uint32_t> belowZero = {0, 1, 2};
    const std::vector<uint16_t> wrapping = {65535, 0, 1};  // + 2 wraps to 1, 2, 3
    const std::vector<uint16_t> tooLarge16 = {0, 1, 4};
    struct Case {
        const char* name;
        uint32_t vertexCount;
        uint32_t indexCount;
        const void* indices;
        IndexFormat format;
        int32_t offset;
        AddMeshResult expected;
    };
    // Worked cases: 7 and the unindexed count of 4 are not multiples of 3; index 4 with 4 vertices
    // is one past the last; 0 + (-1) wraps to the largest 32-bit value; 65535 + 2 wraps to 1 in 16
    // bits, so all three indices land in range; 0, 1, 2 with offset 1 give 1, 2, 3; three
    // unindexed vertices make one face.
    const Case cases[] = {
        {"7 indices", 4, 7, seven.data(), IndexFormat::UInt32, 0, AddMeshResult::InvalidIndexCount},
        {"unindexed, 4 vertices", 4, 0, nullptr, IndexFormat::UInt32, 0, AddMeshResult::InvalidIndexCount},
        {"index equal to the vertex count", 4, 3, atCount.data(), IndexFormat::UInt32, 0,
         AddMeshResult::IndexOutOfRange},
        {"negative offset wraps high", 4, 3, belowZero.data(), IndexFormat::UInt32, -1,
         AddMeshResult::IndexOutOfRange},
        {"16-bit index past the count", 4, 3, tooLarge16.data(), IndexFormat::UInt16, 0,
         AddMeshResult::IndexOutOfRange},
        {"16-bit index plus offset wraps", 4, 3, wrapping.data(), IndexFormat::UInt16, 2, AddMeshResult::Success},
        {"32-bit indices with offset", 4, 3, belowZero.data(), IndexFormat::UInt32, 1, AddMeshResult::Success},
        {"unindexed, 3 vertices", 3, 0, nullptr, IndexFormat::UInt32, 0, AddMeshResult::Success},
    };
    for (const Case& c : cases) {
        Atlas* atlas = CreateAtlas();
        AtlasMeshInput input;
        input.vertexCount = c.vertexCount;
        input.positions = positions.data();
        input.positionStride = 12;
        input.indexCount = c.indexCount;
        input.indices = c.indices;
        input.indexFormat = c.format;
        input.indexOffset = c.offset;
        EXPECT_EQ(AddMesh(atlas, input), c.expected) << c.name;
        // The join runs even after a rejection; the added-mesh counter then stays 0, and a
        // rejection prints nothing, unlike the null-array errors below.
        AddMeshJoin(atlas);
        const internal::Context* context = internal::contextOf(atlas);
        // A rejected mesh leaves nothing behind, and rejections print nothing.
        EXPECT_EQ(context->addMeshCounter, c.expected == AddMeshResult::Success ? 1u : 0u) << c.name;
        EXPECT_TRUE(atlas_test::printedLines().empty()) << c.name;
        DestroyAtlas(atlas);
    }
}

// Missing arrays return Error and, unlike count and range rejections, each prints a message.
TEST_F(AtlasInterfaceTest, AddMeshRejectsMissingArrays)
{
    Atlas* atlas = CreateAtlas();
    AtlasMeshInput input = inputOf(atlas_test::makeTriangle());
    input.indices = nullptr;
    EXPECT_EQ(AddMesh(atlas, input), AddMeshResult::Error);
    input = inputOf(atlas_test::makeTriangle());
    input.positions = nullptr;
    EXPECT_EQ(AddMesh(atlas, input), AddMeshResult::Error);
    EXPECT_EQ(atlas_test::printedLines(),
              (std::vector<std::string>{"AddMesh: indices is null.\n", "AddMesh: positions is null.\n"}));
    DestroyAtlas(atlas);
}

// Source faces that went to the group of ignored faces.
std::set<uint32_t> ignoredFacesOf(Atlas* atlas)
{
    // Walks only the vertex-map groups and maps each of their faces back to its source face index.
    std::set<uint32_t> faces;
    for (const internal::ChartGroup* group : internal::contextOf(atlas)->chartGroups) {
        if (!group->isVertexMap())
            continue;
        for (uint32_t f = 0; f < group->mesh()->faceCount(); f++)
            faces.insert(group->faceToSourceFace(f));
    }
    return faces;
}

TEST_F(AtlasInterfaceTest, BadFacesStayInTheMeshButOutOfTheCharts)
{
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        std::vector<float> positions;  // vertices 3.. of the bad face; 0..2 make a good face
        std::vector<uint32_t> badFace;
        bool flagged;
        const char* message;
    };
    // Each case appends vertices 3 to 5 and a face 1 built from them after the good face 0; face 1
    // must be the only face in the ignored group, either for its own printed reason or, in the
    // flagged case, through ignoredFaces.
    const Case cases[] = {
        {"repeated index", {5, 0, 0, 6, 0, 0, 5, 1, 0}, {3, 3, 4}, false, "   Degenerate edge: index 3, index 3\n"},
        {"zero length edge", {5, 0, 0, 5, 0, 0, 5, 1, 0}, {3, 4, 5}, false, "   Zero length edge: index 3"},
        {"NaN position", {5, 0, 0, NAN, 0, 0, 5, 1, 0}, {3, 4, 5}, false, "   NAN position in face: 1\n"},
        {"infinite position", {5, 0, 0, inf, 0, 0, 5, 1, 0}, {3, 4, 5}, false, "   NAN position in face: 1\n"},
        {"collinear", {5, 0, 0, 6, 0, 0, 7, 0, 0}, {3, 4, 5}, false, "   Zero area face: 1, indices (3 4 5)"},
        {"colocal corners", {5, 0, 0, 5.001f, 0, 0, 5, 10, 0}, {3, 4, 5}, false, "   Degenerate face: 1"},
        {"flagged", {5, 0, 0, 6, 0, 0, 5, 1, 0}, {3, 4, 5}, true, nullptr},
    };
    // Verbose printing is on so the per-face reasons appear, and each case clears the record so
    // printedContains sees only its own lines.
    atlas_test::installPrintHook(true);
    for (const Case& c : cases) {
        atlas_test::clearPrinted();
        MeshData mesh = atlas_test::makeTriangle();
        mesh.positions.insert(mesh.positions.end(), c.positions.begin(), c.positions.end());
        mesh.addFace(c.badFace[0], c.badFace[1], c.badFace[2]);
        AtlasMeshInput input = inputOf(mesh);
        // The colocal corners 5 and 5.001 are 0.001 apart, within this 0.01, so that face
        // collapses.
        input.colocalEpsilon = 0.01f;
        // One flag per face: face 0 is never flagged, and face 1 only in the flagged case.
        const bool ignored[2] = {false, c.flagged};
        input.ignoredFaces = ignored;
        Atlas* atlas = CreateAtlas();
        EXPECT_EQ(AddMesh(atlas, input), AddMeshResult::Success) << c.name;
        AddMeshJoin(atlas);
        EXPECT_EQ(ignoredFacesOf(atlas), std::set<uint32_t>{1}) << c.name;
        if (c.message) {
            EXPECT_TRUE(printedContains(c.message)) << c.name;
        }
        DestroyAtlas(atlas);
    }
}

TEST_F(AtlasInterfaceTest, AllDegenerateMeshGivesNoCharts)
{
    MeshData mesh;
    for (int i = 0; i < 6; i++)
        mesh.addVertex(static_cast<float>(i), 0, 0);  // all on one line
    mesh.addFace(0, 1, 2);
    mesh.addFace(3, 4, 5);
    Atlas* atlas = CreateAtlas();
    // All six points lie on one line, so both faces go to the ignored group: one vertex-map group
    // with no charts, yet both steps still mark themselves done.
    ASSERT_EQ(AddMesh(atlas, inputOf(mesh)), AddMeshResult::Success);
    ComputeCharts(atlas);
    const internal::Context* context = internal::contextOf(atlas);
    ASSERT_EQ(context->chartGroups.size(), 1u);
    EXPECT_TRUE(context->chartGroups[0]->isVertexMap());
    EXPECT_EQ(context->chartGroups[0]->chartCount(), 0u);
    EXPECT_TRUE(context->chartsComputed);
    ParameterizeCharts(atlas);
    EXPECT_TRUE(context->chartsParameterized);
    DestroyAtlas(atlas);
}

TEST_F(AtlasInterfaceTest, ChartGroupsFollowMeshOrderOnAnyWorkerCount)
{
    // The same group layout must come out with 1, 3 and 9 hardware threads.
    for (int hardware : {1, 3, 9}) {
        internal::overrideHardwareThreads(hardware);
        Atlas* atlas = CreateAtlas();
        // Mesh m has m + 1 separate quads, so m + 1 face groups.
        std::vector<MeshData> meshes;
        for (uint32_t m = 0; m < 5; m++) {
            MeshData mesh;
            for (uint32_t q = 0; q <= m; q++) {
                const uint32_t base = mesh.vertexCount();
                const float x = 10.0f * q;
                mesh.addVertex(x, 0, 0);
                mesh.addVertex(x + 1, 0, 0);
                mesh.addVertex(x + 1, 1, 0);
                mesh.addVertex(x, 1, 0);
                mesh.addFace(base, base + 1, base + 2);
                mesh.addFace(base, base + 2, base + 3);
            }
            meshes.push_back(mesh);
        }
        for (const MeshData& mesh : meshes)
            ASSERT_EQ(AddMesh(atlas, inputOf(mesh)), AddMeshResult::Success);
        AddMeshJoin(atlas);
        AddMeshJoin(atlas);  // repeated joins do nothing
        const internal::Context* context = internal::contextOf(atlas);
        // 1 + 2 + 3 + 4 + 5 = 15 groups, so the second join changed nothing.
        ASSERT_EQ(context->chartGroups.size(), 15u);
        uint32_t i = 0;
        // Groups come mesh by mesh and, within a mesh, by group id; group g starts at source face
        // 2g because each quad adds two faces in order, e.g. the third quad of a mesh starts at
        // face 4.
        for (uint32_t m = 0; m < 5; m++) {
            for (uint32_t g = 0; g <= m; g++, i++) {
                EXPECT_EQ(context->chartGroupSourceMeshes[i], m);
                EXPECT_EQ(context->chartGroups[i]->sourceMeshIndex(), m);
                EXPECT_EQ(context->chartGroups[i]->groupId(), g);
                EXPECT_EQ(context->chartGroups[i]->faceToSourceFace(0), 2 * g);
            }
        }
        ComputeCharts(atlas);
        // Each separate quad is flat, so it becomes one planar disk chart.
        for (const internal::ChartGroup* group : context->chartGroups) {
            ASSERT_EQ(group->chartCount(), 1u);
            EXPECT_TRUE(group->chart(0)->isPlanar());
            EXPECT_TRUE(group->chart(0)->isDisk());
        }
        ParameterizeCharts(atlas);
        EXPECT_TRUE(context->chartsParameterized);
        DestroyAtlas(atlas);
    }
}

// Neighbouring faces of a tetrahedron are more than 60 degrees apart, so none joins another
// chart: four one-face disks and nothing to report.
TEST_F(AtlasInterfaceTest, ClosedTetrahedronBecomesOneDiskChartPerFace)
{
    MeshData tetrahedron;
    tetrahedron.addVertex(0, 0, 0);
    tetrahedron.addVertex(1, 0, 0);
    tetrahedron.addVertex(0, 1, 0);
    tetrahedron.addVertex(0, 0, 1);
    // Each face is wound so its normal points away from the tetrahedron, e.g. (0, 2, 1) gives (0,
    // 0, -1) on the z = 0 side.
    tetrahedron.addFace(0, 2, 1);
    tetrahedron.addFace(0, 1, 3);
    tetrahedron.addFace(1, 2, 3);
    tetrahedron.addFace(2, 0, 3);
    Atlas* atlas = CreateAtlas();
    ASSERT_EQ(AddMesh(atlas, inputOf(tetrahedron)), AddMeshResult::Success);
    ComputeCharts(atlas);
    const internal::ChartGroup* group = internal::contextOf(atlas)->chartGroups[0];
    ASSERT_EQ(group->chartCount(), 4u);
    for (uint32_t c = 0; c < 4; c++)
        EXPECT_TRUE(group->chart(c)->isDisk());
    EXPECT_TRUE(atlas_test::printedLines().empty());
    DestroyAtlas(atlas);
}

TEST_F(AtlasInterfaceTest, DestroyRightAfterAddMeshLeavesNoThread)
{
    const MeshData grid = atlas_test::makeGrid(8);
    // The machine's own count starts the most threads per atlas: fewer rounds of it.
    for (int hardware : {2, 0, -1}) {
        internal::overrideHardwareThreads(hardware);
        // Each round destroys the atlas straight after AddMesh, with no AddMeshJoin: 200 rounds
        // each for 2 and 0, and 50 for -1.
        const int rounds = hardware < 0 ? 50 : 200;
        for (int i = 0; i < rounds; i++) {
            Atlas* atlas = CreateAtlas();
            ASSERT_EQ(AddMesh(atlas, inputOf(grid)), AddMeshResult::Success);
            DestroyAtlas(atlas);
        }
    }
}

// Blocks handed out by countingRealloc and not yet released, plus a count of every allocation; the
// mutex guards both across concurrent hook calls.
std::mutex g_allocationMutex;
std::set<void*> g_live;
size_t g_allocations = 0;

// Realloc-shaped hook: the old block leaves the live set; size 0 frees it and returns null, and
// any other size reallocates and records the new block.
void* countingRealloc(void* ptr, size_t size)
{
    std::lock_guard<std::mutex> lock(g_allocationMutex);
    if (ptr)
        g_live.erase(ptr);
    if (size == 0) {
        std::free(ptr);
        return nullptr;
    }
    void* result = std::realloc(ptr, size);
    g_live.insert(result);
    g_allocations++;
    return result;
}

TEST_F(AtlasInterfaceTest, EveryAllocationGoesThroughTheHooks)
{
    // Every allocation from CreateAtlas to DestroyAtlas goes through the hook; afterwards the live
    // set must be empty, and more than 100 allocations must have been seen, showing the hook was
    // used.
    SetAlloc(countingRealloc, nullptr);  // releases come back as size 0
    const MeshData grid = atlas_test::makeGrid(10, [](float x, float y) { return std::sin(x) * std::cos(y); });
    Atlas* atlas = CreateAtlas();
    ASSERT_EQ(AddMesh(atlas, inputOf(grid)), AddMeshResult::Success);
    ComputeCharts(atlas);
    ParameterizeCharts(atlas);
    DestroyAtlas(atlas);
    // Takes the hook off before the checks.
    SetAlloc(nullptr, std::free);
    EXPECT_GT(g_allocations, 100u);
    EXPECT_TRUE(g_live.empty()) << g_live.size() << " blocks not released";
}

struct ProgressLog {
    std::vector<int> percents;
    int cancelAt = -1;
};

// Records each reported percent; returning false at cancelAt is what cancels the reporter.
bool logProgress(ProgressCategory category, int progress, void* userData)
{
    ProgressLog* log = static_cast<ProgressLog*>(userData);
    EXPECT_EQ(category, ProgressCategory::ComputeCharts);
    log->percents.push_back(progress);
    return progress != log->cancelAt;
}

TEST_F(AtlasInterfaceTest, ProgressReportsChangedPercentsAndCancels)
{
    ProgressLog log;
    {
        internal::ProgressReporter progress(ProgressCategory::ComputeCharts, 3, logProgress, &log);
        for (int i = 0; i < 3; i++)
            progress.increment();
        EXPECT_FALSE(progress.isCancelled());
    }
    // A 0 comes first, then 100/3 and 200/3 rounded up to 34 and 67, then 100.
    EXPECT_EQ(log.percents, (std::vector<int>{0, 34, 67, 100}));
    ProgressLog cancelling;
    // Four steps: the first increment reports 25 and goes on; the second reports 50, the callback
    // returns false, and the reporter is cancelled.
    cancelling.cancelAt = 50;
    internal::ProgressReporter progress(ProgressCategory::ComputeCharts, 4, logProgress, &cancelling);
    progress.increment();
    EXPECT_FALSE(progress.isCancelled());
    progress.increment();
    EXPECT_TRUE(progress.isCancelled());
}

}  // namespace
