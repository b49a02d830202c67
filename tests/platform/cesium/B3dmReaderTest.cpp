#include "platform/tiles/cesium/B3dmReader.h"

#include <functional>

#include <gtest/gtest.h>

#include "input/EndsInChild.h"
#include "platform/cesium/CesiumFixtures.h"
#include "platform/cesium/TileFiles.h"
#include "platform/tiles/cesium/CesiumB3dm.h"

namespace vantrel_test {
namespace {

using json = nlohmann::json;
using PELK::Cesium::ContentGeometry;
using PELK::Cesium::ContentMesh;
using PELK::Cesium::readB3dmGeometry;

// A tile the reader must refuse, and the reason it must give.
struct Refusal {
    const char* name;
    std::string bytes;
    const char* why;
};

template <size_t N>
void expectRefused(const Refusal (&cases)[N]) {
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        ContentGeometry content;
        std::string why;
        EXPECT_FALSE(readB3dmGeometry(c.bytes, content, why));
        EXPECT_EQ(why, c.why);
    }
}

// The content's primitives as placed, each with the number of nodes that draw it there.
std::vector<std::pair<ContentMesh, uint64_t>> placedMeshes(const ContentGeometry& content) {
    std::vector<std::pair<ContentMesh, uint64_t>> meshes;
    for (PELK::Cesium::PlacedMeshes placed(content); placed.next();) meshes.emplace_back(placed.mesh(), placed.copies());
    return meshes;
}

// A textured, normal-carrying grid of cells x cells in an east-north-up frame, written by the tile
// writer.
struct Written {
    std::shared_ptr<PELK::Cesium::Mesh> mesh;
    PELK::Matrixd frame = enuFrame(16.37, 48.2, 180);
    std::string bytes;

    explicit Written(int cells = 6) {
        mesh = gridMesh(osg::Vec3d(-40, 25, 3), 30, cells, true, true, splitTexture(8, 8, 3, 255), frame);
        PELK::Cesium::CesiumB3dm content;
        content.meshes = {mesh};
        osg::BoundingBoxd box;
        EXPECT_TRUE(content.toBytes(frame, box, 90, bytes));
    }

    osg::Vec3d position(size_t i) const {
        return osg::Vec3d(mesh->positions[i * 3], mesh->positions[i * 3 + 1], mesh->positions[i * 3 + 2]);
    }
};

// The b3dm with its glTF JSON changed by `edit`.
std::string edited(const std::string& bytes, const std::function<void(json&)>& edit) {
    std::string out, why;
    EXPECT_TRUE(editGltf(bytes, edit, out, why)) << why;
    return out;
}

// The accessor of the first primitive's indices or of one of its attributes.
json& accessorOf(json& doc, const std::string& what) {
    const json& primitive = doc["meshes"][0]["primitives"][0];
    const json& index = what == "indices" ? primitive["indices"] : primitive["attributes"][what];
    return doc["accessors"][index.get<size_t>()];
}

TEST(B3dmReader, ReadsTheWritersTrianglesBackInTheTileFrame) {
    const Written written;
    ContentGeometry content;
    std::string why;
    ASSERT_TRUE(readB3dmGeometry(written.bytes, content, why)) << why;
    const auto meshes = placedMeshes(content);
    ASSERT_EQ(meshes.size(), 1u);
    const auto& mesh = meshes[0].first;
    EXPECT_EQ(mesh.indices, written.mesh->indices);
    ASSERT_EQ(mesh.positions.size(), written.mesh->vertexCount());
    for (size_t i = 0; i < mesh.positions.size(); ++i)
        EXPECT_LT((mesh.positions[i] - written.position(i)).length(), 1e-5) << i;
    EXPECT_GT(content.largestStored, 10.0);
    EXPECT_LT(content.largestStored, 30.0);
}

// Whatever other attributes a primitive has; node matrices and TRS apply before glTF's y-up turns
// z-up.
TEST(B3dmReader, FindsPositionsAndIndicesBesideOtherAttributesUnderNodeTransforms) {
    const Written written;
    const std::string bytes = edited(written.bytes, [](json& doc) {
        json& attributes = doc["meshes"][0]["primitives"][0]["attributes"];
        attributes["COLOR_0"] = attributes["NORMAL"];
        attributes["_FEATURE_ID_0"] = attributes["TEXCOORD_0"];
        // A parent node translated by (1, 2, 3), y-up, over the mesh's node scaled by 2 about x.
        doc["nodes"][0]["scale"] = {2, 1, 1};
        doc["nodes"].push_back({{"matrix", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1}}, {"children", {0}}});
        doc["scenes"][0]["nodes"] = {1};
    });
    ContentGeometry content;
    std::string why;
    ASSERT_TRUE(readB3dmGeometry(bytes, content, why)) << why;
    const auto meshes = placedMeshes(content);
    ASSERT_EQ(meshes.size(), 1u);
    const auto& mesh = meshes[0].first;
    EXPECT_EQ(mesh.indices, written.mesh->indices);
    ASSERT_EQ(mesh.positions.size(), written.mesh->vertexCount());
    // The writer's RTC_CENTER is the box's centre; x of the glb is x of the tile frame.
    B3dmFile b3dm;
    ASSERT_TRUE(parseB3dm(written.bytes, b3dm, why));
    const double centreX = b3dm.featureTable["RTC_CENTER"][0];
    for (size_t i = 0; i < mesh.positions.size(); ++i) {
        const osg::Vec3d p = written.position(i);
        const osg::Vec3d expected(centreX + 2 * (p.x() - centreX) + 1, p.y() - 3, p.z() + 2);
        EXPECT_LT((mesh.positions[i] - expected).length(), 1e-5) << i;
    }
}

