#include "spatial/SpatialIndex.h"

#include <functional>

#include "core/Model.h"
#include "core/Texture.h"
#include "platform/tiles/SpatialReference.h"
#include "spatial/CacheFixture.h"
#include "spatial/OctreeGrid.h"
#include "spatial/SpatialMesh.h"
#include "support/LogCapture.h"
#include "GridMesh.h"

namespace PELK {
namespace {

std::shared_ptr<ModelNode> nodeWith(const std::string& name, std::vector<std::shared_ptr<Mesh>> meshes) {
    auto node = std::make_shared<ModelNode>();
    node->name = name;
    node->meshes = std::move(meshes);
    return node;
}

std::shared_ptr<SpatialIndexNode> findNode(const std::shared_ptr<SpatialIndexNode>& from, const std::string& id) {
    if (from->id == id) return from;
    for (const auto& child : from->children)
        if (auto found = findNode(child, id)) return found;
    return nullptr;
}

void forEachNode(const std::shared_ptr<SpatialIndexNode>& node, const std::function<void(SpatialIndexNode&)>& f) {
    f(*node);
    for (const auto& child : node->children) forEachNode(child, f);
}

uint64_t vertexSum(const SpatialIndexNode& node) {
    uint64_t sum = 0;
    for (const MeshRef& ref : node.cutMeshes) sum += ref.vertexCount;
    return sum;
}

// Level 20 cubes are about 38.2 m wide; the cube (0, 0, 0) starts at the frame origin.
constexpr int kMin = 20;

class SpatialIndexInsert : public CacheFixture {
protected:
    AddModelParams params(int32_t budget, int32_t maxLevel) const {
        AddModelParams p;
        p.minLevel = kMin;
        p.maxVertexCount = budget;
        p.cutMargin = 0.0;
        p.maxLevel = maxLevel;
        return p;
    }
};

TEST_F(SpatialIndexInsert, CrowdedLeavesSplitAndPassEveryEarlierPieceDown) {
    SpatialIndex index(cache(), nullptr, true);
    const auto low = gridMesh(6, 2, 36, 2, 36, 5);     // 36 vertices, lower half of the cube
    const auto high = gridMesh(10, 2, 36, 2, 36, 30);  // 100 vertices, upper half
    const AddModelParams p = params(100, 22);
    index.addModelNode(nodeWith("low", {low}), nullptr, p);

    const auto top = findNode(index.root, nodeIdOf("o", kMin, 0, 0, 0));
    ASSERT_TRUE(top);
    EXPECT_TRUE(top->children.empty());
    ASSERT_EQ(top->cutMeshes.size(), 1u);
    EXPECT_EQ(top->cutMeshes[0].vertexCount, 36u);

    index.addModelNode(nodeWith("high", {high}), nullptr, p);
    ASSERT_EQ(top->children.size(), 8u);
    EXPECT_EQ(top->cutMeshes.size(), 2u);  // the leaf keeps its own pieces after splitting
    // The lower children got the first mesh's parts, the upper ones the second's.
    uint64_t lowSum = 0, highSum = 0;
    for (const auto& child : top->children) {
        EXPECT_EQ(child->level, kMin + 1);
        for (const auto& piece : child->loadCutedMeshes()) {
            const double z = piece->vertices[0].z();
            (z < 10 ? lowSum : highSum) += piece->vertices.size();
            osg::BoundingBoxd cube = *child;
            cube.expandBy(cube._min - osg::Vec3d(1e-9, 1e-9, 1e-9));
            cube.expandBy(cube._max + osg::Vec3d(1e-9, 1e-9, 1e-9));
            EXPECT_TRUE(cube.contains(piece->_min) && cube.contains(piece->_max));
        }
    }
    EXPECT_GE(lowSum, 36u);
    EXPECT_GE(highSum, 100u);
    // Nodes above the minimum level only pass pieces on.
    forEachNode(index.root, [](SpatialIndexNode& n) {
        if (n.level < kMin) {
            EXPECT_TRUE(n.cutMeshes.empty()) << n.id;
        }
    });
}

TEST_F(SpatialIndexInsert, SplittingStopsAtTheInputsMaximumLevel) {
    SpatialIndex index(cache(), nullptr, true);
    vantrel_test::LogCapture log;
    index.addModelNode(nodeWith("dense", {gridMesh(40, 1, 37, 1, 37, 3)}), nullptr, params(50, 22));
    // The insertion leaves the naming of an over-budget leaf to the import's end, once per leaf
    // with its total (warnOverBudgetLeaves).
    EXPECT_EQ(log.count(google::GLOG_WARNING, "reach maxlevel"), 0u);
    int deepest = 0;
    bool overBudgetLeaf = false;
    forEachNode(index.root, [&](SpatialIndexNode& n) {
        deepest = std::max(deepest, n.level);
        if (n.children.empty() && vertexSum(n) > 50) {
            EXPECT_EQ(n.level, 22) << n.id;
            overBudgetLeaf = true;
        }
    });
    EXPECT_EQ(deepest, 22);
    EXPECT_TRUE(overBudgetLeaf);

    // A negative budget never splits.
    SpatialIndex flat(cache(), nullptr, true);
    flat.addModelNode(nodeWith("dense", {gridMesh(40, 1, 37, 1, 37, 3)}), nullptr, params(-1, 22));
    const auto top = findNode(flat.root, nodeIdOf("o", kMin, 0, 0, 0));
    ASSERT_TRUE(top);
    EXPECT_TRUE(top->children.empty());
    EXPECT_EQ(vertexSum(*top), 1600u);
}

TEST_F(SpatialIndexInsert, PiecesInsideACubeAreSharedAndUncutWhenCuttingAddsVertices) {
    SpatialIndex index(cache(), nullptr, true);
    // A small quad inside the level-22 cube (0, 0, 0), and one triangle crossing x = 19.1 (the
    // boundary between the level-21 children).
    index.addModelNode(nodeWith("small", {gridMesh(2, 1, 2, 1, 2, 1)}), nullptr, params(3, 22));
    auto tri = std::make_shared<Mesh>();
    tri->vertices = {{15, 30, 30}, {25, 30, 30}, {15, 35, 30}};
    tri->triangles = {{0, 1, 2}};
    SpatialIndex other(cache(), nullptr, true);
    other.addModelNode(nodeWith("tri", {tri}), nullptr, params(2, 21));

    std::vector<std::string> ids;
    for (int level = kMin; level <= 22; ++level) {
        const auto node = findNode(index.root, nodeIdOf("o", level, 0, 0, 0));
        ASSERT_TRUE(node) << level;
        ASSERT_EQ(node->cutMeshes.size(), 1u);
        ids.push_back(node->cutMeshes[0].id);
    }
    EXPECT_EQ(ids[0], ids[1]);
    EXPECT_EQ(ids[1], ids[2]);

    const auto left = findNode(other.root, nodeIdOf("o", 21, 0, 1, 1));
    const auto right = findNode(other.root, nodeIdOf("o", 21, 1, 1, 1));
    const auto top = findNode(other.root, nodeIdOf("o", kMin, 0, 0, 0));
    ASSERT_TRUE(left && right && top);
    ASSERT_EQ(left->cutMeshes.size(), 1u);
    ASSERT_EQ(right->cutMeshes.size(), 1u);
    EXPECT_EQ(left->cutMeshes[0].id, top->cutMeshes[0].id);
    EXPECT_EQ(left->cutMeshes[0].vertexCount, 3u);
    // On the other side the cut keeps one corner and adds two: no more than the source, so cut.
    EXPECT_NE(right->cutMeshes[0].id, top->cutMeshes[0].id);
    EXPECT_EQ(right->cutMeshes[0].vertexCount, 3u);
}

// A triangle reaching a far vertex would make every cube its box overlaps, above the minimum
// level and at it: it is dropped before insertion; a mesh whose own box still spans too many
// cubes is refused. Either way insertion stays within the cubes the rest of the mesh fills.
TEST_F(SpatialIndexInsert, FarVerticesAreDroppedAndWideMeshesRefused) {
    const struct {
        const char* name;
        osg::Vec3f far;
        bool unused;  // the far vertex is one more vertex no triangle uses
    } cases[] = {
        {"floater at 1e6", {1e6f, 1e6f, 1e6f}, false},
        {"floater at 1e30", {1e30f, 1e30f, 1e30f}, false},
        {"far on one axis", {1e6f, 2, 3}, false},
        {"far vertex of no triangle", {1e6f, 1e6f, 1e6f}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto mesh = gridMesh(5, 1, 37, 1, 37, 3);  // 32 triangles inside the level-20 cube (0, 0, 0)
        // The first vertex is a corner of two triangles.
        if (c.unused)
            mesh->vertices.push_back(c.far);
        else
            mesh->vertices[0] = c.far;
        vantrel_test::LogCapture log;
        SpatialIndex index(cache(), nullptr, true);
        AddModelParams p = params(1000, 22);
        p.source = "far.obj";
        index.addModelNode(nodeWith("far", {mesh}), nullptr, p);
        size_t nodes = 0;
        forEachNode(index.root, [&](SpatialIndexNode&) { ++nodes; });
        EXPECT_EQ(nodes, size_t(1 + 8 * kMin));  // one cube's branch of splits
        const auto top = findNode(index.root, nodeIdOf("o", kMin, 0, 0, 0));
        ASSERT_TRUE(top);
        ASSERT_EQ(top->cutMeshes.size(), 1u);
        const auto piece = loadSpatialMesh(cache(), top->cutMeshes[0].id);
        ASSERT_TRUE(piece);
        EXPECT_EQ(piece->triangles.size(), c.unused ? 32u : 30u);
        EXPECT_EQ(piece->vertices.size(), c.unused ? 25u : 24u);  // the far vertex is gone
        EXPECT_EQ(log.hasAll(google::GLOG_WARNING, {"input far.obj: 2 triangles of mesh \"far\" dropped",
                                                    "more than 64 level-20 cubes"}),
                  !c.unused);
    }

    // Two clusters 1000 km apart: each triangle is small, the mesh box spans about 26000^2 cubes.
    auto clusters = gridMesh(2, 1, 2, 1, 2, 1);
    auto far = gridMesh(2, 1e6, 1e6 + 1, 1e6, 1e6 + 1, 1);
    const uint32_t base = uint32_t(clusters->vertices.size());
    for (const auto& v : far->vertices) clusters->vertices.push_back(v);
    for (const auto& t : far->triangles) clusters->triangles.emplace_back(t.x() + base, t.y() + base, t.z() + base);
    vantrel_test::LogCapture log;
    SpatialIndex index(cache(), nullptr, true);
    AddModelParams p = params(1000, 22);
    p.source = "clusters.obj";
    index.addModelNode(nodeWith("clusters", {clusters}), nullptr, p);
    EXPECT_TRUE(index.root->children.empty());
    EXPECT_TRUE(log.hasAll(google::GLOG_ERROR, {"input clusters.obj: mesh \"clusters\" refused, its box (1,1,1)-(1e+06",
                                                "level-20 cubes, more than 65536"}));
}

TEST_F(SpatialIndexInsert, EachTreeTakesOnlyItsOpacityClass) {
    auto plain = gridMesh(2, 1, 2, 1, 2, 1);  // no material: opaque
    auto glass = gridMesh(3, 1, 2, 1, 2, 2);
    glass->material = std::make_shared<Material>();
    glass->material->opacity = 0.5f;
    auto rgba = gridMesh(4, 1, 2, 1, 2, 3);
    rgba->material = std::make_shared<Material>();
    rgba->material->diffuseTexture = std::make_shared<Texture>();
    rgba->material->diffuseTexture->channels = 4;
    auto node = nodeWith("mixed", {plain, glass, rgba});

    SpatialIndex opaque(cache(), nullptr, true), alpha(cache(), nullptr, false);
    opaque.addModelNode(node, nullptr, params(1000, 22));
    alpha.addModelNode(node, nullptr, params(1000, 22));
    const auto o = findNode(opaque.root, nodeIdOf("o", kMin, 0, 0, 0));
    const auto a = findNode(alpha.root, nodeIdOf("a", kMin, 0, 0, 0));
    ASSERT_TRUE(o && a);
    EXPECT_EQ(vertexSum(*o), 4u);
    EXPECT_EQ(vertexSum(*a), 9u + 16u);
    EXPECT_EQ(alpha.root->id, "a_0_0_0_0");
    // The stored pieces carry the source node's name.
    EXPECT_EQ(loadSpatialMesh(cache(), o->cutMeshes[0].id)->objID, "mixed");

    // Those of an unnamed node (an OBJ's or a PLY's) carry their input's file instead.
    SpatialIndex unnamed(cache(), nullptr, true);
    AddModelParams p = params(1000, 22);
    p.source = "models/site.obj";
    unnamed.addModelNode(nodeWith("", {gridMesh(2, 1, 2, 1, 2, 1)}), nullptr, p);
    const auto u = findNode(unnamed.root, nodeIdOf("o", kMin, 0, 0, 0));
    ASSERT_TRUE(u && !u->cutMeshes.empty());
    EXPECT_EQ(loadSpatialMesh(cache(), u->cutMeshes[0].id)->objID, "models/site.obj");
}

TEST_F(SpatialIndexInsert, ModelsAreMovedIntoTheIndexFrame) {
    // The input's frame is the index's own frame shifted by its origin, on top of the node matrix.
    const auto indexSrs = SpatialReference::create("ENU:30,120", "0,0,0");
    const auto shifted = SpatialReference::create("ENU:30,120", "5,6,7");
    ASSERT_TRUE(indexSrs && shifted);
    SpatialIndex index(cache(), indexSrs, true);
    auto model = std::make_shared<Model>();
    auto mesh = gridMesh(3, 1, 2, 1, 2, 1);
    mesh->normals.assign(mesh->vertices.size(), osg::Vec3f(0, 0, 1));
    model->root = nodeWith("root", {mesh});
    model->root->matrix = Matrixd::translate(10, 0, 0);
    ASSERT_TRUE(index.addModel(model, shifted, params(1000, 22)));

    const auto top = findNode(index.root, nodeIdOf("o", kMin, 0, 0, 0));
    ASSERT_TRUE(top);
    ASSERT_EQ(top->cutMeshes.size(), 1u);
    const auto piece = loadSpatialMesh(cache(), top->cutMeshes[0].id);
    ASSERT_TRUE(piece);
    for (size_t i = 0; i < mesh->vertices.size(); ++i) {
        const osg::Vec3d want = osg::Vec3d(mesh->vertices[i]) + osg::Vec3d(15, 6, 7);
        EXPECT_LT((piece->vertices[i] - want).length(), 1e-6);
        EXPECT_LT((piece->normals[i] - osg::Vec3f(0, 0, 1)).length(), 1e-6);
    }
    EXPECT_EQ(mesh->normals[0], osg::Vec3f(0, 0, 1));
    EXPECT_FALSE(index.addModel(model, nullptr, params(1000, 22)));
}

TEST_F(SpatialIndexInsert, MissingInputsAreRefused) {
    SpatialIndex index(cache(), nullptr, true);
    EXPECT_FALSE(index.addModel(nullptr, nullptr, AddModelParams()));
    auto model = std::make_shared<Model>();
    EXPECT_FALSE(index.addModel(model, nullptr, AddModelParams()));
    model->root = std::make_shared<ModelNode>();
    EXPECT_FALSE(index.addModel(model, nullptr, AddModelParams()));
    // Levels beyond the grid are clamped, never shifted past 2^30.
    AddModelParams p = params(5, 1000);
    p.minLevel = 29;
    index.addModelNode(nodeWith("tiny", {gridMesh(3, 0.001, 0.01, 0.001, 0.01, 0.001)}), nullptr, p);
    int deepest = 0;
    forEachNode(index.root, [&](SpatialIndexNode& n) { deepest = std::max(deepest, n.level); });
    EXPECT_EQ(deepest, kMaxTreeLevel);
}

}  // namespace
}  // namespace PELK
