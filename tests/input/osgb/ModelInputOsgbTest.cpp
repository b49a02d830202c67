/*
 * Runs the OSGB model input end to end on the fixture's tile set. Once the model-input factories
 * are installed, a folder is recognised as OSGB, its bound is read, and Model::load builds one
 * child per tile from the meshes of the chosen files. A second test puts a named pipe and a link
 * to /dev/zero where tile root files belong. It expects each to be refused with an ERROR line
 * while the other tiles still load.
 */
#include "input/osgb/ModelInputOsgb.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "core/Model.h"
#include "input/EndsInChild.h"
#include "input/osgb/OsgbFixture.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

using namespace PELK;

TEST(ModelInputOsgb, FoldersReadThroughTheFactoryAndModelLoad) {
    vantrel_test::TempDir dir("osgbinput");
    ASSERT_TRUE(vantrel_test::osgb::writeTileSet(dir.str()));
    // Both installs must run before ModelInput::create can pick the OSGB reader for a folder.
    installModelInputs();
    installOsgbInput();

    const auto reader = ModelInput::create(dir.str());
    ASSERT_TRUE(std::dynamic_pointer_cast<ModelInputOsgb>(reader));
    const osg::BoundingBoxd box = readModelBound(dir.str());
    // x 410 is the edge of tile 4's grid, which starts at x 400 and is 10 wide; z 100 is tile 1's
    // untextured drawable.
    EXPECT_EQ(box.xMax(), 410.0);
    EXPECT_EQ(box.zMax(), 100.0);

    Model model;
    ASSERT_TRUE(model.load(dir.str()));
    EXPECT_EQ(model.path, dir.str());
    // Five tiles, because tile 5 has no root file named after its folder.
    EXPECT_EQ(model.root->children.size(), 5u);
    // The chosen files give 4 quadrant meshes in tile 0, 2 in tile 1 and one each in tiles 2 to 4,
    // which makes 9.
    EXPECT_EQ(model.meshes.size(), 9u);
    // The chosen files: tile 0's finer level at y 20, tile 1 to z 100, roots up to x 410.
    EXPECT_EQ(model.bound.yMax(), 20.0);
    EXPECT_EQ(model.bound.xMax(), 410.0);
    for (const auto& mesh : model.meshes) EXPECT_EQ(mesh->faceNormals.size(), mesh->triangles.size());
}

// Tile files that are a pipe or a link to /dev/zero are refused at once, each with an ERROR line
// naming it; the other tiles still read.
TEST(ModelInputOsgb, TileFilesThatAreNoRegularFilesAreRefused) {
    vantrel_test::TempDir dir("osgbhostile");
    ASSERT_TRUE(vantrel_test::osgb::writeTileSet(dir.str()));
    // Each folder and its file share a name, as the fixture's tile roots do, so both are taken as
    // tile roots.
    std::filesystem::create_directories(dir / "Tile_pipe");
    std::filesystem::create_directories(dir / "Tile_zero");
    const std::string pipe = (dir / "Tile_pipe" / "Tile_pipe.osgb").string();
    const std::string zero = (dir / "Tile_zero" / "Tile_zero.osgb").string();
    // Reading a fifo waits for a writer and /dev/zero never ends, so these files must be refused
    // by type rather than read.
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", zero);
    installModelInputs();
    installOsgbInput();
    EXPECT_TRUE(vantrel_test::endsInChild([&] {
        vantrel_test::LogCapture log;
        Model model;
        const bool loaded = model.load(dir.str());
        const osg::BoundingBoxd box = readModelBound(dir.str());
        // The counts and the bound equal those of the plain tile set, so the two odd tiles add
        // nothing.
        bool ok = loaded && model.meshes.size() == 9u && box.xMax() == 410.0;
        for (const std::string& file : {pipe, zero})
            ok = ok && log.hasAll(google::GLOG_ERROR, {"osg load file failed:" + file, "not a regular file"});
        return ok;
    }));
}
