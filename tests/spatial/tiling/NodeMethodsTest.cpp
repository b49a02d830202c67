#include "spatial/NodeMethods.h"

#include <algorithm>
#include <functional>

#include "core/Model.h"
#include "support/LogCapture.h"
#include "spatial/OctreeGrid.h"
#include "spatial/tiling/TilingFixture.h"

namespace PELK {
namespace {

using vantrel_test::LogCapture;

GeometryOptions geometryOptions(int32_t method, int32_t minLevel, int32_t maxLevel, int32_t budget) {
    GeometryOptions o;
    o.method = method;
    o.minLevel = minLevel;
    o.maxLevel = maxLevel;
    o.maxVertexCount = budget;
    return o;
}

TEST(GeometryClass, BudgetBoundaries) {
    struct Case {
        uint64_t vertices;
        int32_t budget;
        GeometryProcessMethod expected;
    } cases[] = {
        {0, 100, GeometryProcessMethod::UnProcess},
        {1, 100, GeometryProcessMethod::KeepCuted},
        {99, 100, GeometryProcessMethod::KeepCuted},
        {100, 100, GeometryProcessMethod::ReconFromCuted},  // exactly the budget is rebuilt
        {800, 100, GeometryProcessMethod::ReconFromCuted},
        {801, 100, GeometryProcessMethod::ReconFromChildren},
        // Sums past 32 bits: 2^32 + 50 must not wrap to 50.
        {(uint64_t(1) << 32) + 50, 100, GeometryProcessMethod::ReconFromChildren},
        {(uint64_t(1) << 31) + 1, INT32_MAX, GeometryProcessMethod::ReconFromCuted},
        {5, 0, GeometryProcessMethod::ReconFromChildren},
        {5, -1, GeometryProcessMethod::ReconFromChildren},
    };
    for (const Case& c : cases)
        EXPECT_EQ(geometryClass(c.vertices, geometryOptions(1, 0, 30, c.budget)), c.expected)
            << c.vertices << " / " << c.budget;
}

// A level-14 node split twice along its first child: levels 14, 15 (eight), 16 (eight).
struct SmallTree {
    CachManager cache;
    SpatialIndex index{cache, nullptr, true};
    std::shared_ptr<SpatialIndexNode> top = std::make_shared<SpatialIndexNode>(&index, 0, 0, 0, 14);
    SmallTree() {
        top->split();
        top->children[0]->split();
    }
    SpatialIndexNode& at(int child) { return *top->children[child]; }
    SpatialIndexNode& grand(int child) { return *top->children[0]->children[child]; }
};

std::vector<std::string> ids(const SpatialNodeList& list) {
    std::vector<std::string> out;
    for (const auto& node : list) out.push_back(node->id);
    return out;
}

TEST(CollectGeometry, ClassesInPostOrderWithinLevels) {
    SmallTree tree;
    tree.top->cutMeshes = {{"a", 50}};            // level 14: below minLevel, never listed
    tree.at(0).cutMeshes = {{"b", 600}, {"c", 600}};  // 1200, far over: rebuilt from its children
    tree.at(3).cutMeshes = {{"d", 10}};
    tree.at(5).cutMeshes = {{"i", 120}};  // rebuilt from its pieces
    tree.grand(1).cutMeshes = {{"e", 20}};
    // A leaf far over the budget has no next level: rebuilt from its pieces as well.
    tree.grand(2).cutMeshes = {{"f", uint64_t(1) << 31}, {"g", (uint64_t(1) << 31) + 5}};
    tree.grand(5).cutMeshes = {{"h", 99}};

    SpatialNodeList keep;
    collectGeometry(tree.top, keep, geometryOptions(1, 15, 16, 100));
    EXPECT_EQ(ids(keep), (std::vector<std::string>{tree.grand(1).id, tree.grand(5).id, tree.at(3).id}));

    SpatialNodeList cuted, children;
    collectGeometry(tree.top, cuted, geometryOptions(2, 15, 16, 100));
    collectGeometry(tree.top, children, geometryOptions(3, 15, 16, 100));
    EXPECT_EQ(ids(cuted), (std::vector<std::string>{tree.grand(2).id, tree.at(5).id}));
    EXPECT_EQ(ids(children), (std::vector<std::string>{tree.at(0).id}));
    EXPECT_EQ(nodeGeometryClass(tree.grand(2), geometryOptions(0, 15, 16, 100)), GeometryProcessMethod::ReconFromCuted);

    // Nothing below maxLevel, and nothing at all when the top is below it. At maxLevel the
    // children are not worked, so the node has no next level.
    SpatialNodeList shallow;
    collectGeometry(tree.top, shallow, geometryOptions(1, 15, 15, 100));
    EXPECT_EQ(ids(shallow), (std::vector<std::string>{tree.at(3).id}));
    shallow.clear();
    collectGeometry(tree.top, shallow, geometryOptions(2, 15, 15, 100));
    EXPECT_EQ(ids(shallow), (std::vector<std::string>{tree.at(0).id, tree.at(5).id}));
    shallow.clear();
    collectGeometry(tree.top, shallow, geometryOptions(3, 15, 15, 100));
    EXPECT_TRUE(shallow.empty());
    collectGeometry(tree.top, shallow, geometryOptions(1, 0, 13, 100));
    EXPECT_TRUE(shallow.empty());
}

TEST(CollectTexture, MethodFollowsGeometry) {
    SmallTree tree;
    tree.at(0).geometryMethod = GeometryProcessMethod::ReconFromChildren;
    tree.at(1).geometryMethod = GeometryProcessMethod::KeepCuted;
    tree.at(2).geometryMethod = GeometryProcessMethod::ReconFromCuted;
    tree.grand(4).geometryMethod = GeometryProcessMethod::KeepCuted;
    tree.top->geometryMethod = GeometryProcessMethod::UnProcess;

    TextureOptions o;
    o.maxLevel = 16;
    o.method = int32_t(TextureProcessMethod::FromCuted);
    SpatialNodeList cuted;
    collectTexture(tree.top, cuted, o);
    EXPECT_EQ(ids(cuted), (std::vector<std::string>{tree.grand(4).id, tree.at(1).id, tree.at(2).id}));

    o.method = int32_t(TextureProcessMethod::FromChildren);
    SpatialNodeList children;
    collectTexture(tree.top, children, o);
    EXPECT_EQ(ids(children), (std::vector<std::string>{tree.at(0).id}));

    o.method = int32_t(TextureProcessMethod::FromCuted);
    o.maxLevel = 15;
    SpatialNodeList shallow;
    collectTexture(tree.top, shallow, o);
    EXPECT_EQ(ids(shallow), (std::vector<std::string>{tree.at(1).id, tree.at(2).id}));
}

class KeepCuted : public CacheFixture {
protected:
    // A level-20 node (about 38 m) at the frame origin.
    SpatialIndex index{cache(), nullptr, true};
    SpatialIndexNode node{&index, 0, 0, 0, 20};

