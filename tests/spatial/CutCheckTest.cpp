#include "spatial/CutCheck.h"

#include "core/Model.h"
#include "platform/tiles/SpatialReference.h"
#include "spatial/CacheFixture.h"
#include "spatial/MeshCut.h"
#include "spatial/OctreeGrid.h"
#include "spatial/SpatialIndex.h"
#include "spatial/SpatialMesh.h"
#include "support/LogCapture.h"
#include "GridMesh.h"

namespace PELK {
namespace {

// Level 20 cubes are about 38.2 m wide; cube (0, 0, 0) starts at the frame origin.
constexpr int kLevel = 20;
constexpr double kMargin = 4.0 / 256;

MeshArrays triangles(std::vector<osg::Vec3d> vertices) {
    MeshArrays m;
    m.vertices = std::move(vertices);
    for (int32_t t = 0; t + 2 < int32_t(m.vertices.size()); t += 3) m.triangles.push_back({t, t + 1, t + 2});
    return m;
}

// Stores the mesh as a piece; its record id.
std::string stored(MeshArrays mesh) {
    const std::shared_ptr<SpatialMesh> piece = makeSpatialMesh(std::move(mesh), nullptr);
    EXPECT_TRUE(piece && CachManager::instance().put(piece));
    return piece ? piece->id : std::string();
}

// The pieces the insertion cut makes of the mesh for the cubes: each clipped to its cube enlarged
// by the insertion margin.
std::vector<TopLevelPiece> insertionCut(const MeshArrays& mesh, const std::vector<osg::BoundingBoxd>& cubes) {
    std::vector<TopLevelPiece> pieces;
    for (const osg::BoundingBoxd& cube : cubes) {
        MeshArrays out;
        switch (clipMeshToBox(MeshView(mesh), boundOf(mesh.vertices), cube, kMargin, out)) {
            case ClipResult::Inside: pieces.push_back({stored(mesh), cube}); break;
            case ClipResult::Clipped: pieces.push_back({stored(std::move(out)), cube}); break;
            case ClipResult::Outside: break;
        }
    }
    return pieces;
}

using CutCheckTest = CacheFixture;

TEST_F(CutCheckTest, NamesTheInputWhosePiecesDoNotHoldItsArea) {
    const osg::BoundingBoxd left = cubeOf(kLevel, 0, 0, 0), right = cubeOf(kLevel, 1, 0, 0);
    const double edge = tileSizeOfLevel(kLevel);
    // A 10 m square (100 m²) inside the left cube, and a triangle of 200 m² across x = edge.
    const MeshArrays square = triangles({{5, 5, 5}, {15, 5, 5}, {15, 15, 5}, {5, 5, 5}, {15, 15, 5}, {5, 15, 5}});
    const MeshArrays across = triangles({{edge - 10, 5, 5}, {edge + 10, 5, 5}, {edge - 10, 25, 5}});
    MeshArrays halfSquare = square;
    halfSquare.triangles.pop_back();

    const struct {
        const char* name;
        std::vector<InsertedInput> inserted;
        bool holds;
        double pieceArea;
    } cases[] = {
        {"exact cut", {{"square.obj", 100, insertionCut(square, {left, right})}}, true, 100},
        {"triangle across a cube face, split in two", {{"across.obj", 200, insertionCut(across, {left, right})}},
         true, 200},
        {"a piece missing a triangle", {{"square.obj", 100, insertionCut(halfSquare, {left, right})}}, false, 50},
        {"a piece missing", {{"across.obj", 200, insertionCut(across, {left})}}, false, 150},
        {"a piece counted twice", {{"square.obj", 100, insertionCut(square, {left, left})}}, false, 200},
        {"a piece not read", {{"square.obj", 100, {{"no-such-piece", left}}}}, false, 0},
        // An input's meshes of both trees count together.
        {"both trees",
         {{"square.obj", 50, insertionCut(halfSquare, {left})},
          {"square.obj", 50, insertionCut(triangles({{5, 5, 5}, {15, 15, 5}, {5, 15, 5}}), {left})}},
         true, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CutCheck check = checkCut(c.inserted);
        EXPECT_EQ(check.inputs, 1u);
        if (c.holds) {
            EXPECT_TRUE(check.faults.empty()) << check.faults[0].describe();
            continue;
        }
        ASSERT_EQ(check.faults.size(), 1u);
        const CutFault& f = check.faults[0];
        EXPECT_EQ(f.source, c.inserted[0].source);
        EXPECT_NEAR(f.pieceArea, c.pieceArea, 1e-6);
        EXPECT_NEAR(f.inputArea, c.inserted[0].area, 1e-9);
        const std::string text = f.describe();
        EXPECT_NE(text.find("input " + c.inserted[0].source + " has area "), std::string::npos) << text;
        EXPECT_NE(text.find("its top-level pieces hold"), std::string::npos) << text;
    }
    const CutCheck unread = checkCut({{"square.obj", 100, {{"no-such-piece", left}}}});
    ASSERT_EQ(unread.faults.size(), 1u);
    EXPECT_EQ(unread.faults[0].piecesUnread, 1u);
    EXPECT_NE(unread.faults[0].describe().find("1 of its pieces not read"), std::string::npos);
}

// Only the failing input is named, in an ERROR line; the run learns it from the result.
TEST_F(CutCheckTest, TheTreesRecordEachInputAndTheCheckNamesTheOneThatLostArea) {
    const auto frame = SpatialReference::create("ENU:30,120", "0,0,0");
    ASSERT_TRUE(frame);
    SpatialIndex opaque(frame, true), alpha(frame, false);
    AddModelParams params;
    params.minLevel = kLevel;
    params.maxLevel = kLevel + 1;
    params.maxVertexCount = 100;
    params.cutMargin = kMargin;
    const auto insert = [&](const std::string& source, std::shared_ptr<Mesh> mesh) {
        auto model = std::make_shared<Model>();
        model->root = std::make_shared<ModelNode>();
        model->root->meshes = {std::move(mesh)};
        params.source = source;
        ASSERT_TRUE(opaque.addModel(model, frame, params));
        ASSERT_TRUE(alpha.addModel(model, frame, params));
    };
    const double edge = tileSizeOfLevel(kLevel);
    // 20 x 20 squares over two cubes and across their face: the leaves split, the top level keeps
    // a piece in each cube.
    insert("terrain.obj", gridMesh(21, 5, 2 * edge - 5, 5, 25, 3));
    insert("house.obj", gridMesh(3, 10, 20, 10, 20, 8));
    ASSERT_EQ(opaque.insertions.size(), 2u);
    EXPECT_EQ(opaque.insertions[0].source, "terrain.obj");
    EXPECT_NEAR(opaque.insertions[0].area, (2 * edge - 10) * 20, 1e-3);
    EXPECT_EQ(opaque.insertions[0].pieces.size(), 2u);
    EXPECT_NEAR(opaque.insertions[1].area, 100, 1e-6);
    EXPECT_EQ(opaque.insertions[1].pieces.size(), 1u);
    // No mesh of these inputs is transparent.
    ASSERT_EQ(alpha.insertions.size(), 2u);
    EXPECT_EQ(alpha.insertions[0].area, 0);
    EXPECT_TRUE(alpha.insertions[0].pieces.empty());

    {
        vantrel_test::LogCapture log;
        EXPECT_TRUE(cutHoldsTheInputs({&opaque, &alpha}));
        EXPECT_TRUE(log.hasAll(google::GLOG_INFO, {"cut check: 2 inputs, 3 top-level pieces, "}));
        EXPECT_EQ(log.count(google::GLOG_ERROR), 0u);
    }

    // The terrain's piece in the right cube loses a triangle.
    const std::string id = opaque.insertions[0].pieces[1].id;
    const std::shared_ptr<SpatialMesh> piece = loadSpatialMesh(id);
    ASSERT_TRUE(piece);
    auto damaged = std::make_shared<SpatialMesh>(*piece);
    damaged->triangles.pop_back();
    CachManager::instance().memory.erase({id, SpatialMesh::cachType});
    ASSERT_TRUE(CachManager::instance().put(damaged));
    vantrel_test::LogCapture log;
    EXPECT_FALSE(cutHoldsTheInputs({&opaque, &alpha}));
    EXPECT_TRUE(log.hasAll(google::GLOG_ERROR, {"cut check: input terrain.obj has area ", " in the index frame, "
                                                "its top-level pieces hold "}));
    EXPECT_FALSE(log.has(google::GLOG_ERROR, "house.obj"));
    EXPECT_TRUE(log.hasAll(google::GLOG_ERROR, {"cut check failed for 1 of 2 inputs: input triangles would be "
                                                "missing, the tile set is not published"}));
}

// A triangle lying in the face between two cubes is cut into both top-level pieces whole, within
// the insertion margin. The check follows the clip's rule: it passes when the clip to the cubes
// gives the triangle to exactly one of them, and names the input otherwise.
TEST_F(CutCheckTest, ATriangleInTheFaceBetweenTwoCubesCountsOnceOrIsNamed) {
    // Input and index in one Earth-centred frame: the transform is exact, z = 0 stays 0.
    const auto frame = SpatialReference::create("EPSG:4978", "4085880,1200602,4732454");
    ASSERT_TRUE(frame);
    SpatialIndex index(frame, true);
    AddModelParams params;
    params.minLevel = kLevel;
    params.maxLevel = kLevel;
    params.cutMargin = kMargin;
    params.source = "plane.obj";
    // A 20 m grid in z = 0 across x = edge: the cubes (0, 0, -1), (0, 0, 0) and their +x neighbours.
    const double edge = tileSizeOfLevel(kLevel);
    auto model = std::make_shared<Model>();
    model->root = std::make_shared<ModelNode>();
    model->root->meshes = {gridMesh(5, edge - 10, edge + 10, 5, 25, 0)};
    ASSERT_TRUE(index.addModel(model, frame, params));
    ASSERT_EQ(index.insertions.size(), 1u);
    EXPECT_NEAR(index.insertions[0].area, 400, 1e-6);
    EXPECT_EQ(index.insertions[0].pieces.size(), 4u);

    // How often the clip to the cubes keeps a triangle of z = 0.
    const MeshArrays flat = triangles({{5, 5, 0}, {15, 5, 0}, {5, 15, 0}});
    int owners = 0;
    for (int z : {-1, 0}) {
        MeshArrays out;
        const osg::BoundingBoxd cube = cubeOf(kLevel, 0, 0, z);
        const osg::BoundingBoxd wider(-5, -5, -5, 30, 30, 5);  // not Inside, so the faces cut
        const ClipResult r = clipMeshToBox(MeshView(flat), wider, cube, 0.0, out);
        owners += r != ClipResult::Outside;
    }

    vantrel_test::LogCapture log;
    const CutCheck check = checkCut(index.insertions);
    if (owners == 1) {
        EXPECT_TRUE(check.faults.empty()) << check.faults[0].describe();
        return;
    }
    ASSERT_EQ(check.faults.size(), 1u);
    EXPECT_EQ(check.faults[0].source, "plane.obj");
    EXPECT_NEAR(check.faults[0].pieceArea, 400.0 * owners, 1e-3);
    EXPECT_FALSE(cutHoldsTheInputs({&index}));
    EXPECT_TRUE(log.hasAll(google::GLOG_ERROR, {"cut check: input plane.obj has area 400 in the index frame, "
                                                "its top-level pieces hold "}));
}

TEST_F(CutCheckTest, TreesReloadedFromTheCacheHaveNothingToCompare) {
    SpatialIndex opaque(nullptr, true), alpha(nullptr, false);
    vantrel_test::LogCapture log;
    EXPECT_TRUE(cutHoldsTheInputs({&opaque, &alpha}));
    EXPECT_TRUE(log.has(google::GLOG_INFO, "cut check: no input was inserted in this run, nothing to compare"));
}

TEST(SurfaceArea, DegenerateAndNonFiniteTrianglesCountNone) {
    const double inf = std::numeric_limits<double>::infinity();
    const MeshArrays m = triangles({{0, 0, 0}, {4, 0, 0}, {0, 3, 0},  // 6
                                    {0, 0, 0}, {1, 1, 1}, {2, 2, 2},  // degenerate
                                    {0, 0, 0}, {inf, 0, 0}, {0, 1, 0}});
    EXPECT_DOUBLE_EQ(surfaceArea(MeshView(m)), 6.0);
}

}  // namespace
}  // namespace PELK
