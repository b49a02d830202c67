/*
 * Tests ModelInputFbx on ASCII FBX files that the fixture writes into a per-test temporary folder.
 * It covers the node tree and matrices after unit and axis conversion, the one warning naming that
 * conversion, geometric offsets, sharing of meshes, materials and textures, texture lookup, the
 * bound read without a load and its agreement with the loaded model, and failure on unreadable or
 * damaged files. Most tests start from fx::groupAndPanel() and patch its text (axes, unit, extra
 * properties) before writing it. Each load uses a fresh reader.
 */
#include "input/ModelInputFbx.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <random>

#include "FbxFixture.h"
#include "support/LogCapture.h"
#include "core/Model.h"
#include "support/TestSupport.h"

namespace {

namespace fx = vantrel_test::fbx;
using PELK::Model;
using PELK::ModelInputFbx;
using PELK::ModelNode;
using vantrel_test::LogCapture;
using vantrel_test::TempDir;

// Finds a direct child by name. On a miss it records a non-fatal failure and returns an empty
// node, so later lookups fail instead of dereferencing null.
std::shared_ptr<ModelNode> child(const std::shared_ptr<ModelNode>& parent, const std::string& name) {
    for (const auto& c : parent->children)
        if (c->name == name) return c;
    ADD_FAILURE() << "no node " << name << " under " << parent->name;
    return std::make_shared<ModelNode>();
}

void expectNear(const osg::Vec3d& actual, const osg::Vec3d& expected, double tolerance = 1e-5) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << "component " << i;
}

class FbxReader : public ::testing::Test {
protected:
    // The default name scene.fbx is why the .fbm folder at 730 is "scene.fbm".
    std::string write(const std::string& fbx, const std::string& name = "scene.fbx") {
        const std::string path = (dir_ / name).string();
        vantrel_test::writeFile(path, fbx);
        return path;
    }
    bool load(const std::string& path, Model& model) { return ModelInputFbx(path).load(model); }

    TempDir dir_{"fbxreader"};
};

TEST_F(FbxReader, NodeTreeAndMatricesInZUpMetres) {
    struct Case {
        const char* name;
        bool zUp;
        const char* unitScaleFactor;
        osg::Vec3d boxCorner;  // the cube's (1, 1, 1) through box's matrix
    };
    // The Z-up metre file places (1,1,1) at (111,201,301). The centimetre Y-up file holds the same
    // numbers: scaling by 0.01 gives (1.11, 2.01, 3.01) in Y up, and turning to Z up, (x, -z, y),
    // gives (1.11, -3.01, 2.01).
    const Case cases[] = {
        {"Y up, centimetres", false, "1", {1.11, -3.01, 2.01}},
        {"Z up, metres", true, "100", {111, 201, 301}},
    };
    fx::SceneSpec spec = fx::groupAndPanel();
    // Added last at the root, so the order check expects it third.
    spec.nodes.push_back(fx::NodeSpec("\xe5\xa1\x94\xe6\xa5\xbc"));  // UTF-8 names stay UTF-8 (the local code page)
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string fbx = fx::writeAscii(spec);
        if (c.zUp) fx::makeZUp(fbx, c.unitScaleFactor);
        Model model;
        ASSERT_TRUE(load(write(fbx), model));
        ASSERT_TRUE(model.root);
        EXPECT_EQ(model.root->name, "RootNode");
        // The root's children keep the file's order.
        ASSERT_EQ(model.root->children.size(), 3u);
        auto order = model.root->children.begin();
        EXPECT_EQ((*order++)->name, "group");
        EXPECT_EQ((*order++)->name, "panel");
        EXPECT_EQ((*order)->name, "\xe5\xa1\x94\xe6\xa5\xbc");
        const auto group = child(model.root, "group");
        // A grouping node keeps the identity, whatever its transform; its children carry it.
        EXPECT_TRUE(group->matrix.isIdentity());
        EXPECT_TRUE(model.root->matrix.isIdentity());
        const auto box = child(group, "box");
        ASSERT_EQ(box->meshes.size(), 1u);
        // Vertices stay in the node's own frame; the matrix alone places them.
        const auto& vertices = box->meshes[0]->vertices;
        // The mesh still holds the untransformed corner (1,1,1).
        ASSERT_NE(std::find(vertices.begin(), vertices.end(), osg::Vec3f(1, 1, 1)), vertices.end());
        // Tolerance is relative: 1e-5 of the corner's distance from the origin.
        expectNear(box->matrix.preMult(osg::Vec3d(1, 1, 1)), c.boxCorner, 1e-5 * c.boxCorner.length());
    }
}

