/*
 * Tests that spatial index nodes save to and load from the cache's store, and that loading reads
 * the tree in memory when the cache is disabled. expectSameTree is the shared check: it compares
 * two trees field by field. One test builds a tree with addModelNode, gives its cut nodes varied
 * values, saves it with saveAll and reloads it into a second index with loadAll. Other tests cover
 * the record of an empty node and damaged records, which must fail and leave the node as it was.
 * They also cover kept pieces under the "k" key, and a manager with no store, where single-node
 * calls fail but the whole-tree calls succeed.
 */
#include <functional>

#include "core/Model.h"
#include "spatial/CacheFixture.h"
#include "spatial/OctreeGrid.h"
#include "spatial/SpatialIndex.h"
#include "spatial/SpatialMesh.h"
#include "GridMesh.h"

namespace PELK {
namespace {

// Compares every persisted field and then the children in order. The ASSERT on the child count
// ends this call before unequal lists are indexed, and SCOPED_TRACE puts the node id into every
// failure inside the recursion.
void expectSameTree(const SpatialIndexNode& a, const SpatialIndexNode& b) {
    SCOPED_TRACE(a.id);
    EXPECT_EQ(a.id, b.id);
    EXPECT_EQ(a.level, b.level);
    EXPECT_EQ(a.prefix, b.prefix);
    EXPECT_EQ(a._min, b._min);
    EXPECT_EQ(a._max, b._max);
    EXPECT_EQ(a.cutMeshes, b.cutMeshes);
    EXPECT_EQ(a.results, b.results);
    EXPECT_EQ(a.resultId, b.resultId);
    EXPECT_EQ(a.geometryMethod, b.geometryMethod);
    EXPECT_EQ(a.textureMethod, b.textureMethod);
    EXPECT_EQ(a.us, b.us);
    EXPECT_EQ(a.keptMeshes, b.keptMeshes);
    ASSERT_EQ(a.children.size(), b.children.size());
    for (size_t i = 0; i < a.children.size(); ++i) expectSameTree(*a.children[i], *b.children[i]);
}

class TreePersistence : public CacheFixture {};

TEST_F(TreePersistence, ASavedTreeReloadsEqual) {
    SpatialIndex index(cache(), nullptr, false);
    auto node = std::make_shared<ModelNode>();
    node->name = "n";
    auto mesh = gridMesh(12, 1, 37, 1, 37, 4);
    mesh->material = std::make_shared<Material>();
    mesh->material->opacity = 0.25f;
    node->meshes = {mesh};
    AddModelParams p;
    p.minLevel = 20;
    p.maxVertexCount = 40;
    p.cutMargin = 4.0 / 256;
    p.maxLevel = 22;
    index.addModelNode(node, nullptr, p);

    // n counts only nodes with cut meshes, so each one gets other values. For example, n = 4 gives
    // geometry method 2 and texture method 1, no kept pieces since 4 % 3 == 1, us true, and a
    // count of 4 << 33, which needs more than 32 bits.
    int n = 0;
    std::function<void(SpatialIndexNode&)> mark = [&](SpatialIndexNode& x) {
        if (!x.cutMeshes.empty()) {
            x.geometryMethod = static_cast<GeometryProcessMethod>(1 + n % 3);
            x.textureMethod = static_cast<TextureProcessMethod>(n % 3);
            x.resultId = "result" + std::to_string(n);
            x.results = {MeshRef{"r" + std::to_string(n), uint64_t(n) << 33}};
            if (n % 3 != 1) x.keptMeshes = {MeshRef{"kept" + std::to_string(n), 5}, MeshRef{"second", uint64_t(n) << 33}};
            x.us = n % 2 == 0;
            ++n;
        }
        for (auto& c : x.children) mark(*c);
    };
    mark(*index.root);
    // With nine or more marked nodes, n % 3 and n % 2 run through every value, so each method,
    // each us value and both kept cases are saved.
    ASSERT_GT(n, 8);
    EXPECT_TRUE(index.root->saveAll(cache()));

    SpatialIndex reloaded(cache(), nullptr, false);
    EXPECT_TRUE(reloaded.root->loadAll(cache()));
    expectSameTree(*index.root, *reloaded.root);
    // Loaded children point to the index they were loaded into, not to the one that saved them.
    EXPECT_EQ(reloaded.root->children[0]->index, &reloaded);
}

TEST_F(TreePersistence, AnEmptyNodeStoresNullsAndLoadingReplacesChildren) {
    SpatialIndex index(cache(), nullptr, true);
    // A root with no content is stored with null mesh lists and children, an empty result id, both
    // methods 0 and no bytes.
    ASSERT_TRUE(index.root->save(cache()));
    nlohmann::json record;
    std::string bytes;
    ASSERT_TRUE(store().read("o_0_0_0_0", "treenode", record, bytes));
    EXPECT_EQ(record, nlohmann::json::parse(R"({"c":null,"r":null,"cc":null,"g":"","gm":0,"tm":0,"us":false})"));
    EXPECT_TRUE(bytes.empty());

    // The root is saved after splitting, so a node loaded from that record builds its eight
    // children, the first at level 1 and coordinates -1.
    index.root->split();
    index.root->cutMeshes = {MeshRef{"x", 1}};
    ASSERT_TRUE(index.root->save(cache()));
    SpatialIndexNode copy(&index);
    ASSERT_TRUE(copy.load(cache()));
    ASSERT_EQ(copy.children.size(), 8u);
    EXPECT_EQ(copy.children[0]->id, "o_1_-1_-1_-1");
    const auto first = copy.children[0];
    // Loading a second time replaces the children with new objects instead of keeping the old
    // ones.
    ASSERT_TRUE(copy.load(cache()));
    EXPECT_NE(copy.children[0], first);

    // No record exists for this cube, so load fails and the cut meshes set before stay.
    SpatialIndexNode missing(&index, 3, 3, 3, 3);
    missing.cutMeshes = {MeshRef{"keep", 2}};
    EXPECT_FALSE(missing.load(cache()));
    EXPECT_EQ(missing.cutMeshes.size(), 1u);
}

// With the cache disabled there are no records: a node reads those of its cube in its tree in memory.
TEST_F(TreePersistence, WithoutTheStoreNodesReadTheTreeInMemory) {
    SpatialIndex index(cache(), nullptr, false);
    index.root->split();
    index.root->children[3]->split();
    SpatialIndexNode& live = *index.root->children[3]->children[5];
    live.cutMeshes = {MeshRef{"cut", 4}};
    live.results = {MeshRef{"result", 3}};
    live.resultId = "merged";
    live.geometryMethod = GeometryProcessMethod::KeepCuted;
    live.textureMethod = TextureProcessMethod::FromCuted;
    live.keptMeshes = {MeshRef{"kept", 1}};
    live.us = true;

    // Without a serializer and with the cache disabled, the only thing left to read is the index's
    // tree in memory.
    cache().serializer.reset();
    cache().enable = false;
    SpatialIndexNode copy(&index, live.x, live.y, live.z, live.level);
    EXPECT_TRUE(copy.load(cache()));
    expectSameTree(live, copy);
    SpatialIndexNode root(&index);
    EXPECT_TRUE(root.load(cache()));
    EXPECT_EQ(root.children.size(), 8u);

    // A cube the tree has not reached, and a tree of the other kind.
    const GridCoord outside = childCoordinates(1, index.root->children[0]->x, index.root->children[0]->y,
                                               index.root->children[0]->z)[0];
    // Root child 0 was never split, so this level-2 cube inside it has no node to read.
    SpatialIndexNode absent(&index, outside[0], outside[1], outside[2], 2);
    EXPECT_FALSE(absent.load(cache()));
    // A node with no index has no tree to read, so load fails.
    SpatialIndexNode noTree(nullptr, live.x, live.y, live.z, live.level);
    EXPECT_FALSE(noTree.load(cache()));
    cache().enable = true;
}

TEST_F(TreePersistence, DamagedRecordsAreRejectedAndLeaveTheNodeAlone) {
    const nlohmann::json good = nlohmann::json::parse(
        R"({"c":[{"id":"a","vertexCount":3}],"r":null,"cc":null,"g":"","gm":1,"tm":1,"us":true})");
    // Copies the good record and replaces one key, so each case breaks a single rule.
    auto edit = [&](const char* key, nlohmann::json value) {
        nlohmann::json j = good;
        j[key] = std::move(value);
        return j;
    };
    // Bad child lists: seven entries instead of eight, an entry with x 5 where the others have 0,
    // and fractional coordinates.
    nlohmann::json sevenChildren = nlohmann::json::array();
    for (int i = 0; i < 7; ++i) sevenChildren.push_back({{"x", 0}, {"y", 0}, {"z", 0}});
    nlohmann::json strangerChild = nlohmann::json::array();
    for (int i = 0; i < 8; ++i) strangerChild.push_back({{"x", i == 3 ? 5 : 0}, {"y", 0}, {"z", 0}});
    nlohmann::json floatChild = nlohmann::json::array();
    for (int i = 0; i < 8; ++i) floatChild.push_back({{"x", 0.5}, {"y", 0}, {"z", 0}});

    // "k" may be absent, but when present it must be an array of references with ids. Every other
    // key is checked for type and range.
    const std::pair<const char*, nlohmann::json> cases[] = {
        {"not an object", nlohmann::json::array({1, 2})},
        {"c not an array", edit("c", "a")},
        {"reference without count", edit("c", nlohmann::json::parse(R"([{"id":"a"}])"))},
        {"negative count", edit("r", nlohmann::json::parse(R"([{"id":"a","vertexCount":-1}])"))},
        {"id a number", edit("c", nlohmann::json::parse(R"([{"id":1,"vertexCount":1}])"))},
        {"g a number", edit("g", 1)},
        {"gm out of range", edit("gm", 7)},
        {"gm a string", edit("gm", "1")},
        {"tm negative", edit("tm", -1)},
        {"us a number", edit("us", 1)},
        {"us missing", [&] { nlohmann::json j = good; j.erase("us"); return j; }()},
        {"seven children", edit("cc", sevenChildren)},
        {"a child elsewhere", edit("cc", strangerChild)},
        {"fractional child", edit("cc", floatChild)},
        {"k not an array", edit("k", "a")},
        {"kept reference without id", edit("k", nlohmann::json::parse(R"([{"vertexCount":1}])"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        // A node without an index, whose record is written under its id before each load.
        SpatialIndexNode node(nullptr, 1, 2, 3, 4);
        node.cutMeshes = {MeshRef{"before", 9}};
        node.resultId = "before";
        ASSERT_TRUE(store().write(node.id, "treenode", c.second, std::string()));
        // A rejected record must not change the node in part: cut meshes, result id and children
        // all stay as they were.
        EXPECT_FALSE(node.load(cache()));
        EXPECT_EQ(node.cutMeshes, (std::vector<MeshRef>{MeshRef{"before", 9}}));
        EXPECT_EQ(node.resultId, "before");
        EXPECT_TRUE(node.children.empty());
    }
}

// Kept pieces go with the record only when there are some: a record written without them (as all
// were before they were stored) loads with none, and replaces those the node held.
TEST_F(TreePersistence, KeptPiecesAreStoredWithTheNode) {
    SpatialIndexNode node(nullptr, 1, 2, 3, 4);
    node.cutMeshes = {MeshRef{"cut", 7}};
    node.keptMeshes = {MeshRef{"kept", 5}, MeshRef{"clipped", 4}};
    ASSERT_TRUE(node.save(cache()));
    nlohmann::json record;
    std::string bytes;
    ASSERT_TRUE(store().read(node.id, "treenode", record, bytes));
    // Kept pieces are stored under "k" as id and vertex count, in the node's order.
    EXPECT_EQ(record["k"], nlohmann::json::parse(R"([{"id":"kept","vertexCount":5},{"id":"clipped","vertexCount":4}])"));
    std::vector<std::string> ids;
    // recordMeshes lists the cut pieces first, then the kept ones.
    ASSERT_TRUE(SpatialIndexNode::recordMeshes(record, ids));
    EXPECT_EQ(ids, (std::vector<std::string>{"cut", "kept", "clipped"}));

    SpatialIndexNode copy(nullptr, 1, 2, 3, 4);
    ASSERT_TRUE(copy.load(cache()));
    EXPECT_EQ(copy.keptMeshes, node.keptMeshes);

    // A record without "k" loads as no kept pieces and replaces the two the copy held, while its
    // cut pieces still load.
    record.erase("k");
    ASSERT_TRUE(store().write(node.id, "treenode", record, std::string()));
    ASSERT_TRUE(copy.load(cache()));
    EXPECT_TRUE(copy.keptMeshes.empty());
    EXPECT_EQ(copy.cutMeshes, node.cutMeshes);
}

// With a default manager, saving or loading one node fails, while saveAll and loadAll report
// success.
TEST(TreePersistenceWithoutStore, SaveAndLoadFail) {
    CachManager none;
    SpatialIndexNode node;
    EXPECT_FALSE(node.save(none));
    EXPECT_FALSE(node.load(none));
    EXPECT_TRUE(node.saveAll(none));
    EXPECT_TRUE(node.loadAll(none));
}

}  // namespace
}  // namespace PELK
