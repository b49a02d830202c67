/*
 * Tests Model and ModelNode: node bounds that apply a node's matrix to its meshes, model bounds
 * merged from the node tree, vertex counts, a texture cache keyed by path, and load routed through
 * a reader installed with setModelInputHook. The fixture clears that hook in TearDown so a reader
 * set by one test cannot reach the next. The helpers build a mesh that has one triangle when given
 * at least three vertices, and a node holding a matrix and an optional mesh.
 */
#include "core/Model.h"

#include <gtest/gtest.h>

#include <stb_image_write.h>

#include "support/LogCapture.h"
#include "core/ModelInputHook.h"
#include "support/TestSupport.h"

using PELK::Mesh;
using PELK::Model;
using PELK::ModelNode;
using vantrel_test::LogCapture;

namespace {

std::shared_ptr<Mesh> meshWith(std::vector<osg::Vec3f> vertices) {
    auto mesh = std::make_shared<Mesh>();
    mesh->vertices = std::move(vertices);
    // With fewer than three vertices the mesh gets no triangle.
    if (mesh->vertices.size() >= 3) mesh->triangles = {{0, 1, 2}};
    return mesh;
}

std::shared_ptr<ModelNode> nodeWith(std::shared_ptr<Mesh> mesh, const PELK::Matrixd& matrix) {
    auto node = std::make_shared<ModelNode>();
    node->matrix = matrix;
    if (mesh) node->meshes.push_back(mesh);
    return node;
}

class ModelTest : public ::testing::Test {
protected:
    void TearDown() override { PELK::setModelInputHook({}); }
};

}  // namespace

TEST_F(ModelTest, NodeBoundTransformsItsOwnMeshesOnly) {
    auto unit = meshWith({{0, 0, 0}, {1, 1, 1}, {1, 0, 0}});
    auto parent = nodeWith(nullptr, osg::Matrixd::scale(10, 10, 10));
    parent->children.push_back(nodeWith(unit, osg::Matrixd::translate(5, 0, 0)));
    parent->children.push_back(nodeWith(unit, osg::Matrixd::translate(0, -5, 0)));
    // Only each child's own matrix applies, not the parent's scale of 10. The unit mesh moved +5
    // in x spans x 5..6, and moved -5 in y spans y -5..-4, so the union is (0,-5,0)..(6,1,1).
    const osg::BoundingBoxd box = parent->computeBound();
    EXPECT_EQ(box._min, osg::Vec3d(0, -5, 0));
    EXPECT_EQ(box._max, osg::Vec3d(6, 1, 1));

    // Rotated by 90 degrees about z: the box of the eight transformed corners.
    auto rotated = nodeWith(meshWith({{0, 0, 0}, {2, 1, 0}, {0, 1, 3}}), osg::Matrixd::rotate(osg::PI_2, 0, 0, 1));
    // A 90 degree turn about z maps (x, y) to (-y, x), so the mesh box x 0..2, y 0..1 becomes x
    // -1..0, y 0..2, with z 0..3 unchanged.
    const osg::BoundingBoxd turned = rotated->computeBound();
    EXPECT_NEAR(turned.xMin(), -1, 1e-12);
    EXPECT_NEAR(turned.xMax(), 0, 1e-12);
    EXPECT_NEAR(turned.yMax(), 2, 1e-12);
    EXPECT_NEAR(turned.zMax(), 3, 1e-12);

    auto hollow = nodeWith(meshWith({}), osg::Matrixd::identity());
    // A mesh with no vertices adds nothing, so the node's bound is invalid.
    EXPECT_FALSE(hollow->computeBound().valid());
}

TEST_F(ModelTest, ModelBoundMergesAndVertexCountWalksTheTree) {
    Model model;
    model.computeBound();
    EXPECT_FALSE(model.bound.valid());
    EXPECT_EQ(model.vertexCount(), 0u);

    auto shared = meshWith({{0, 0, 0}, {1, 1, 1}, {1, 0, 0}});
    model.root = nodeWith(shared, osg::Matrixd::identity());
    model.root->children.push_back(nodeWith(shared, osg::Matrixd::translate(0, 0, 1)));
    model.meshes.push_back(meshWith({{0, 0, 0}, {9, 9, 9}, {1, 1, 1}, {2, 2, 2}}));  // not counted
    // computeBound grows the box already in bound rather than resetting it, so this x of -3
    // survives.
    model.bound.expandBy(osg::Vec3d(-3, 0, 0));
    model.computeBound();
    EXPECT_EQ(model.bound._min, osg::Vec3d(-3, 0, 0));
    // The root copy spans z 0..1 and the child copy moved +1 spans z 1..2. The shared mesh counts
    // once per node it hangs on (3 + 3 = 6), and model.meshes is not walked.
    EXPECT_EQ(model.bound._max, osg::Vec3d(1, 1, 2));
    EXPECT_EQ(model.vertexCount(), 6u);
}