// A file not in Z up metres is converted, and one WARNING line says what was applied.
TEST_F(FbxReader, UnitAndAxisConversionIsNamedOnce) {
    const struct {
        const char* name;
        bool zUp;
        const char* unitScaleFactor;
        std::string line;  // after "input FILE: "; empty for none
    } cases[] = {
        {"Y up, centimetres", false, "1",
         "FBX unit centimetre (UnitScaleFactor 1) and Y up applied: scaled by 0.01, turned to Z up"},
        {"Y up, metres", false, "100", "FBX Y up applied: turned to Z up"},
        {"Z up, millimetres", true, "0.1", "FBX unit millimetre (UnitScaleFactor 0.1) applied: scaled by 0.001"},
        {"Z up, inches", true, "2.54", "FBX unit inch (UnitScaleFactor 2.54) applied: scaled by 0.0254"},
        {"Z up, metres", true, "100", ""},
    };
    // Factor "1" is treated as centimetres and "100" as metres; only the Z-up metre case names
    // nothing.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string fbx = fx::writeAscii(fx::groupAndPanel());
        fx::setAxesAndUnit(fbx, c.zUp, c.unitScaleFactor);
        const std::string path = write(fbx);
        LogCapture log;
        Model model;
        ASSERT_TRUE(load(path, model));
        // The warning lines are gathered over both the load and this bound read, and must still
        // come to exactly one.
        EXPECT_TRUE(ModelInputFbx(path).getBound().valid());
        std::vector<std::string> named;
        // substr skips "input " (6 characters), the path, and ": " (2 characters): path.size() +
        // 8.
        for (const auto& line : log.lines())
            if (line.severity == google::GLOG_WARNING && line.text.rfind("input " + path + ": ", 0) == 0)
                named.push_back(line.text.substr(path.size() + 8));
        EXPECT_EQ(named, c.line.empty() ? std::vector<std::string>() : std::vector<std::string>{c.line});
    }
}

TEST_F(FbxReader, GeometricOffsetMovesOnlyTheNodesOwnMesh) {
    fx::SceneSpec spec = fx::groupAndPanel();
    // lid goes under group → box with its own offset (0, 5, 0) and uses mesh 1.
    spec.nodes[0].children[0].children.push_back(fx::NodeSpec("lid", {0, 5, 0}));
    spec.nodes[0].children[0].children.back().meshes = {1};
    std::string fbx = fx::writeAscii(spec);
    fx::makeZUp(fbx, "100");
    // The file is in Z-up metres, so 0, 0, 7 needs no conversion.
    fx::addModelProperty(fbx, "box", "P: \"GeometricTranslation\", \"Vector3D\", \"Vector\", \"\", 0, 0, 7");
    Model model;
    ASSERT_TRUE(load(write(fbx), model));
    const auto box = child(child(model.root, "group"), "box");
    const auto lid = child(box, "lid");
    // Box's node origin is (110,200,300); its geometric translation adds 7 in z to its own matrix
    // only.
    expectNear(box->matrix.preMult(osg::Vec3d(0, 0, 0)), {110, 200, 307});
    // lid, a child of box, sits at box's origin plus (0,5,0), without the 7.
    expectNear(lid->matrix.preMult(osg::Vec3d(0, 0, 0)), {110, 205, 300});
    // twin uses the same geometry without an offset of its own.
    expectNear(child(child(model.root, "group"), "twin")->matrix.preMult(osg::Vec3d(0, 0, 0)), {100, 200, 300});
}