    MeshRef store(const std::shared_ptr<SpatialMesh>& piece) {
        EXPECT_TRUE(saveSpatialMesh(cache(), piece));
        return MeshRef{piece->id, piece->vertices.size()};
    }
};

bool inside(const osg::BoundingBoxd& box, const osg::Vec3d& p) {
    return p.x() >= box.xMin() && p.x() <= box.xMax() && p.y() >= box.yMin() && p.y() <= box.yMax() &&
           p.z() >= box.zMin() && p.z() <= box.zMax();
}

TEST_F(KeepCuted, ClipsToTheExactCubeAndMergesThePieces) {
    const double t = node.tileSize;
    auto material = texturedMaterial(storedTexture(cache(), 8, 8, 3));
    auto within = gridPiece(5, 0.2 * t, 0.8 * t, 0.2 * t, 0.8 * t, 0.3 * t);
    within->material = material;
    auto across = gridPiece(9, 0.5 * t, 1.02 * t, 0.1 * t, 0.9 * t, 0.6 * t);  // runs into the margin
    auto bare = gridPiece(3, 0.1 * t, 0.4 * t, 0.1 * t, 0.4 * t, 0.9 * t, false);
    auto outside = gridPiece(3, 1.001 * t, 1.01 * t, 0.1 * t, 0.4 * t, 0.5 * t);  // only in the margin
    node.cutMeshes = {store(within), store(across), store(bare), store(outside)};

    ASSERT_TRUE(keepCuted(node, geometryOptions(1, 20, 20, 1000)));
    EXPECT_EQ(node.geometryMethod, GeometryProcessMethod::KeepCuted);
    ASSERT_EQ(node.keptMeshes.size(), 3u);
    EXPECT_EQ(node.keptMeshes[0].id, within->id);  // inside the cube: the same stored piece
    EXPECT_EQ(node.keptMeshes[2].id, bare->id);
    EXPECT_NE(node.keptMeshes[1].id, across->id);

    const auto kept = loadSpatialMesh(cache(), node.keptMeshes[1].id);
    ASSERT_TRUE(kept);
    for (const auto& v : kept->vertices) EXPECT_TRUE(inside(node, v));

    cache().memory.clear();
    const auto result = loadSpatialMesh(cache(), node.resultId);
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->material);
    const size_t expected = within->vertices.size() + kept->vertices.size() + bare->vertices.size();
    ASSERT_EQ(result->vertices.size(), expected);
    ASSERT_EQ(result->normals.size(), expected);
    ASSERT_EQ(result->uvs.size(), expected);
    EXPECT_EQ(result->triangles.size(),
              within->triangles.size() + kept->triangles.size() + bare->triangles.size());
    for (const auto& v : result->vertices) EXPECT_TRUE(inside(node, v));
    // The bare piece comes last: its vertices, zero attributes and shifted triangles.
    const size_t offset = expected - bare->vertices.size();
    for (size_t i = 0; i < bare->vertices.size(); ++i) {
        EXPECT_EQ(result->vertices[offset + i], bare->vertices[i]);
        EXPECT_EQ(result->normals[offset + i], osg::Vec3f(0, 0, 0));
        EXPECT_EQ(result->uvs[offset + i], osg::Vec2f(0, 0));
    }
    const MeshTriangle& last = result->triangles.back();
    const MeshTriangle& source = bare->triangles.back();
    for (int k = 0; k < 3; ++k) EXPECT_EQ(size_t(last[k]), size_t(source[k]) + offset);
    EXPECT_EQ(result->uvs[1], within->uvs[1]);
}

TEST_F(KeepCuted, PiecesClippedAwayGiveAnEmptyResult) {
    const double t = node.tileSize;
    node.cutMeshes = {store(gridPiece(3, -0.01 * t, -0.001 * t, 0.1 * t, 0.4 * t, 0.5 * t))};
    ASSERT_TRUE(keepCuted(node, geometryOptions(1, 20, 20, 1000)));
    EXPECT_EQ(node.geometryMethod, GeometryProcessMethod::KeepCuted);
    EXPECT_TRUE(node.keptMeshes.empty());
    cache().memory.clear();
    const auto result = loadSpatialMesh(cache(), node.resultId);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->vertices.empty());
}