TEST_F(ModelTest, GetTextureLoadsEachPathOnce) {
    vantrel_test::TempDir dir("modeltex");
    const std::string path = (dir / "grey.png").string();
    const unsigned char grey[4] = {10, 20, 30, 40};
    // This writes a 2x2 single-channel PNG with a row stride of 2 bytes.
    ASSERT_TRUE(stbi_write_png(path.c_str(), 2, 2, 1, grey, 2));

    Model model;
    LogCapture log;
    auto first = model.getTexture(path);
    auto second = model.getTexture(path);
    ASSERT_TRUE(first);
    EXPECT_EQ(first, second);
    EXPECT_EQ(model.textures.size(), 1u);
    // The second call is served from textures, so the load is logged once.
    EXPECT_EQ(log.count(google::GLOG_INFO, "load texture success:"), 1);

    EXPECT_EQ(model.getTexture((dir / "missing.png").string()), nullptr);
    // A failed load leaves nothing in the cache.
    EXPECT_EQ(model.textures.size(), 1u);
}

TEST_F(ModelTest, LoadWithoutReaderFailsWithItsLine) {
    Model model;
    LogCapture log;
    EXPECT_FALSE(model.load("/data/house.obj"));
    EXPECT_TRUE(model.path.empty());
    // With no hook installed, load fails, leaves path empty and logs the path, and readModelBound
    // returns an invalid box.
    EXPECT_TRUE(log.has(google::GLOG_ERROR, "no model reader available:/data/house.obj"));
    EXPECT_FALSE(PELK::readModelBound("/data/house.obj").valid());
}

TEST_F(ModelTest, LoadFinishesWhatTheReaderFilled) {
    std::string askedFor;
    // The reader fails for "fails" and gives a root with no meshes for "empty". Otherwise it adds
    // one triangle with corners at 2 on x and y. The second function answers readModelBound with a
    // fixed box.
    PELK::setModelInputHook({[&](const std::string& path, Model& model) {
                                 askedFor = path;
                                 if (path == "fails") return false;
                                 if (!model.root) model.root = std::make_shared<ModelNode>();
                                 if (path == "empty") return true;
                                 auto mesh = meshWith({{0, 0, 0}, {2, 0, 0}, {0, 2, 0}});
                                 model.meshes.push_back(mesh);
                                 model.root->meshes.push_back(mesh);
                                 return true;
                             },
                             [](const std::string&) { return osg::BoundingBoxd(0, 0, 0, 1, 2, 3); }});
    Model model;
    LogCapture log;
    ASSERT_TRUE(model.load("house.obj"));
    EXPECT_EQ(askedFor, "house.obj");
    EXPECT_EQ(model.path, "house.obj");
    // load computes face normals for what the reader filled: (2,0,0)x(0,2,0) = (0,0,4), which
    // normalises to +z.
    ASSERT_EQ(model.meshes.front()->faceNormals.size(), 1u);
    EXPECT_EQ(model.meshes.front()->faceNormals[0], osg::Vec3f(0, 0, 1));
    EXPECT_EQ(model.bound._max, osg::Vec3d(2, 2, 0));
    // Half the diagonal of a 2 x 2 x 0 box.
    EXPECT_TRUE(log.has(google::GLOG_INFO, "load mesh  randius:1.41421 elapse time:"));
    // The count the vertex budget is held against, as the reader gave it.
    EXPECT_TRUE(log.has(google::GLOG_INFO, " vertices:3"));

    Model empty;
    EXPECT_FALSE(empty.load("empty"));
    // A reader that succeeds with no mesh still makes load return false, but path is set by then.
    // A failing reader leaves path empty.
    EXPECT_EQ(empty.path, "empty");
    Model failing;
    EXPECT_FALSE(failing.load("fails"));
    EXPECT_TRUE(failing.path.empty());

    // readModelBound returns whatever box the hook's second function gives.
    EXPECT_EQ(PELK::readModelBound("x")._max, osg::Vec3d(1, 2, 3));
}