TEST_F(FbxReader, SharedMaterialsAndInstancedMeshes) {
    fx::SceneSpec spec = fx::groupAndPanel();
    // Mesh 1 (the panel's quad) takes material 0, red.
    spec.meshes[1].material = 0;  // the panel's quad takes red too
    Model model;
    ASSERT_TRUE(load(write(fx::writeAscii(spec)), model));
    const auto group = child(model.root, "group");
    const auto box = child(group, "box");
    const auto twin = child(group, "twin");
    const auto panel = child(model.root, "panel");
    // One geometry in two nodes: the same Mesh objects, listed once in the model.
    ASSERT_EQ(box->meshes.size(), 1u);
    // The same pointers, not copies.
    EXPECT_EQ(twin->meshes, box->meshes);
    // Three nodes use two geometries, giving two meshes.
    EXPECT_EQ(model.meshes.size(), 2u);
    // One material used by both geometries: one Material.
    ASSERT_EQ(model.materials.size(), 1u);
    ASSERT_EQ(panel->meshes.size(), 1u);
    EXPECT_EQ(panel->meshes[0]->material, model.materials[0]);
    EXPECT_EQ(box->meshes[0]->material, model.materials[0]);
    EXPECT_EQ(model.materials[0]->color, osg::Vec4f(1, 0, 0, 1));
    EXPECT_EQ(model.materials[0]->opacity, 1.0f);
    // The quad was triangulated; each mesh keeps its bound.
    EXPECT_EQ(panel->meshes[0]->triangles.size(), 2u);
    EXPECT_EQ(panel->meshes[0]->vertices.size(), 4u);
    EXPECT_TRUE(panel->meshes[0]->bound.valid());
}

TEST_F(FbxReader, TexturesFoundByTheThreeRules) {
    // getColor packs alpha in the top byte and red in the bottom byte, so red reads 0xff0000ff.
    const std::string red = fx::pngBytes(255, 0, 0, 255);
    const std::string green = fx::pngBytes(0, 255, 0, 255);
    const std::string blue = fx::pngBytes(0, 0, 255, 255);
    // Stored as a Windows path that does not exist here; the file lies beside the FBX file.
    vantrel_test::writeFile(dir_ / "red.png", red);
    // Stored relative, with backslashes, under a subfolder of the FBX file's folder.
    std::filesystem::create_directories(dir_ / "tex");
    vantrel_test::writeFile(dir_ / "tex" / "green.png", green);
    // Only in the folder named after the FBX file plus ".fbm".
    std::filesystem::create_directories(dir_ / "scene.fbm");
    vantrel_test::writeFile(dir_ / "scene.fbm" / "blue.png", blue);

    fx::SceneSpec spec = fx::groupAndPanel();
    // A relative backslash path under tex, and an absolute path to a missing folder that can only
    // be resolved through scene.fbm.
    spec.materials[1].diffuseTexture = "tex\\green.png";
    spec.materials[1].opacityTexture = "D:\\gone\\blue.png";
    // A forward-slash path in another folder, resolved beside the FBX to the same red.png.
    spec.materials.push_back(fx::MaterialSpec("alsoRed", {1, 1, 1}, "E:/elsewhere/red.png"));
    spec.materials.push_back(fx::MaterialSpec("missing", {1, 1, 1}, "C:\\nowhere\\missing.png"));
    spec.meshes.push_back(fx::cube(1.0f, true));
    spec.meshes.back().material = 2;
    spec.meshes.push_back(fx::cube(1.0f, true));
    spec.meshes.back().material = 3;
    spec.nodes.push_back(fx::NodeSpec("third"));
    spec.nodes.back().meshes = {2};
    spec.nodes.push_back(fx::NodeSpec("fourth"));
    spec.nodes.back().meshes = {3};
    Model model;
    ASSERT_TRUE(load(write(fx::writeAscii(spec)), model));
    // The two materials of groupAndPanel plus the two pushed here.
    ASSERT_EQ(model.materials.size(), 4u);
    const auto& boxMaterial = child(child(model.root, "group"), "box")->meshes.at(0)->material;
    const auto& panelMaterial = child(model.root, "panel")->meshes.at(0)->material;
    const auto& thirdMaterial = child(model.root, "third")->meshes.at(0)->material;
    const auto& fourthMaterial = child(model.root, "fourth")->meshes.at(0)->material;
    ASSERT_TRUE(boxMaterial && boxMaterial->diffuseTexture);
    EXPECT_EQ(boxMaterial->diffuseTexture->path, (dir_ / "red.png").string());
    EXPECT_EQ(boxMaterial->diffuseTexture->getColor(0.5f, 0.5f, 0, 0), 0xff0000ffu);
    ASSERT_TRUE(panelMaterial && panelMaterial->diffuseTexture && panelMaterial->opacityTexture);
    EXPECT_EQ(panelMaterial->diffuseTexture->getColor(0.5f, 0.5f, 0, 0), 0xff00ff00u);
    EXPECT_EQ(panelMaterial->opacityTexture->getColor(0.5f, 0.5f, 0, 0), 0xffff0000u);
    // Two names of the same file give one texture.
    ASSERT_TRUE(thirdMaterial);
    EXPECT_EQ(thirdMaterial->diffuseTexture, boxMaterial->diffuseTexture);
    // A texture found nowhere leaves the material without it; the load goes on.
    ASSERT_TRUE(fourthMaterial);
    EXPECT_FALSE(fourthMaterial->diffuseTexture);
    // red, green and blue; the missing file adds none.
    EXPECT_EQ(model.textures.size(), 3u);
}