TEST(B3dmReader, RefusesWhatItCannotRead) {
    const Written written;
    const Refusal cases[] = {
        {"truncated", written.bytes.substr(0, written.bytes.size() - 8), "b3dm length is not the file's"},
        {"lines", edited(written.bytes, [](json& d) { d["meshes"][0]["primitives"][0]["mode"] = 1; }),
         "primitive not made of triangles"},
        {"compressed",
         edited(written.bytes, [](json& d) { d["extensionsRequired"] = {"KHR_draco_mesh_compression"}; }),
         "glTF requires extensions"},
        {"index beyond the positions",
         edited(written.bytes, [](json& d) { accessorOf(d, "POSITION")["count"] = 3; }),
         "index beyond the positions"},
        {"accessor past its view",
         edited(written.bytes, [](json& d) { accessorOf(d, "indices")["count"] = 1 << 20; }),
         "accessor overruns its view"},
        {"buffer outside", edited(written.bytes, [](json& d) { d["buffers"][0]["uri"] = "data.bin"; }),
         "data outside the glb's BIN chunk"},
    };
    expectRefused(cases);
}

// Node hierarchies are disjoint trees. A node reached along two paths would be read along each:
// a chain of 40 nodes that each list the next one twice has 2^40 paths to the mesh.
TEST(B3dmReader, RefusesNodesThatFormNoTreesAndReadsADeepTree) {
    const Written written;
    // Nodes 1..n above the mesh's node 0, node k listing `children(k)`; the scene holds `roots`.
    const auto hierarchy = [&](int n, const std::function<json(int)>& children, json roots) {
        return edited(written.bytes, [&](json& doc) {
            for (int k = 1; k <= n; ++k) doc["nodes"].push_back({{"children", children(k)}, {"translation", {1, 0, 0}}});
            doc["scenes"][0]["nodes"] = roots;
        });
    };
    const auto next = [](int n) { return [n](int k) { return json{k < n ? k + 1 : 0}; }; };
    const Refusal cases[] = {
        {"shared chain", hierarchy(40, [](int k) { return json{k < 40 ? k + 1 : 0, k < 40 ? k + 1 : 0}; }, {1}),
         "node 2 is a child more than once"},
        {"child listed twice", hierarchy(1, [](int) { return json{0, 0}; }, {1}), "node 0 is a child more than once"},
        {"two parents", hierarchy(2, [](int) { return json{0}; }, {1, 2}), "node 0 is a child more than once"},
        {"root that is a child", hierarchy(1, next(1), {1, 0}), "scene node 0 is a child of another node"},
        {"cycle through the root", hierarchy(2, [](int k) { return json{k == 1 ? 2 : 1}; }, {1}),
         "scene node 1 is a child of another node"},
        {"root listed twice", hierarchy(0, next(0), {0, 0}), "scene node 0 listed twice"},
    };
    expectRefused(cases);

    // A chain of 60 nodes, each translated by 1 along x, reads the mesh once, moved by 60.
    ContentGeometry content;
    std::string why;
    ASSERT_TRUE(readB3dmGeometry(hierarchy(60, next(60), {1}), content, why)) << why;
    const auto meshes = placedMeshes(content);
    ASSERT_EQ(meshes.size(), 1u);
    ASSERT_EQ(meshes[0].first.positions.size(), written.mesh->vertexCount());
    for (size_t i = 0; i < meshes[0].first.positions.size(); ++i)
        EXPECT_LT((meshes[0].first.positions[i] - written.position(i) - osg::Vec3d(60, 0, 0)).length(), 1e-4) << i;
}

