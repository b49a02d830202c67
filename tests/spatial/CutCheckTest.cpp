#include "spatial/CutCheck.h"

#include <cmath>
#include <functional>

#include "core/Model.h"
#include "platform/tiles/SpatialReference.h"
#include "spatial/CacheFixture.h"
#include "spatial/MeshCut.h"
#include "spatial/OctreeGrid.h"
#include "spatial/SpatialIndex.h"
#include "spatial/SpatialIndexNode.h"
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
std::string stored(CachManager& cache, MeshArrays mesh) {
    const std::shared_ptr<SpatialMesh> piece = makeSpatialMesh(std::move(mesh), nullptr);
    EXPECT_TRUE(piece && cache.put(piece));
    return piece ? piece->id : std::string();
}

// The pieces the insertion cut makes of the mesh for the cubes: each clipped to its cube enlarged
// by the insertion margin.
std::vector<TopLevelPiece> insertionCut(CachManager& cache, const MeshArrays& mesh,
                                        const std::vector<osg::BoundingBoxd>& cubes) {
    std::vector<TopLevelPiece> pieces;
    for (const osg::BoundingBoxd& cube : cubes) {
        MeshArrays out;
        switch (clipMeshToBox(MeshView(mesh), boundOf(mesh.vertices), cube, kMargin, out)) {
            case ClipResult::Inside: pieces.push_back({stored(cache, mesh), cube}); break;
            case ClipResult::Clipped: pieces.push_back({stored(cache, std::move(out)), cube}); break;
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
        {"exact cut", {{"square.obj", 100, insertionCut(cache(), square, {left, right})}}, true, 100},
        {"triangle across a cube face, split in two",
         {{"across.obj", 200, insertionCut(cache(), across, {left, right})}},
         true, 200},
        {"a piece missing a triangle", {{"square.obj", 100, insertionCut(cache(), halfSquare, {left, right})}}, false,
         50},
        {"a piece missing", {{"across.obj", 200, insertionCut(cache(), across, {left})}}, false, 150},
        {"a piece counted twice", {{"square.obj", 100, insertionCut(cache(), square, {left, left})}}, false, 200},
        {"a piece not read", {{"square.obj", 100, {{"no-such-piece", left}}}}, false, 0},
        // An input's meshes of both trees count together.
        {"both trees",
         {{"square.obj", 50, insertionCut(cache(), halfSquare, {left})},
          {"square.obj", 50, insertionCut(cache(), triangles({{5, 5, 5}, {15, 15, 5}, {5, 15, 5}}), {left})}},
         true, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CutCheck check = checkCut(cache(), c.inserted);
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
    const CutCheck unread = checkCut(cache(), {{"square.obj", 100, {{"no-such-piece", left}}}});
    ASSERT_EQ(unread.faults.size(), 1u);
    EXPECT_EQ(unread.faults[0].piecesUnread, 1u);
    EXPECT_NE(unread.faults[0].describe().find("1 of its pieces not read"), std::string::npos);
}

// Only the failing input is named, in an ERROR line; the run learns it from the result.
TEST_F(CutCheckTest, TheTreesRecordEachInputAndTheCheckNamesTheOneThatLostArea) {
    const auto frame = SpatialReference::create("ENU:30,120", "0,0,0");
    ASSERT_TRUE(frame);
    SpatialIndex opaque(cache(), frame, true), alpha(cache(), frame, false);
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
        EXPECT_TRUE(cutHoldsTheInputs(cache(), {&opaque, &alpha}));
        EXPECT_TRUE(log.hasAll(google::GLOG_INFO, {"cut check: 2 inputs, 3 top-level pieces, "}));
        EXPECT_EQ(log.count(google::GLOG_ERROR), 0u);
    }

    // The terrain's piece in the right cube loses a triangle.
    const std::string id = opaque.insertions[0].pieces[1].id;
    const std::shared_ptr<SpatialMesh> piece = loadSpatialMesh(cache(), id);
    ASSERT_TRUE(piece);
    auto damaged = std::make_shared<SpatialMesh>(*piece);
    damaged->triangles.pop_back();
    cache().memory.erase({id, SpatialMesh::cachType});
    ASSERT_TRUE(cache().put(damaged));
    vantrel_test::LogCapture log;
    EXPECT_FALSE(cutHoldsTheInputs(cache(), {&opaque, &alpha}));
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
    SpatialIndex index(cache(), frame, true);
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
    const CutCheck check = checkCut(cache(), index.insertions);
    if (owners == 1) {
        EXPECT_TRUE(check.faults.empty()) << check.faults[0].describe();
        return;
    }
    ASSERT_EQ(check.faults.size(), 1u);
    EXPECT_EQ(check.faults[0].source, "plane.obj");
    EXPECT_NEAR(check.faults[0].pieceArea, 400.0 * owners, 1e-3);
    EXPECT_FALSE(cutHoldsTheInputs(cache(), {&index}));
    EXPECT_TRUE(log.hasAll(google::GLOG_ERROR, {"cut check: input plane.obj has area 400 in the index frame, "
                                                "its top-level pieces hold "}));
}

TEST_F(CutCheckTest, TreesReloadedFromTheCacheHaveNothingToCompare) {
    SpatialIndex opaque(cache(), nullptr, true), alpha(cache(), nullptr, false);
    vantrel_test::LogCapture log;
    EXPECT_TRUE(cutHoldsTheInputs(cache(), {&opaque, &alpha}));
    EXPECT_TRUE(log.has(google::GLOG_INFO, "cut check: no input was inserted in this run, nothing to compare"));
}

// The node of the level whose cube holds the point (cubes hold their lower faces).
SpatialIndexNode* nodeAt(SpatialIndexNode& from, int level, const osg::Vec3d& p) {
    if (from.level == level) return &from;
    for (const auto& child : from.children)
        if (child && p.x() >= child->xMin() && p.x() < child->xMax() && p.y() >= child->yMin() &&
            p.y() < child->yMax() && p.z() >= child->zMin() && p.z() < child->zMax())
            return nodeAt(*child, level, p);
    return nullptr;
}

// A cut below the top level that loses or doubles area is named at the node above it; the tree as
// the insertion made it passes, and so does everything the top-level check sees.
TEST_F(CutCheckTest, EveryNodesPiecesHoldWhatItsChildrensPiecesHold) {
    const auto frame = SpatialReference::create("ENU:30,120", "0,0,0");
    ASSERT_TRUE(frame);
    AddModelParams params;
    params.minLevel = kLevel;
    params.maxLevel = kLevel + 2;
    params.maxVertexCount = 100;
    params.cutMargin = kMargin;
    const double edge = tileSizeOfLevel(kLevel);
    // A terrain over two top-level cubes, split down to maxLevel, and a 2 m square (8 triangles,
    // 4 m²) in one of the deepest cubes, whose piece there is the node's second.
    const osg::Vec3d house(11, 11, 8);
    const auto build = [&](SpatialIndex& index) {
        for (const auto& [source, mesh] :
             {std::make_pair("terrain.obj", gridMesh(41, 5, 2 * edge - 5, 5, edge - 5, 3)),
              std::make_pair("house.obj", gridMesh(3, 10, 12, 10, 12, 8))}) {
            auto model = std::make_shared<Model>();
            model->root = std::make_shared<ModelNode>();
            model->root->meshes = {mesh};
            params.source = source;
            ASSERT_TRUE(index.addModel(model, frame, params));
        }
    };
    // Each damage is done to the deepest node holding the square; its parent is named.
    const auto dropTriangle = [](SpatialIndexNode& node) {
        // The terrain's piece loses a triangle that lies within the cube.
        const std::shared_ptr<SpatialMesh> piece = loadSpatialMesh(node.cache(), node.cutMeshes[0].id);
        ASSERT_TRUE(piece);
        MeshArrays damaged{piece->vertices, {}, {}, piece->triangles, {}};
        for (auto t = damaged.triangles.begin(); t != damaged.triangles.end(); ++t) {
            const osg::Vec3d centre = (damaged.vertices[(*t)[0]] + damaged.vertices[(*t)[1]] + damaged.vertices[(*t)[2]]) / 3;
            if (node.contains(centre) && centre.x() > node.xMin() + 1 && centre.x() < node.xMax() - 1 &&
                centre.y() > node.yMin() + 1 && centre.y() < node.yMax() - 1) {
                damaged.triangles.erase(t);
                break;
            }
        }
        ASSERT_EQ(damaged.triangles.size() + 1, piece->triangles.size());
        node.cutMeshes[0].id = stored(node.cache(), std::move(damaged));
    };
    // The square's piece raised 1 m, still within its cube: the same area, elsewhere.
    const auto raiseSquare = [](SpatialIndexNode& node) {
        const std::shared_ptr<SpatialMesh> piece = loadSpatialMesh(node.cache(), node.cutMeshes.back().id);
        ASSERT_TRUE(piece);
        MeshArrays raised{piece->vertices, {}, {}, piece->triangles, {}};
        for (osg::Vec3d& v : raised.vertices) v.z() += 1;
        node.cutMeshes.back().id = stored(node.cache(), std::move(raised));
    };
    const struct {
        const char* name;
        std::function<void(SpatialIndexNode&)> damage;
        double lost;  // of the parent's area, in its children; NaN: about one grid triangle
        bool unread;
        bool moved = false;  // the children's surface lies elsewhere: 4 m² 1 m up
    } cases[] = {
        {"as inserted", nullptr, 0, false},
        {"a triangle dropped", dropTriangle, std::nan(""), false},
        {"a small piece dropped", [](SpatialIndexNode& n) { n.cutMeshes.pop_back(); }, 4, false},
        {"a piece doubled", [](SpatialIndexNode& n) { n.cutMeshes.push_back(n.cutMeshes.back()); }, -4, false},
        {"a piece not read", [](SpatialIndexNode& n) { n.cutMeshes.back().id = "no-such-piece"; }, 4, true},
        {"a small piece moved", raiseSquare, 0, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SpatialIndex index(cache(), frame, true);
        build(index);
        SpatialIndexNode* deep = nodeAt(*index.root, kLevel + 2, house);
        SpatialIndexNode* parent = nodeAt(*index.root, kLevel + 1, house);
        ASSERT_TRUE(deep && parent);
        ASSERT_EQ(deep->cutMeshes.size(), 2u);
        if (c.damage) c.damage(*deep);
        // The inputs' top-level pieces are untouched.
        EXPECT_TRUE(checkCut(cache(), index.insertions).faults.empty());

        const LevelCheck check = checkLevels({index.root.get(), nullptr}, params.minLevel, params.maxLevel);
        // Two top-level nodes and at least two of their children were split.
        EXPECT_GE(check.compared, 4u);
        EXPECT_GT(check.nodes, check.compared);
        if (!c.damage) {
            EXPECT_TRUE(check.faults.empty()) << check.faults[0].describe();
            continue;
        }
        ASSERT_EQ(check.faults.size(), c.unread ? 2u : 1u);
        const LevelFault& f = check.faults.back();
        EXPECT_EQ(f.node, parent->id);
        EXPECT_TRUE(f.compared);
        if (std::isnan(c.lost)) {
            const double triangle = (2 * edge - 10) / 40 * (edge - 10) / 40 / 2;
            EXPECT_NEAR(f.nodeArea - f.childrenArea, triangle, 1e-3);
        } else {
            EXPECT_NEAR(f.nodeArea - f.childrenArea, c.lost, 1e-6);
        }
        EXPECT_NE(f.describe().find("node " + parent->id + " holds area "), std::string::npos) << f.describe();
        EXPECT_NE(f.describe().find(" pieces in its cube, its children hold "), std::string::npos) << f.describe();
        if (c.moved) {
            EXPECT_TRUE(f.shifted);
            EXPECT_NEAR(f.shift, 4.0, 1e-6);
            EXPECT_NE(f.describe().find(", their area lies elsewhere: its area-weighted sum of positions differs by 4 m3"),
                      std::string::npos)
                << f.describe();
        }
        if (c.unread) {
            EXPECT_EQ(check.faults[0].node, deep->id);
            EXPECT_EQ(check.faults[0].piecesUnread, 1u);
            EXPECT_NE(check.faults[0].describe().find(", 1 of its pieces not read"), std::string::npos);
        }
    }
}

// The run learns the result; each failing node is in an ERROR line.
TEST_F(CutCheckTest, TheLevelCheckNamesFailingNodesInErrorLines) {
    SpatialIndex tree(cache(), nullptr, true);
    SpatialIndexNode top(&tree, 0, 0, 0, kLevel);
    top.split();
    const double edge = tileSizeOfLevel(kLevel);
    const MeshArrays square = triangles({{5, 5, 5}, {15, 5, 5}, {15, 15, 5}, {5, 5, 5}, {15, 15, 5}, {5, 15, 5}});
    top.cutMeshes.push_back({stored(cache(), square), 6});
    SpatialIndexNode& child = *top.children[0];
    ASSERT_TRUE(child.contains(osg::Vec3d(10, 10, 5)) && edge / 2 > 15);
    {
        child.cutMeshes.push_back({top.cutMeshes[0].id, 6});
        vantrel_test::LogCapture log;
        EXPECT_TRUE(levelsHoldTheCut({&top}, kLevel, kLevel + 1));
        EXPECT_TRUE(log.hasAll(google::GLOG_INFO, {"level check: 2 nodes, 1 of them compared with their children, "
                                                   "2 pieces read, "}));
        EXPECT_EQ(log.count(google::GLOG_ERROR), 0u);
    }
    child.cutMeshes.clear();
    vantrel_test::LogCapture log;
    EXPECT_FALSE(levelsHoldTheCut({&top}, kLevel, kLevel + 1));
    EXPECT_TRUE(log.hasAll(google::GLOG_ERROR, {"level check: node " + top.id + " holds area 100 of its 1 pieces in "
                                                "its cube, its children hold 0 of their 0 pieces in their cubes"}));
    EXPECT_TRUE(log.hasAll(google::GLOG_ERROR, {"level check failed for 1 of 1 nodes: input triangles would be "
                                                "missing or doubled, the tile set is not published"}));
}

// Where a surface lies is judged in its cube: area the tolerance lets go, a sliver the children's
// cut dropped, is as far from the rest of the surface 38 km from the frame's origin as at it.
TEST_F(CutCheckTest, TheSameSmallLossIsInTheSamePlaceAnywhereInTheFrame) {
    for (const int32_t x : {0, 1000}) {
        SCOPED_TRACE(x);
        SpatialIndex tree(cache(), nullptr, true);
        SpatialIndexNode top(&tree, x, 0, 0, kLevel);
        top.split();
        const double x0 = top.xMin();
        // A 10 x 10 m square and a sliver of 0.004 m2 beside it: 4e-5 of the area.
        const MeshArrays square = triangles({{x0 + 5, 5, 5}, {x0 + 15, 5, 5}, {x0 + 15, 15, 5}, {x0 + 5, 5, 5},
                                             {x0 + 15, 15, 5}, {x0 + 5, 15, 5}});
        MeshArrays withSliver = square;
        withSliver.vertices.insert(withSliver.vertices.end(), {{x0 + 16, 5, 5}, {x0 + 16.08, 5, 5}, {x0 + 16, 5.1, 5}});
        withSliver.triangles.push_back({6, 7, 8});
        top.cutMeshes.push_back({stored(cache(), withSliver), 9});
        top.children[0]->cutMeshes.push_back({stored(cache(), square), 6});
        const LevelCheck check = checkLevels({&top}, kLevel, kLevel + 1);
        EXPECT_EQ(check.compared, 1u);
        EXPECT_TRUE(check.faults.empty()) << check.faults[0].describe();
    }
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