TEST_F(FbxReader, EmbeddedTextureIsDecodedFromMemory) {
    fx::SceneSpec spec = fx::groupAndPanel();
    // The material names the texture "*0", and its bytes exist only inside the FBX.
    spec.embedded.push_back({"wall.png", fx::pngBytes(10, 20, 30, 255)});
    spec.materials[1].diffuseTexture = "*0";
    const std::string path = write(fx::writeAscii(spec));
    // Counts the folder's entries before the load, so any file written during it shows up at the
    // end.
    const auto before = std::distance(std::filesystem::directory_iterator(dir_.path()), {});
    Model model;
    ASSERT_TRUE(load(path, model));
    const auto& material = child(model.root, "panel")->meshes.at(0)->material;
    ASSERT_TRUE(material && material->diffuseTexture);
    // 0xff1e140a reads back as alpha 0xff, blue 0x1e = 30, green 0x14 = 20 and red 0x0a = 10.
    EXPECT_EQ(material->diffuseTexture->getColor(0.5f, 0.5f, 0, 0), 0xff1e140au);
    EXPECT_NE(material->diffuseTexture->path.find("wall.png"), std::string::npos);
    // Nothing was written beside the input (no extracted .fbm folder).
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), before);
}

TEST_F(FbxReader, BoundWithoutBuildingMeshes) {
    struct Case {
        const char* name;
        bool zUp;
        osg::Vec3d min, max;
    };
    // Same geometry as the matrix test: the Y-up centimetre box is the metre box scaled by 0.01
    // with (x, y, z) → (x, -z, y).
    const Case cases[] = {
        {"Y up, centimetres", false, {0, -3.01, 0}, {1.11, 0, 2.01}},
        {"Z up, metres", true, {0, 0, 0}, {111, 201, 301}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string fbx = fx::writeAscii(fx::groupAndPanel());
        if (c.zUp) fx::makeZUp(fbx, "100");
        const std::string path = write(fbx);
        LogCapture log;
        const osg::BoundingBoxd box = ModelInputFbx(path).getBound();
        ASSERT_TRUE(box.valid());
        // Tolerance is 1e-5 of the box diagonal.
        expectNear(box._min, c.min, 1e-5 * (c.max - c.min).length());
        expectNear(box._max, c.max, 1e-5 * (c.max - c.min).length());
        EXPECT_TRUE(log.has(google::GLOG_INFO, "lImporter->Initialize success"));
        EXPECT_TRUE(log.has(google::GLOG_INFO, "ComputeBoundingBoxMinMaxCenter success:"));
        // The box agrees with the loaded model's.
        Model model;
        ASSERT_TRUE(load(path, model));
        // The bound is computed before its comparison.
        model.computeBound();
        expectNear(model.bound._min, c.min, 1e-5 * (c.max - c.min).length());
        expectNear(model.bound._max, c.max, 1e-5 * (c.max - c.min).length());
    }
}

// A control point that is not finite makes no triangle: the triangles that use it are left out and
// counted in one WARNING, and the box read without a load leaves the point out as well.
TEST_F(FbxReader, NonFiniteControlPointsMakeNoTriangle) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        const char* name;
        // 1e300 still loses its triangle in the load (all four cases expect 2 triangles), but the
        // bound read keeps it, so only the other three check the box.
        double x;  // of control point 4
        bool inBox;  // finite as a double, so in the box
    } cases[] = {
        {"nan", std::numeric_limits<double>::quiet_NaN(), false},
        {"inf", inf, false},
        {"-inf", -inf, false},
        {"beyond the float range", 1e300, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fx::SceneSpec spec;
        spec.meshes.push_back(fx::cube(1.0f, true));
        spec.nodes.push_back(fx::NodeSpec("quad"));
        spec.nodes.back().meshes = {0};
        std::string fbx = fx::writeAscii(spec);
        fx::makeZUp(fbx, "100");
        fx::replaceGeometry(fbx, fx::geometryOf(fbx, "quad"),
                            fx::verticesBlock({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {c.x, 0.5, 0}}) +
                                fx::polygonsBlock({{0, 1, 2}, {0, 2, 3}, {1, 4, 2}}) + fx::layerTable(false, false, false));
        const std::string path = write(fbx);
        LogCapture log;
        Model model;
        ASSERT_TRUE(load(path, model));
        ASSERT_EQ(model.meshes.size(), 1u);
        // Dropping that triangle also leaves point 4 unused: 4 vertices, with x no larger than 1.
        EXPECT_EQ(model.meshes.front()->triangles.size(), 2u);
        EXPECT_EQ(model.meshes.front()->vertices.size(), 4u);
        EXPECT_EQ(model.meshes.front()->bound.xMax(), 1.0);
        // The drop is reported in exactly one WARNING.
        EXPECT_EQ(log.count(google::GLOG_WARNING, "dropped:1 file:" + path), 1u);
        if (c.inBox) continue;
        const osg::BoundingBoxd box = ModelInputFbx(path).getBound();
        ASSERT_TRUE(box.valid());
        expectNear(box._min, {0, 0, 0});
        expectNear(box._max, {1, 1, 0});
    }
}

