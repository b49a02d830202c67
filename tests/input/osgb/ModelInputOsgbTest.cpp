#include "input/osgb/ModelInputOsgb.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/Model.h"
#include "input/osgb/OsgbFixture.h"
#include "support/TestSupport.h"

using namespace PELK;

TEST(ModelInputOsgb, FoldersReadThroughTheFactoryAndModelLoad) {
    vantrel_test::TempDir dir("osgbinput");
    ASSERT_TRUE(vantrel_test::osgb::writeTileSet(dir.str()));
    installModelInputs();
    installOsgbInput();

    const auto reader = ModelInput::create(dir.str());
    ASSERT_TRUE(std::dynamic_pointer_cast<ModelInputOsgb>(reader));
    const osg::BoundingBoxd box = readModelBound(dir.str());
    EXPECT_EQ(box.xMax(), 410.0);
    EXPECT_EQ(box.zMax(), 5.0);

    Model model;
    ASSERT_TRUE(model.load(dir.str()));
    EXPECT_EQ(model.path, dir.str());
    EXPECT_EQ(model.root->children.size(), 5u);
    EXPECT_EQ(model.meshes.size(), 8u);
    // The chosen files: tile 0's finer level at y 20, tile 1 to z 5, roots up to x 410.
    EXPECT_EQ(model.bound.yMax(), 20.0);
    EXPECT_EQ(model.bound.xMax(), 410.0);
    for (const auto& mesh : model.meshes) EXPECT_EQ(mesh->faceNormals.size(), mesh->triangles.size());
}