TEST_F(KeepCuted, NothingLoadsLeavesTheNodeAsItWas) {
    node.cutMeshes = {{"00000000000000000000000000000000", 9}};
    node.resultId = "earlier";
    LogCapture log;
    EXPECT_FALSE(keepCuted(node, geometryOptions(1, 20, 20, 1000)));
    EXPECT_EQ(node.resultId, "earlier");
    EXPECT_EQ(node.geometryMethod, GeometryProcessMethod::UnProcess);
    EXPECT_TRUE(log.has(google::GLOG_ERROR, "cuted mesh empty"));
}

// With the program's steps, whose reconstruction gives nothing yet, both rebuilding methods keep
// the pieces and say so.
TEST_F(KeepCuted, RebuildMethodsFallBackToTheKeptPieces) {
    const double t = node.tileSize;
    node.cutMeshes = {store(gridPiece(4, 0.1 * t, 0.9 * t, 0.1 * t, 0.9 * t, 0.5 * t))};
    for (int32_t method : {2, 3}) {
        LogCapture log;
        node.geometryMethod = GeometryProcessMethod::UnProcess;
        node.resultId.clear();
        const auto options = geometryOptions(method, 20, 20, 10);
        EXPECT_TRUE(method == 2 ? reconFromCuted(node, options) : reconFromChildren(node, options));
        EXPECT_EQ(node.geometryMethod, GeometryProcessMethod::KeepCuted);
        EXPECT_FALSE(node.resultId.empty());
        // The fall-back says what happened, not that the options name another method.
        EXPECT_TRUE(log.has(google::GLOG_WARNING, "rebuild not used, the node keeps its pieces: node:" + node.id));
        EXPECT_FALSE(log.has(google::GLOG_WARNING, "options.method != GeometryProcessMethod::KeepCuted"));
    }
}