TEST_F(FbxReader, UnreadableFilesGiveTheEmptyBoxAndAFailedLoad) {
    struct Case {
        const char* name;
        std::string bytes;  // none: the file is missing
    };
    // "missing" has no bytes, so no file is written; "truncated" keeps the first third of a good
    // file.
    const std::string good = fx::writeAscii(fx::groupAndPanel());
    const Case cases[] = {
        {"missing", ""},
        {"not FBX", "solid cube\nendsolid\n"},
        {"truncated", good.substr(0, good.size() / 3)},
        {"old version", "; FBX 6.1.0 project file\nFBXHeaderExtension:  {\n\tFBXVersion: 6100\n}\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir_ / (std::string(c.name) + ".fbx")).string();
        if (!c.bytes.empty()) vantrel_test::writeFile(path, c.bytes);
        LogCapture log;
        const osg::BoundingBoxd box = ModelInputFbx(path).getBound();
        EXPECT_FALSE(box.valid());
        // A failed read returns a default-constructed box exactly.
        EXPECT_EQ(box._min, osg::BoundingBoxd()._min);
        EXPECT_EQ(box._max, osg::BoundingBoxd()._max);
        Model model;
        EXPECT_FALSE(load(path, model));
        EXPECT_TRUE(log.has(google::GLOG_INFO, "load fbx failed:"));
        EXPECT_GE(log.count(google::GLOG_ERROR, "FbxImporter::"), 1u);
        const std::string name = c.name;
        // These two fail before the importer's initialisation is logged.
        if (name == "missing" || name == "not FBX") {
            EXPECT_FALSE(log.has(google::GLOG_INFO, "lImporter->Initialize success"));
        }
        if (name == "old version") {
            EXPECT_TRUE(log.has(google::GLOG_ERROR, "FBX file format version for file:"));
        }
    }
}

// Damaged copies of a valid file (fixed seed): each load either succeeds with consistent meshes
// or fails; none crashes.
TEST_F(FbxReader, DamagedCopiesLoadOrFailCleanly) {
    fx::SceneSpec spec = fx::groupAndPanel();
    // Mesh 0 gets 8 normals and 8 coordinates, so the damage can also hit those layers.
    spec.meshes[0].normals.assign(8, {0, 0, 1});
    spec.meshes[0].uvs.assign(8, {0.5f, 0.5f});
    const std::string good = fx::writeAscii(spec);
    const char* tokens[] = {"-1", "99999", "0", "*", "{", "}", ",", "nan", "-2147483648", "1e308", "\"",
                            "ByPolygon", "ByVertice", "IndexToDirect"};
    // The fixed seed makes the same 100 damaged files every run.
    std::mt19937 random(20261213);
    int loaded = 0;
    for (int i = 0; i < 100; ++i) {
        std::string damaged = good;
        // Between 1 and 4 edits. Each replaces 1 to 6 characters with a token or inserts it;
        // std::string::replace clamps a count that runs past the end.
        for (int edits = 1 + random() % 4; edits > 0; --edits) {
            // at < size, so every edit starts inside the text.
            const size_t at = random() % damaged.size();
            const char* token = tokens[random() % (sizeof(tokens) / sizeof(tokens[0]))];
            if (random() % 2)
                damaged.replace(at, 1 + random() % 6, token);
            else
                damaged.insert(at, token);
        }
        const std::string path = write(damaged);
        Model model;
        if (load(path, model)) {
            ++loaded;
            // Every triangle index of a successful load stays within its mesh's vertices.
            for (const auto& mesh : model.meshes)
                for (const auto& t : mesh->triangles)
                    for (int k = 0; k < 3; ++k) ASSERT_LT(t[k], mesh->vertices.size());
        }
        // The bound read only has to return.
        ModelInputFbx(path).getBound();
    }
    // At least one of the 100 loads succeeds, so the test checks more than the failure path.
    EXPECT_GT(loaded, 0);
}

TEST_F(FbxReader, FactoryAndModelLoadReachTheReader) {
    PELK::installModelInputs();
    PELK::installFbxInput();
    // An upper-case ".FBX" must still reach the FBX reader through the factory.
    const std::string path = write(fx::writeAscii(fx::groupAndPanel()), "Upper.FBX");
    const auto reader = PELK::ModelInput::create(path);
    ASSERT_TRUE(reader);
    EXPECT_NE(dynamic_cast<ModelInputFbx*>(reader.get()), nullptr);
    EXPECT_EQ(reader->path, path);
    Model model;
    ASSERT_TRUE(model.load(path));
    EXPECT_EQ(model.meshes.size(), 2u);
    EXPECT_EQ(model.path, path);
    // The default file is in Y-up centimetres, so its maximum is (1.11, 0, 2.01), as in
    // BoundWithoutBuildingMeshes.
    expectNear(model.bound._max, {1.11, 0, 2.01});
    expectNear(PELK::readModelBound(path)._max, model.bound._max);
}

}  // namespace
