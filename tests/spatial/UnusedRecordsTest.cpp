#include "spatial/UnusedRecords.h"

#include <map>

#include "core/Texture.h"
#include "spatial/CacheFixture.h"
#include "spatial/SpatialIndex.h"
#include "spatial/SpatialMesh.h"

namespace PELK {
namespace {

class UnusedRecords : public CacheFixture {
protected:
    std::shared_ptr<Texture> texture() {
        auto t = std::make_shared<Texture>();
        const unsigned char rgb[12] = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
        EXPECT_TRUE(t->setData(rgb, 2, 2, 3, false));
        EXPECT_TRUE(saveTexture(cache(), t));
        return t;
    }
    std::string mesh(const std::shared_ptr<Texture>& diffuse) {
        auto m = std::make_shared<SpatialMesh>();
        m->vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
        m->triangles = {MeshTriangle{0, 1, 2}};
        if (diffuse) {
            m->material = std::make_shared<Material>();
            m->material->diffuseTexture = diffuse;
        }
        EXPECT_TRUE(saveSpatialMesh(cache(), m));
        return m->id;
    }
    bool stored(const std::string& id, const char* type) { return store().exists(id, type); }
};

// A reloaded tree whose nodes were worked again: the pieces and results they refer to, in the
// store or only in memory (kept pieces), stay with their textures; what they referred to before
// goes, and so does a texture only such records used.
TEST_F(UnusedRecords, DropsWhatNoTreeRefersTo) {
    const auto source = texture(), oldBake = texture(), newBake = texture(), loose = texture();
    const std::string piece = mesh(source), oldResult = mesh(oldBake), newResult = mesh(newBake),
                      geometry = mesh(nullptr), kept = mesh(source), oldKept = mesh(source), elsewhere = mesh(nullptr);

    SpatialIndex tree(cache(), nullptr, true);
    tree.root->split();
    SpatialIndexNode& node = *tree.root->children[3];
    node.cutMeshes = {MeshRef{piece, 3}};
    node.resultId = geometry;
    node.results = {MeshRef{newResult, 3}};
    node.keptMeshes = {MeshRef{kept, 3}};
    ASSERT_TRUE(tree.root->saveAll(cache()));
    // A stored node that the tree in memory does not hold.
    ASSERT_TRUE(store().write("o_1_5_5_5", SpatialIndexNode::cachType,
                              {{"c", nullptr}, {"r", nlohmann::json::array({MeshRef{elsewhere, 3}.toJson()})}, {"cc", nullptr}, {"g", ""},
                               {"gm", 1}, {"tm", 1}, {"us", false}},
                              ""));

    DroppedRecords dropped;
    ASSERT_TRUE(dropUnusedRecords(cache(), {tree.root.get()}, dropped));
    EXPECT_EQ(dropped.meshes, 2u);
    EXPECT_EQ(dropped.textures, 1u);
    const std::map<std::string, bool> meshes = {{piece, true},  {oldResult, false}, {newResult, true}, {geometry, true},
                                                {kept, true},   {oldKept, false},   {elsewhere, true}};
    for (const auto& [id, stays] : meshes) {
        EXPECT_EQ(stored(id, "mesh"), stays) << id;
        EXPECT_EQ(cache().memory.count({id, "mesh"}) == 1, stays) << id;
    }
    const std::map<std::string, bool> textures = {
        {source->id, true}, {oldBake->id, false}, {newBake->id, true}, {loose->id, true}};
    for (const auto& [id, stays] : textures) EXPECT_EQ(stored(id, "texture"), stays) << id;

    // Nothing left to drop.
    ASSERT_TRUE(dropUnusedRecords(cache(), {tree.root.get()}, dropped));
    EXPECT_EQ(dropped.meshes + dropped.textures, 0u);
}

// Kept pieces named only by a stored node record (the reload's tree did not reach the node) stay,
// as they make that node's tile when the tree is reloaded again.
TEST_F(UnusedRecords, KeptPiecesOfStoredNodesStay) {
    const auto source = texture();
    const std::string kept = mesh(source), unused = mesh(nullptr);
    SpatialIndex tree(cache(), nullptr, true);
    SpatialIndexNode node(nullptr, 5, 5, 5, 1);
    node.keptMeshes = {MeshRef{kept, 3}};
    ASSERT_TRUE(node.save(cache()));

    DroppedRecords dropped;
    ASSERT_TRUE(dropUnusedRecords(cache(), {tree.root.get()}, dropped));
    EXPECT_EQ(dropped.meshes, 1u);
    EXPECT_TRUE(stored(kept, "mesh"));
    EXPECT_TRUE(stored(source->id, "texture"));
    EXPECT_FALSE(stored(unused, "mesh"));
}

// A tree record that cannot tell its meshes might refer to any of them: nothing goes.
TEST_F(UnusedRecords, AnUnreadableTreeRecordDropsNothing) {
    const std::string unused = mesh(texture());
    SpatialIndex tree(cache(), nullptr, true);
    ASSERT_TRUE(tree.root->save(cache()));
    for (const nlohmann::json& damaged : {nlohmann::json("text"), nlohmann::json{{"c", "x"}, {"g", ""}},
                                          nlohmann::json{{"c", nullptr}, {"r", nullptr}, {"g", 5}}}) {
        SCOPED_TRACE(damaged.dump());
        ASSERT_TRUE(store().write("o_1_0_0_0", SpatialIndexNode::cachType, damaged, ""));
        DroppedRecords dropped;
        EXPECT_FALSE(dropUnusedRecords(cache(), {tree.root.get()}, dropped));
        EXPECT_EQ(dropped.meshes, 0u);
        EXPECT_TRUE(stored(unused, "mesh"));
    }
}

}  // namespace
}  // namespace PELK