// Nodes that draw one mesh with the same matrix are read as one instance drawn that often, in memory
// bounded by the content's size: the 20,000 nodes below would take some 20 GB placed one by one.
// Distinct placements are each read, up to 2^20 vertices beyond the stored ones.
TEST(B3dmReader, ReadsAMeshDrawnByManyNodesOncePerPlacement) {
    const Written written(150);  // 22,801 vertices
    // The scene's roots: `same` nodes drawing mesh 0 untransformed, then `moved` more, each moved by
    // its rank along x.
    const auto drawnBy = [&](int same, int moved) {
        return edited(written.bytes, [&](json& doc) {
            json roots = json::array();
            for (int k = 0; k < same + moved; ++k) {
                json node = {{"mesh", 0}};
                if (k >= same) node["translation"] = {k - same + 1, 0, 0};
                roots.push_back(doc["nodes"].size());
                doc["nodes"].push_back(std::move(node));
            }
            doc["scenes"][0]["nodes"] = roots;
        });
    };
    const std::string many = drawnBy(20000, 3);
    ASSERT_TRUE(vantrel_test::endsInChild(
        [&] {
            ContentGeometry content;
            std::string why;
            return readB3dmGeometry(many, content, why);
        },
        60, rlim_t(1) << 30));

    ContentGeometry content;
    std::string why;
    ASSERT_TRUE(readB3dmGeometry(many, content, why)) << why;
    const auto meshes = placedMeshes(content);
    ASSERT_EQ(meshes.size(), 4u);
    for (size_t k = 0; k < meshes.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(meshes[k].second, k == 0 ? 20000u : 1u);
        EXPECT_EQ(meshes[k].first.indices, written.mesh->indices);
        ASSERT_EQ(meshes[k].first.positions.size(), written.mesh->vertexCount());
        for (size_t i = 0; i < meshes[k].first.positions.size(); i += 97)
            EXPECT_LT((meshes[k].first.positions[i] - written.position(i) - osg::Vec3d(double(k), 0, 0)).length(),
                      1e-4);
    }

    // 46 placements draw 45 x 22,801 vertices beyond the stored ones, 47 more than 2^20.
    EXPECT_TRUE(readB3dmGeometry(drawnBy(0, 46), content, why)) << why;
    EXPECT_EQ(content.instances.size(), 46u);
    const Refusal cases[] = {{"placements", drawnBy(0, 47),
                              "meshes drawn at 47 places: 1071647 vertices, over the 22801 stored by more than 1048576"}};
    expectRefused(cases);
}

}  // namespace
}  // namespace vantrel_test
