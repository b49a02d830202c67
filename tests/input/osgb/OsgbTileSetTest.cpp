#include "input/osgb/OsgbTileSet.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <set>

#include <osg/Geode>

#include "core/Material.h"
#include "core/Mesh.h"
#include "core/Model.h"
#include "core/Texture.h"
#include "support/LogCapture.h"
#include "input/osgb/OsgbFixture.h"
#include "support/SuiteSetUp.h"
#include "support/TestSupport.h"

using namespace PELK;
using vantrel_test::LogCapture;
using vantrel_test::SuiteSetUp;
using vantrel_test::TempDir;
namespace fs = std::filesystem;

namespace {

std::string tile(int i) {
    char name[32];
    std::snprintf(name, sizeof name, "Tile_+%03d_+000", i);
    return name;
}

// The fixture tile set, written once by the fixture program.
class OsgbTileSet : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setUp_.run([] {
            dir_ = new TempDir("osgbset");
            const std::string command = std::string("\"") + OSGB_FIXTURE_PROGRAM + "\" \"" + dir_->str() + "\"";
            ASSERT_EQ(std::system(command.c_str()), 0) << command;
        });
    }
    void SetUp() override { setUp_.check(); }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string at(const std::string& relative) { return (dir_->path() / relative).string(); }
    static std::string root(int i) { return at(tile(i) + "/" + tile(i) + ".osgb"); }
    static TempDir* dir_;
    static inline SuiteSetUp setUp_;
};
TempDir* OsgbTileSet::dir_ = nullptr;

}  // namespace