class OverBudgetLeaves : public CacheFixture {};

std::shared_ptr<ModelNode> modelNodeWith(std::vector<std::shared_ptr<Mesh>> meshes) {
    auto node = std::make_shared<ModelNode>();
    node->meshes = std::move(meshes);
    return node;
}

// A flat n x n grid at height z, with `extra` (one triangle) appended to the same mesh.
std::shared_ptr<Mesh> gridMesh(int n, double x0, double x1, double y0, double y1, double z,
                               const std::vector<osg::Vec3f>& extra = {}) {
    const auto piece = gridPiece(n, x0, x1, y0, y1, z, false);
    auto mesh = std::make_shared<Mesh>();
    for (const auto& v : piece->vertices) mesh->vertices.emplace_back(float(v.x()), float(v.y()), float(v.z()));
    for (const auto& t : piece->triangles) mesh->triangles.emplace_back(t[0], t[1], t[2]);
    if (extra.size() == 3) {
        const uint32_t first = uint32_t(mesh->vertices.size());
        mesh->vertices.insert(mesh->vertices.end(), extra.begin(), extra.end());
        mesh->triangles.emplace_back(first, first + 1, first + 2);
    }
    return mesh;
}

// A leaf over the budget is named once, with the vertices of every piece its inputs gave it, after
// the insertion; a leaf whose pieces reach into its cube only through the cut's margin gets no tile
// and is not named.
TEST_F(OverBudgetLeaves, EachLeafThatGetsATileIsNamedOnceWithItsTotal) {
    SpatialIndex index(cache(), nullptr, true);
    AddModelParams params;
    params.minLevel = 20;  // cubes of about 38.2 m from the frame origin
    params.maxLevel = 20;
    params.maxVertexCount = 50;
    params.cutMargin = 0.1;
    LogCapture log;
    // Three meshes of 36 vertices inside cube (0, 0, 0), then one of 64 vertices close to its face
    // x = 38.2 whose box, stretched by a triangle far off in cube (1, 1, 0), reaches into cube
    // (1, 0, 0): that cube gets the 64 vertices, all in its margin.
    for (double z : {5.0, 15.0, 25.0}) index.addModelNode(modelNodeWith({gridMesh(6, 2, 30, 2, 30, z)}), nullptr, params);
    index.addModelNode(
        modelNodeWith({gridMesh(8, 37.8, 38.1, 2, 36, 10, {{45, 50, 10}, {50, 50, 10}, {45, 55, 10}})}), nullptr,
        params);
    const auto find = [&](const std::string& id) {
        std::function<const SpatialIndexNode*(const SpatialIndexNode&)> walk =
            [&](const SpatialIndexNode& n) -> const SpatialIndexNode* {
            if (n.id == id) return &n;
            for (const auto& child : n.children)
                if (const SpatialIndexNode* found = walk(*child)) return found;
            return nullptr;
        };
        return walk(*index.root);
    };
    const SpatialIndexNode* marginOnly = find("o_20_1_0_0");
    ASSERT_TRUE(marginOnly);
    EXPECT_EQ(cutVertexCount(*marginOnly), 64u);
    EXPECT_FALSE(holdsSurfaceInCube(*marginOnly));

    EXPECT_EQ(warnOverBudgetLeaves(*index.root, 50), 1u);
    EXPECT_EQ(log.count(google::GLOG_WARNING, "reach maxlevel"), 1u);
    EXPECT_EQ(log.count(google::GLOG_WARNING,
                        "reach maxlevel but vCount > options.maxVertexCount:172 node:o_20_0_0_0 budget:50, the "
                        "node's tile of its kept pieces exceeds the budget"),
              1u);
    EXPECT_EQ(warnOverBudgetLeaves(*index.root, -1), 0u);  // a negative budget never splits a leaf
}

}  // namespace
}  // namespace PELK