TEST_F(OsgbTileSet, ChainWalkChoosesOneFilePerTile) {
    struct Case {
        std::string what;
        int tile;
        std::string chosen;
    };
    const std::vector<Case> cases = {
        {"one child naming four: the child", 0, tile(0) + "/" + tile(0) + "_L16_0.osgb"},
        {"two children: the root", 1, tile(1) + "/" + tile(1) + ".osgb"},
        {"one missing child: the root", 2, tile(2) + "/" + tile(2) + ".osgb"},
        {"a loop: the file naming a passed one", 3, tile(3) + "/" + tile(3) + "_L17_0.osgb"},
        {"a child named with \\: in its sub-folder", 4, tile(4) + "/sub/" + tile(4) + "_L16_0.osgb"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> files{"earlier"};
        LogCapture log;
        EXPECT_TRUE(collectLodFiles(root(c.tile), files)) << c.what;
        EXPECT_EQ(files, (std::vector<std::string>{"earlier", at(c.chosen)})) << c.what;
        EXPECT_EQ(log.count(google::GLOG_WARNING, "loops"), c.tile == 3 ? 1u : 0u) << c.what;
        EXPECT_EQ(log.count(google::GLOG_ERROR), c.tile == 2 ? 1u : 0u) << c.what;
    }
    std::vector<std::string> files;
    EXPECT_FALSE(collectLodFiles(at(tile(5) + "/" + tile(5) + ".osgb"), files));
    EXPECT_TRUE(files.empty());
}

TEST_F(OsgbTileSet, LoadsOneNodePerChosenFileInWorldCoordinates) {
    Model model;
    LogCapture log;
    ASSERT_TRUE(loadOsgbTileSet(dir_->str(), model));
    ASSERT_TRUE(model.root);
    EXPECT_TRUE(model.root->meshes.empty());

    std::vector<std::string> names;
    size_t meshCount = 0;
    for (const auto& node : model.root->children) {
        names.push_back(node->name);
        EXPECT_TRUE(node->matrix.isIdentity());
        EXPECT_TRUE(node->children.empty());
        meshCount += node->meshes.size();
    }
    std::vector<std::string> expected;
    for (const auto& f : vantrel_test::osgb::tileSetChosenFiles()) expected.push_back(at(f));
    EXPECT_EQ(names, expected);

    // The model's mesh list is the nodes' meshes, file by file.
    std::vector<Mesh*> fromNodes, fromModel;
    for (const auto& node : model.root->children)
        for (const auto& m : node->meshes) fromNodes.push_back(m.get());
    for (const auto& m : model.meshes) fromModel.push_back(m.get());
    EXPECT_EQ(fromNodes, fromModel);
    EXPECT_EQ(meshCount, 9u);

    // Tile 0: four quadrants turned a quarter about x and moved 20 along y, one shared texture.
    const auto& quads = model.root->children.front()->meshes;
    ASSERT_EQ(quads.size(), 4u);
    osg::BoundingBoxd box;
    for (const auto& m : quads) {
        box.expandBy(m->bound);
        EXPECT_EQ(m->material, quads[0]->material);
        ASSERT_EQ(m->normals.size(), m->vertices.size()) << "smoothed, then turned";
        for (const auto& n : m->normals) EXPECT_NEAR(std::abs(n.y()), 1.0f, 1e-5);
    }
    EXPECT_NEAR(box.xMin(), 0.0, 1e-5);
    EXPECT_NEAR(box.xMax(), 10.0, 1e-5);
    EXPECT_NEAR(box.yMin(), 20.0, 1e-5);
    EXPECT_NEAR(box.yMax(), 20.0, 1e-5);
    EXPECT_NEAR(box.zMin(), 0.0, 1e-5);
    EXPECT_NEAR(box.zMax(), 10.0, 1e-5);

    // Tile 1: the external image, and the untextured drawable above it with its own colour.
    const auto& second = *std::next(model.root->children.begin());
    ASSERT_EQ(second->meshes.size(), 2u);
    EXPECT_EQ(second->meshes[0]->bound.zMax(), 5.0);
    const Texture& external = *second->meshes[0]->material->diffuseTexture;
    EXPECT_EQ(external.width, 8);
    EXPECT_EQ(external.height, 4);
    const Mesh& plain = *second->meshes[1];
    EXPECT_EQ(plain.material->diffuseTexture, nullptr);
    EXPECT_EQ(plain.material->color, vantrel_test::osgb::untexturedColour());
    EXPECT_EQ(plain.triangles.size(), 8u);
    EXPECT_EQ(plain.bound.zMin(), 100.0);

    // Textures: each file's distinct ones, once; none shared between files.
    EXPECT_EQ(model.textures.size(), 5u);
    std::set<Texture*> distinct;
    for (const auto& t : model.textures) distinct.insert(t.get());
    EXPECT_EQ(distinct.size(), 5u);
    for (const auto& m : model.meshes) {
        if (m.get() == &plain) continue;
        EXPECT_TRUE(distinct.count(m->material->diffuseTexture.get()));
    }

    // The only ERROR lines: the missing child of tile 2 and the folder without a root file.
    EXPECT_EQ(log.count(google::GLOG_ERROR), 2u);
    EXPECT_EQ(log.count(google::GLOG_ERROR, tile(5)), 1u);
}

TEST_F(OsgbTileSet, BoundIsTheUnionOfTheRootFilesMeshes) {
    LogCapture log;
    const osg::BoundingBoxd box = osgbTileSetBound(dir_->str());
    // Root grids at x 0, 100, ... 400, and tile 1's untextured drawable at z 100. The chosen finer
    // files (tile 0's at y 20) are not in it.
    EXPECT_EQ(box.xMin(), 0.0);
    EXPECT_EQ(box.xMax(), 410.0);
    EXPECT_EQ(box.yMin(), 0.0);
    EXPECT_EQ(box.yMax(), 10.0);
    EXPECT_EQ(box.zMin(), 0.0);
    EXPECT_EQ(box.zMax(), 100.0);
    EXPECT_EQ(log.count(google::GLOG_ERROR), 1u) << "only tile 5's missing root file is opened and fails";
}

// Either way the load gives nothing, and an ERROR says why: a folder input is read as a tile
// set whatever its name, so a folder named "x.obj" ends here too.
TEST(OsgbTileSetEdges, NoTileFolderAndNoTriangles) {
    TempDir dir("osgbedge");
    Model model;
    LogCapture log;
    EXPECT_FALSE(loadOsgbTileSet(dir.str(), model));
    EXPECT_EQ(model.root, nullptr);
    TempDir other("osgbedge");
    const fs::path named = other / "x.obj";
    vantrel_test::writeFile(named / "x.obj", "v 0 0 0\n");
    EXPECT_FALSE(loadOsgbTileSet(named.string(), model));
    EXPECT_TRUE(log.has(google::GLOG_ERROR, "osgb tile set has no tile folder (T/T.osgb):" + named.string()));
    EXPECT_FALSE(osgbTileSetBound(dir.str()).valid());
    EXPECT_FALSE(loadOsgbTileSet((dir / "missing").string(), model));

    // A tile of lines only, textured and not.
    fs::create_directories(dir / "T");
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    for (bool textured : {true, false}) {
        namespace o = vantrel_test::osgb;
        osg::ref_ptr<osg::Geometry> lines = o::makeGrid(o::GridOptions());
        lines->setPrimitiveSet(0, new osg::DrawArrays(GL_LINES, 0, 4));
        if (textured) lines->setStateSet(o::texturedState(o::makeImage(4, 4, GL_RGB, 1)));
        geode->addDrawable(lines);
    }
    ASSERT_TRUE(vantrel_test::osgb::writeScene((dir / "T" / "T.osgb").string(), *geode));
    EXPECT_FALSE(osgbTileSetBound(dir.str()).valid());
    ASSERT_TRUE(loadOsgbTileSet(dir.str(), model)) << "a tile set without meshes still loads";
    EXPECT_EQ(model.root->children.size(), 1u);
    EXPECT_TRUE(model.meshes.empty());
    EXPECT_TRUE(log.has(google::GLOG_ERROR, "osgb tile set has no mesh:" + dir.str()));
}

// Drawables without a texture load beside the textured ones as meshes of their colour, with all
// their triangles, and widen the box; a set of such tiles alone loads as well.
TEST(OsgbTileSetEdges, UntexturedDrawablesLoadWithTheirColour) {
    namespace o = vantrel_test::osgb;
    for (bool withTextured : {true, false}) {
        SCOPED_TRACE(withTextured ? "mixed" : "untextured only");
        TempDir dir("osgbplain");
        // Tile 0: a textured grid (if any) and a grid of 4 x 4 cells of a material colour at z 50;
        // tile 1: a grid of 3 x 3 cells without any state at x 100.
        o::GridOptions coloured;
        coloured.origin = osg::Vec3d(0, 0, 50);
        coloured.size = 20.0;
        coloured.cells = 4;
        osg::ref_ptr<osg::Geode> first = new osg::Geode;
        if (withTextured) {
            osg::ref_ptr<osg::Geometry> textured = o::makeGrid(o::GridOptions());
            textured->setStateSet(o::texturedState(o::makeImage(4, 4, GL_RGB, 1)));
            first->addDrawable(textured);
        }
        osg::ref_ptr<osg::Geometry> plain = o::makeGrid(coloured);
        plain->setStateSet(o::texturedState(nullptr, osg::Vec4(0.2f, 0.4f, 0.6f, 0.8f)));
        first->addDrawable(plain);
        o::GridOptions bare;
        bare.origin = osg::Vec3d(100, 0, 0);
        bare.cells = 3;
        osg::ref_ptr<osg::Geode> second = new osg::Geode;
        second->addDrawable(o::makeGrid(bare));
        for (int t = 0; t < 2; ++t) {
            fs::create_directories(dir / tile(t));
            ASSERT_TRUE(o::writeScene((dir / tile(t) / (tile(t) + ".osgb")).string(), t == 0 ? *first : *second));
        }

        LogCapture log;
        Model model;
        ASSERT_TRUE(loadOsgbTileSet(dir.str(), model));
        EXPECT_EQ(log.count(google::GLOG_ERROR), 0u);
        EXPECT_EQ(log.count(google::GLOG_WARNING), 0u);
        ASSERT_EQ(model.meshes.size(), withTextured ? 3u : 2u);
        EXPECT_EQ(model.textures.size(), withTextured ? 1u : 0u);
        const Mesh& colourMesh = **std::prev(model.meshes.end(), 2);
        const Mesh& bareMesh = *model.meshes.back();
        EXPECT_EQ(colourMesh.triangles.size(), 32u);
        EXPECT_EQ(colourMesh.material->color, osg::Vec4f(0.2f, 0.4f, 0.6f, 0.8f));
        EXPECT_EQ(colourMesh.material->diffuseTexture, nullptr);
        EXPECT_EQ(bareMesh.triangles.size(), 18u);
        EXPECT_EQ(bareMesh.material->color, osg::Vec4f(1, 1, 1, 1)) << "as an OBJ face without material";
        EXPECT_EQ(bareMesh.material->diffuseTexture, nullptr);
        for (const Mesh* mesh : {&colourMesh, &bareMesh}) {
            EXPECT_TRUE(mesh->uvs.empty());
            EXPECT_EQ(mesh->normals.size(), mesh->vertices.size());
        }

        const osg::BoundingBoxd box = osgbTileSetBound(dir.str());
        EXPECT_EQ(box.xMin(), 0.0);
        EXPECT_EQ(box.xMax(), 110.0);
        EXPECT_EQ(box.yMax(), 20.0);
        EXPECT_EQ(box.zMin(), 0.0);
        EXPECT_EQ(box.zMax(), 50.0);
    }
}

// Most exports come as a root folder that holds metadata.xml and the tile folders in Data/: given
// that folder, one ERROR names the Data folder to give instead, and no tile file is opened. A
// folder with a tile folder of its own, or whose Data folder holds none, is read as before.
TEST(OsgbTileSetEdges, AnExportsRootFolderNamesItsDataFolder) {
    TempDir dir("osgbroot");
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    vantrel_test::osgb::GridOptions grid;
    geode->addDrawable(vantrel_test::osgb::makeGrid(grid));
    geode->setStateSet(vantrel_test::osgb::texturedState(vantrel_test::osgb::makeImage(4, 4, GL_RGB, 1)));
    const fs::path root = dir / "export", data = root / "Data";
    fs::create_directories(data / "Tile_+000_+000");
    ASSERT_TRUE(vantrel_test::osgb::writeScene((data / "Tile_+000_+000" / "Tile_+000_+000.osgb").string(), *geode));
    vantrel_test::writeFile(root / "metadata.xml", "<ModelMetadata version=\"1\"><SRS>EPSG:32650</SRS></ModelMetadata>\n");
    const std::string line = "osgb tile set has no tile folder (T/T.osgb):" + root.string() +
                             ", but it has a Data folder with tile folders: give " + data.string() + " as the input";
    {
        LogCapture log;
        Model model;
        EXPECT_FALSE(osgbTileSetBound(root.string()).valid());
        EXPECT_FALSE(loadOsgbTileSet(root.string(), model));
        EXPECT_EQ(model.root, nullptr);
        EXPECT_EQ(log.count(google::GLOG_ERROR), 1u);
        EXPECT_TRUE(log.has(google::GLOG_ERROR, line));
        EXPECT_EQ(log.count(google::GLOG_WARNING), 0u);
    }
    {
        LogCapture log;
        Model model;
        EXPECT_TRUE(osgbTileSetBound(data.string()).valid());
        EXPECT_TRUE(loadOsgbTileSet(data.string(), model));
        EXPECT_EQ(model.meshes.size(), 1u);
        EXPECT_EQ(log.count(google::GLOG_ERROR), 0u);
    }
    // A tile folder beside Data: a tile set with a folder of another kind.
    fs::create_directories(root / "T");
    ASSERT_TRUE(vantrel_test::osgb::writeScene((root / "T" / "T.osgb").string(), *geode));
    {
        LogCapture log;
        Model model;
        EXPECT_TRUE(osgbTileSetBound(root.string()).valid());
        EXPECT_TRUE(loadOsgbTileSet(root.string(), model));
        EXPECT_FALSE(log.has(google::GLOG_ERROR, "give "));
    }
    // A Data folder without tile folders is no export's.
    const fs::path other = dir / "other";
    fs::create_directories(other / "Data" / "textures");
    LogCapture log;
    EXPECT_FALSE(osgbTileSetBound(other.string()).valid());
    EXPECT_FALSE(log.has(google::GLOG_ERROR, "give "));
}

TEST(OsgbTileSetEdges, LongChainsStopAtTheDepthBound) {
    TempDir dir("osgbdeep");
    const int files = maxLodChainDepth + 6;
    auto name = [](int i) { return "f" + std::to_string(i) + ".osgb"; };
    for (int i = 0; i < files; ++i) {
        osg::ref_ptr<osg::PagedLOD> lod = vantrel_test::osgb::pagedLod(nullptr, {name(i + 1)});
        ASSERT_TRUE(vantrel_test::osgb::writeScene((dir / name(i)).string(), *lod));
    }
    LogCapture log;
    std::vector<std::string> chosen;
    ASSERT_TRUE(collectLodFiles((dir / name(0)).string(), chosen));
    EXPECT_EQ(chosen, std::vector<std::string>{(dir / name(maxLodChainDepth - 1)).string()});
    EXPECT_EQ(log.count(google::GLOG_WARNING, "too deep"), 1u);
}

TEST(OsgbTileSetEdges, RootFileIsNamedAfterTheWholeFolderName) {
    EXPECT_EQ(tileRootFile("/data/set/Tile_+000_+001"), "/data/set/Tile_+000_+001/Tile_+000_+001.osgb");
    EXPECT_EQ(tileRootFile("/data/set/Block.A/"), "/data/set/Block.A/Block.A.osgb");
}

// Triangles at a vertex that is not finite are dropped in every file, with one WARNING for the
// whole input that counts them, and the vertex widens no box.
TEST(OsgbTileSetEdges, NonFiniteVerticesMakeNoTriangleAndOneWarning) {
    TempDir dir("osgbnan");
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()};
    for (int t = 0; t < 2; ++t) {
        vantrel_test::osgb::GridOptions grid;
        grid.origin = osg::Vec3d(100.0 * t, 0, 0);
        grid.cells = 2;
        osg::ref_ptr<osg::Geometry> geometry = vantrel_test::osgb::makeGrid(grid);
        // The far corner of the 3 x 3 vertices: two triangles use it.
        (*static_cast<osg::Vec3Array*>(geometry->getVertexArray()))[8] = osg::Vec3(bad[t], 10, 0);
        geometry->setStateSet(vantrel_test::osgb::texturedState(vantrel_test::osgb::makeImage(4, 4, GL_RGB, t)));
        osg::ref_ptr<osg::Geode> geode = new osg::Geode;
        geode->addDrawable(geometry);
        fs::create_directories(dir / tile(t));
        ASSERT_TRUE(vantrel_test::osgb::writeScene((dir / tile(t) / (tile(t) + ".osgb")).string(), *geode));
    }
    LogCapture log;
    Model model;
    ASSERT_TRUE(loadOsgbTileSet(dir.str(), model));
    ASSERT_EQ(model.meshes.size(), 2u);
    for (const auto& mesh : model.meshes) {
        EXPECT_EQ(mesh->triangles.size(), 6u);
        EXPECT_EQ(mesh->vertices.size(), 8u);
    }
    EXPECT_EQ(log.count(google::GLOG_WARNING, "dropped:4 folder:" + dir.str()), 1u);
    EXPECT_EQ(log.count(google::GLOG_WARNING, "dropped:"), 1u);
    model.computeBound();
    EXPECT_EQ(model.bound.xMax(), 110.0);
    EXPECT_EQ(osgbTileSetBound(dir.str()).xMax(), 110.0);
}
