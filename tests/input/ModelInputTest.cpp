#include "input/ModelInput.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "support/LogCapture.h"
#include "PlyWriter.h"
#include "core/Model.h"
#include "input/ModelInputObj.h"
#include "input/ModelInputPly.h"
#include "support/TestSupport.h"

using namespace PELK;
using namespace vantrel_test;
namespace fs = std::filesystem;

namespace {

// A 1 x 1 binary PPM of one colour.
std::string ppm(unsigned char r, unsigned char g, unsigned char b) {
    return std::string("P6\n1 1\n255\n") + static_cast<char>(r) + static_cast<char>(g) + static_cast<char>(b);
}

// Runs the test body inside another current folder.
class CurrentFolder {
public:
    explicit CurrentFolder(const fs::path& folder) : saved_(fs::current_path()) { fs::current_path(folder); }
    ~CurrentFolder() { fs::current_path(saved_); }

private:
    fs::path saved_;
};

class Installed : public ::testing::Test {
protected:
    static void SetUpTestSuite() { installModelInputs(); }
};

}  // namespace

TEST(ModelInputFactory, ChoosesTheReaderByExtensionWithoutChangingThePath) {
    TempDir dir("factory");
    for (const char* name : {"a.obj", "B.OBJ", "c.Ply", "obj", "d.obj.bak", "e.fbx", "f.txt", "g"})
        writeFile(dir / name, "x");
    fs::create_directory(dir / "tiles.obj");
    // A path without any "." is compared whole: the file "obj" in the current folder is an OBJ
    // file, the same file under a folder name is not.
    CurrentFolder here(dir.path());
    const struct {
        std::string path;
        const char* reader;  // "obj", "ply" or null
    } cases[] = {{(dir / "a.obj").string(), "obj"}, {(dir / "B.OBJ").string(), "obj"}, {"c.Ply", "ply"},
                 {"obj", "obj"}, {(dir / "obj").string(), nullptr}, {"d.obj.bak", nullptr},
                 {"e.fbx", nullptr}, {"f.txt", nullptr}, {"g", nullptr}};
    for (const auto& c : cases) {
        const std::string& path = c.path;
        const auto reader = ModelInput::create(path);
        if (!c.reader) {
            EXPECT_FALSE(reader) << path;
            continue;
        }
        ASSERT_TRUE(reader) << path;
        EXPECT_EQ(reader->path, path);
        if (std::string(c.reader) == "obj")
            EXPECT_TRUE(std::dynamic_pointer_cast<ModelInputObj>(reader)) << path;
        else
            EXPECT_TRUE(std::dynamic_pointer_cast<ModelInputPly>(reader)) << path;
        // OBJ and PLY inputs report no box without loading.
        EXPECT_FALSE(reader->getBound().valid());
    }

    LogCapture log;
    const std::string missing = (dir / "missing.obj").string();
    EXPECT_FALSE(ModelInput::create(missing));
    EXPECT_TRUE(log.hasAll(google::GLOG_ERROR, {"file not exist:", missing}));
}

// A path that is there but cannot be followed is named with the reason, not as a missing file.
TEST(ModelInputFactory, APathThatCannotBeFollowedIsNamedWithTheReason) {
    TempDir dir("factory");
    writeFile(dir / "plain.txt", "x");
    fs::create_symlink("loop-b.obj", dir / "loop-a.obj");
    fs::create_symlink("loop-a.obj", dir / "loop-b.obj");
    fs::create_symlink("self.obj", dir / "self.obj");
    fs::create_symlink("gone.obj", dir / "dangling.obj");
    const struct {
        std::string name;
        const char* line;
    } cases[] = {
        {"loop-a.obj", "input cannot be read:"},
        {"self.obj", "input cannot be read:"},
        {"missing.obj", "file not exist:"},
        {"dangling.obj", "file not exist:"},
        {"plain.txt/a.obj", "file not exist:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / c.name).string();
        LogCapture log;
        EXPECT_FALSE(ModelInput::create(path));
        EXPECT_EQ(log.count(google::GLOG_ERROR), 1u);
        EXPECT_TRUE(log.hasAll(google::GLOG_ERROR, {c.line, path}));
        if (std::string(c.line) == "input cannot be read:") {
            EXPECT_TRUE(log.has(google::GLOG_ERROR, "(Too many levels of symbolic links)"));
        }
    }
}

namespace {

class FakeInput : public ModelInput {
public:
    FakeInput(std::string path, std::string kind) : ModelInput(std::move(path)), kind(std::move(kind)) {}
    bool load(Model&) override { return false; }
    std::string kind;
};

}  // namespace

TEST(ModelInputFactory, FoldersAndRegisteredExtensionsReachTheirReaders) {
    TempDir dir("factory");
    fs::create_directory(dir / "tiles.obj");
    writeFile(dir / "scene.FBX", "x");
    // Without a folder reader a folder gets none, whatever its name.
    EXPECT_FALSE(ModelInput::create((dir / "tiles.obj").string()));
    ModelInput::registerFolderReader([](const std::string& p) { return std::make_shared<FakeInput>(p, "folder"); });
    ModelInput::registerReader("Fbx", [](const std::string& p) { return std::make_shared<FakeInput>(p, "fbx"); });
    auto folder = std::dynamic_pointer_cast<FakeInput>(ModelInput::create((dir / "tiles.obj").string()));
    auto fbx = std::dynamic_pointer_cast<FakeInput>(ModelInput::create((dir / "scene.FBX").string()));
    ModelInput::registerFolderReader(nullptr);
    ModelInput::registerReader("fbx", nullptr);
    ASSERT_TRUE(folder && fbx);
    EXPECT_EQ(folder->kind, "folder");
    EXPECT_EQ(fbx->kind, "fbx");
    EXPECT_EQ(fbx->path, (dir / "scene.FBX").string());
}

// Two materials over two shapes, texture names with blanks around them, a shape without normals
// and texture coordinates, and a texture file used by two materials' slots.
TEST_F(Installed, ObjWithTwoMaterialsSharesMaterialsAndTextures) {
    TempDir dir("obj");
    writeFile(dir / "red.ppm", ppm(255, 0, 0));
    writeFile(dir / "blue.ppm", ppm(0, 0, 255));
    writeFile(dir / "scene.mtl",
              "newmtl red\nKd 1 0 0\nmap_Kd   red.ppm  \t\n"
              "newmtl blue\nKd 0 0 0.5\nmap_Kd blue.ppm\nmap_d red.ppm   \n");
    writeFile(dir / "scene.obj",
              "mtllib scene.mtl\n"
              "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 5\n"
              "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
              "vn 0 0 1\n"
              "g first\nusemtl red\nf 1/1/1 2/2/1 3/3/1\nf 1/1/1 3/3/1 4/4/1\n"
              "usemtl blue\nf 1/1/1 2/2/1 5/4/1\n"
              "g second\nusemtl red\nf 2 3 5\nf 3 4 5 1\n");
    Model model;
    ASSERT_TRUE(model.load((dir / "scene.obj").string()));
    ASSERT_EQ(model.meshes.size(), 3u);
    std::vector<std::shared_ptr<Mesh>> meshes(model.meshes.begin(), model.meshes.end());
    const Mesh& redQuad = *meshes[0];
    const Mesh& blueTriangle = *meshes[1];
    const Mesh& plain = *meshes[2];

    // Corners shared by two triangles become one vertex.
    EXPECT_EQ(redQuad.vertices.size(), 4u);
    EXPECT_EQ(redQuad.triangles.size(), 2u);
    EXPECT_EQ(redQuad.uvs.size(), 4u);
    EXPECT_EQ(redQuad.normals.size(), 4u);
    EXPECT_EQ(blueTriangle.triangles.size(), 1u);
    EXPECT_EQ(blueTriangle.vertices[blueTriangle.triangles[0][2]], osg::Vec3f(0, 0, 5));
    EXPECT_EQ(blueTriangle.uvs[blueTriangle.triangles[0][2]], osg::Vec2f(0, 1));
    EXPECT_TRUE(plain.normals.empty());
    EXPECT_TRUE(plain.uvs.empty());
    EXPECT_EQ(plain.triangles.size(), 3u);  // a triangle and a quad
    EXPECT_EQ(plain.vertices.size(), 5u);

    ASSERT_TRUE(redQuad.material && blueTriangle.material);
    EXPECT_EQ(redQuad.material, plain.material);
    EXPECT_EQ(model.materials.size(), 2u);
    EXPECT_EQ(redQuad.material->color, osg::Vec4f(1, 0, 0, 1));
    EXPECT_EQ(blueTriangle.material->color, osg::Vec4f(0, 0, 0.5f, 1));
    EXPECT_EQ(blueTriangle.material->opacity, 1.0f);

    const auto red = redQuad.material->diffuseTexture;
    ASSERT_TRUE(red);
    EXPECT_EQ(red->pixels.at(0), 0xFF0000FFu);
    ASSERT_TRUE(blueTriangle.material->diffuseTexture);
    EXPECT_EQ(blueTriangle.material->diffuseTexture->pixels.at(0), 0xFFFF0000u);
    // The alpha map names the red file again: the same texture, loaded once, listed once.
    EXPECT_EQ(blueTriangle.material->opacityTexture, red);
    EXPECT_EQ(model.textures.size(), 2u);
    EXPECT_EQ(std::set<std::shared_ptr<Texture>>(model.textures.begin(), model.textures.end()).size(), 2u);

    ASSERT_TRUE(model.root);
    EXPECT_EQ(model.root->meshes.size(), 3u);
    EXPECT_EQ(model.bound.zMax(), 5.0);
    EXPECT_EQ(redQuad.faceNormals.size(), 2u);
}

// Positions are read in double precision. Written in a projected reference's own coordinates,
// where single precision has half-metre steps, they keep their millimetres, relative to an origin
// the root node's matrix carries; near the file's own origin they are kept as written, under the
// identity. A stray vertex far away moves neither.
TEST_F(Installed, ObjAndPlyPositionsKeepTheirDigitsFarFromTheFileOrigin) {
    const struct {
        const char* name;
        osg::Vec3d at;
        bool local;
    } places[] = {{"near the file's origin", {120.125, -40.3, 1.4594}, true},
                  {"UTM 50N coordinates", {440000.137, 4420000.291, 50.113}, false}};
    const osg::Vec3d corners[3] = {{0, 0, 0}, {4, 0, 0.5}, {0, 4, 1.5}};
    TempDir dir("digits");
    for (const auto& place : places)
        for (const std::string name : {"triangle.obj", "triangle.ply"}) {
            SCOPED_TRACE(std::string(place.name) + ", " + name);
            std::vector<osg::Vec3d> written;
            for (const osg::Vec3d& c : corners) written.push_back(place.at + c);
            const osg::Vec3d stray(1e30, 1e30, 0);
            if (name == "triangle.ply") {
                PlyTestElement vertex{"vertex", {{"x", "double"}, {"y", "double"}, {"z", "double"}}, {}};
                for (const osg::Vec3d& p : written) vertex.rows.push_back({{p.x()}, {p.y()}, {p.z()}});
                vertex.rows.push_back({{stray.x()}, {stray.y()}, {stray.z()}});
                const PlyTestElement face{"face", {{"vertex_indices", "int", true}}, {{{0, 1, 2}}, {{0, 1, 3}}}};
                writeFile(dir / name, writePly({vertex, face}, PlyTestFormat::BinaryLittleEndian));
            } else {
                std::string obj;
                char line[128];
                for (const osg::Vec3d& p : written) {
                    std::snprintf(line, sizeof line, "v %.17g %.17g %.17g\n", p.x(), p.y(), p.z());
                    obj += line;
                }
                writeFile(dir / name, obj + "v 1e30 1e30 0\nf 1 2 3\nf 1 2 4\n");
            }
            Model model;
            ASSERT_TRUE(model.load((dir / name).string()));
            ASSERT_EQ(model.meshes.size(), 1u);
            const Mesh& mesh = *model.meshes.front();
            ASSERT_EQ(mesh.vertices.size(), 4u);  // the triangle's three first
            EXPECT_EQ(model.root->matrix.isIdentity(), place.local);
            for (size_t i = 0; i < 3; ++i) {
                EXPECT_LT((model.root->matrix.preMult(osg::Vec3d(mesh.vertices[i])) - written[i]).length(), 1e-6) << i;
                if (place.local) {
                    EXPECT_EQ(mesh.vertices[i], osg::Vec3f(written[i])) << i;
                }
            }
            EXPECT_NEAR(model.bound.yMin(), written[0].y(), 1e-6);
        }
}

TEST_F(Installed, ObjWithoutFolderFindsItsFilesInTheCurrentFolder) {
    TempDir dir("obj");
    writeFile(dir / "t.ppm", ppm(0, 255, 0));
    writeFile(dir / "m.mtl", "newmtl green\nKd 0 1 0\nmap_Kd t.ppm\n");
    writeFile(dir / "m.obj", "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nusemtl green\nf 1/1 2/1 3/1\n");
    CurrentFolder here(dir.path());
    Model model;
    ASSERT_TRUE(model.load("m.obj"));
    const auto& material = model.meshes.front()->material;
    ASSERT_TRUE(material && material->diffuseTexture);
    EXPECT_EQ(material->diffuseTexture->pixels.at(0), 0xFF00FF00u);
}

// Vertex colours ("v x y z r g b") follow their vertices into every mesh, within 0..1; a file where
// some or all vertex lines lack them has none. Colours clamped into 0..1 are counted in a WARNING.
TEST_F(Installed, ObjVertexColoursFollowTheirVertices) {
    const std::string faces = "usemtl a\nf 1/1 2/1 3/1\nusemtl b\nf 4 3 2\n";
    const struct {
        const char* name;
        const char* vertices;
        std::vector<std::vector<osg::Vec3f>> colors;  // per mesh, per vertex in corner order
        const char* warning;                          // its text up to the file; empty: no WARNING
    } cases[] = {
        {"coloured",
         "v 0 0 0 0.5 0.25 0.75\nv 1 0 0 1 0 0\nv 0 1 0 0 1 0\nv 1 1 0 1.5 -0.2 0.1\n",
         {{{0.5f, 0.25f, 0.75f}, {1, 0, 0}, {0, 1, 0}}, {{1, 0, 0.1f}, {0, 1, 0}, {1, 0, 0}}},
         "obj vertex colours outside 0..1 clamped:1 of 4 vertices (largest channel 1.5, colours written as 0..255 "
         "show as white) file:"},
        {"written as 0..255",
         "v 0 0 0 255 128 0\nv 1 0 0 0 0 0\nv 0 1 0 0 0 1\nv 1 1 0 12 200 40\n",
         {{{1, 1, 0}, {0, 0, 0}, {0, 0, 1}}, {{1, 1, 1}, {0, 0, 1}, {0, 0, 0}}},
         "obj vertex colours outside 0..1 clamped:2 of 4 vertices (largest channel 255, colours written as 0..255 "
         "show as white) file:"},
        {"below 0", "v 0 0 0 0 0 0\nv 1 0 0 0 0 0\nv 0 1 0 0 0 0\nv 1 1 0 -1 0 0\n",
         {{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
         "obj vertex colours outside 0..1 clamped:1 of 4 vertices (largest channel 0) file:"},
        {"plain", "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\n", {{}, {}}, ""},
        {"partly coloured", "v 0 0 0 0.5 0.25 0.75\nv 1 0 0\nv 0 1 0 0 1 0\nv 1 1 0\n", {{}, {}}, ""},
    };
    TempDir dir("obj");
    writeFile(dir / "t.ppm", ppm(0, 255, 0));
    writeFile(dir / "m.mtl", "newmtl a\nmap_Kd t.ppm\nnewmtl b\nKd 0.5 0.5 0.5\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / (std::string(c.name) + ".obj");
        writeFile(file, std::string("mtllib m.mtl\nvt 0 0\n") + c.vertices + faces);
        LogCapture log;
        Model model;
        ASSERT_TRUE(model.load(file.string()));
        EXPECT_EQ(log.count(google::GLOG_WARNING, "colours"), *c.warning ? 1u : 0u);
        if (*c.warning) {
            EXPECT_TRUE(log.has(google::GLOG_WARNING, c.warning + file.string()));
        }
        ASSERT_EQ(model.meshes.size(), c.colors.size());
        size_t k = 0;
        for (const auto& mesh : model.meshes) {
            std::vector<osg::Vec3f> corners;
            if (!mesh->colors.empty()) {
                ASSERT_EQ(mesh->colors.size(), mesh->vertices.size());
                for (const osg::Vec3ui& t : mesh->triangles)
                    for (int i = 0; i < 3; ++i) corners.push_back(mesh->colors[t[i]]);
            }
            EXPECT_EQ(corners, c.colors[k++]);
        }
    }
}

// A material or texture file that cannot be read is named once, however many materials use it, and
// so are the materials no MTL file defines.
TEST_F(Installed, MissingMaterialAndTextureFilesAreNamedOnce) {
    TempDir dir("obj");
    writeFile(dir / "m.mtl", "newmtl a\nmap_Kd lost.png\nnewmtl b\nmap_Kd lost.png\nmap_d lost.png\n");
    const std::string faces = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nusemtl a\nf 1 2 3\nusemtl b\nf 2 4 3\n";
    writeFile(dir / "m.obj", "mtllib m.mtl\n" + faces);
    writeFile(dir / "gone.obj", "mtllib gone.mtl\n" + faces);
    LogCapture log;
    Model model;
    ASSERT_TRUE(model.load((dir / "m.obj").string()));
    EXPECT_EQ(log.count(google::GLOG_WARNING, "texture file not read:" + (dir / "lost.png").string()), 1);
    Model other;
    ASSERT_TRUE(other.load((dir / "gone.obj").string()));
    EXPECT_EQ(log.count(google::GLOG_WARNING, "material file not read:" + (dir / "gone.mtl").string()), 1);
    // The materials left without their textures are named once, with the OBJ file.
    EXPECT_EQ(log.count(google::GLOG_WARNING, "untextured:a,b file:" + (dir / "gone.obj").string()), 1);
    EXPECT_EQ(log.count(google::GLOG_WARNING, "untextured:"), 1);
}

TEST_F(Installed, ObjDamageIsSkippedOrRefused) {
    TempDir dir("obj");
    // Indices beyond the vertices and a texture name that is not a regular file.
    writeFile(dir / "d.mtl", "newmtl m\nKd 1 1 1\nmap_Kd " + (dir / "folder").string() + "\n");
    fs::create_directory(dir / "folder");
    writeFile(dir / "bad.obj", "mtllib d.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl m\nf 1 2 3\nf 1 2 9\nf 1 2 -7\n");
    Model model;
    LogCapture log;
    ASSERT_TRUE(model.load((dir / "bad.obj").string()));
    ASSERT_EQ(model.meshes.size(), 1u);
    EXPECT_EQ(model.meshes.front()->triangles.size(), 1u);
    EXPECT_FALSE(model.meshes.front()->material->diffuseTexture);
    EXPECT_TRUE(log.hasAll(google::GLOG_WARNING, {"out of range", "bad.obj"}));

    writeFile(dir / "empty.obj", "# nothing\n");
    Model empty;
    EXPECT_FALSE(empty.load((dir / "empty.obj").string()));
}

// A corner whose normal index is out of range leaves its face without normals: the face is kept
// and counted with the words "normal indices".
TEST_F(Installed, ObjFaceWithANormalIndexOutOfRangeIsKeptWithoutIt) {
    const std::string square = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvn 0 0 1\nf 1//1 2//1 3//1\n";
    const struct {
        const char* name;
        const char* face;
    } cases[] = {
        {"past the normals", "f 1//1 3//1 4//7\n"},
        {"before the first normal", "f 1//-9 3//1 4//1\n"},
        {"in a v/vt/vn corner", "f 1/1/1 3/1/2 4/1/1\n"},
        {"past the int range", "f 1//1 3//4294967298 4//1\n"},
    };
    TempDir dir("objnormal");
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / ("m" + std::to_string(n++) + ".obj")).string();
        writeFile(path, square + c.face);
        LogCapture log;
        Model model;
        ASSERT_TRUE(model.load(path));
        ASSERT_EQ(model.meshes.size(), 1u);
        const Mesh& mesh = *model.meshes.front();
        EXPECT_EQ(mesh.triangles.size(), 2u);
        for (const auto& normal : mesh.normals) EXPECT_EQ(normal, osg::Vec3f(0, 0, 1));
        EXPECT_EQ(log.count(google::GLOG_WARNING, "normal indices out of range, normals left out:1 file:" + path), 1u);
        EXPECT_EQ(log.count(google::GLOG_WARNING, "dropped"), 0u);
    }
}

// Some Windows tools start a text file with a UTF-8 byte-order mark: the first line is read as if
// it were not there, whatever it is.
TEST_F(Installed, ObjAndMtlFilesMayStartWithAByteOrderMark) {
    const std::string mark = "\xEF\xBB\xBF";
    const std::string mtl = "newmtl red\nKd 1 0 0\nmap_Kd red.ppm\n";
    const std::string vertices = "v 10 10 0\nv 11 10 0\nv 11 11 0\nvt 0 0\n";
    const std::string faces = "usemtl red\nf 1/1 2/1 3/1\n";
    const struct {
        const char* name;
        std::string obj, mtl;
    } cases[] = {
        {"before the first vertex", mark + vertices + "mtllib m.mtl\n" + faces, mtl},
        {"before mtllib", mark + "mtllib m.mtl\n" + vertices + faces, mtl},
        {"before newmtl in the material file", "mtllib m.mtl\n" + vertices + faces, mark + mtl},
        {"on CR LF lines in both files", mark + "mtllib m.mtl\r\nv 10 10 0\r\nv 11 10 0\r\nv 11 11 0\r\nvt 0 0\r\n" + faces,
         mark + "newmtl red\r\nmap_Kd red.ppm\r\n"},
    };
    TempDir dir("objbom");
    writeFile(dir / "red.ppm", ppm(255, 0, 0));
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / ("m" + std::to_string(n++) + ".obj")).string();
        writeFile(path, c.obj);
        writeFile(dir / "m.mtl", c.mtl);
        LogCapture log;
        Model model;
        ASSERT_TRUE(model.load(path));
        ASSERT_EQ(model.meshes.size(), 1u);
        const Mesh& mesh = *model.meshes.front();
        EXPECT_EQ(mesh.vertices, (std::vector<osg::Vec3f>{{10, 10, 0}, {11, 10, 0}, {11, 11, 0}}));
        EXPECT_EQ(mesh.triangles.size(), 1u);
        ASSERT_TRUE(mesh.material && mesh.material->diffuseTexture);
        EXPECT_EQ(mesh.material->diffuseTexture->pixels.at(0), 0xFF0000FFu);
        EXPECT_EQ(log.count(google::GLOG_WARNING), 0u);
    }
}

// Past a square at (10..11, 10..11, 0) with its triangle 1 2 3 lies vertex 5 far away, where an
// index wrapped by the int range or a negative one would land. Triangles that use an index past the
// int range or a vertex written as not finite are dropped and counted in one WARNING.
TEST_F(Installed, ObjIndicesPastTheIntRangeAndNonFiniteVerticesMakeNoTriangle) {
    const std::string square = "v 10 10 0\nv 11 10 0\nv 11 11 0\nv 10 11 0\nv 50 50 50\nf 1 2 3\n";
    const struct {
        const char* name;
        std::string lines;
        size_t kept, dropped;
    } cases[] = {
        {"index wrapping to vertex 5", "f 1 2 4294967301\n", 1, 1},
        {"index saturating to -1", "f 1 2 99999999999999999999\n", 1, 1},
        {"negative index wrapping to -1", "f 1 2 -4294967297\n", 1, 1},
        {"index wrapping to 0", "f 1 2 4294967296\n", 1, 1},
        {"wrapping index in a v/vt/vn corner", "vt 0 0\nvn 0 0 1\nf 1/1/1 2/1/1 4294967301/1/1\n", 1, 1},
        {"wrapping index on CR-ended lines", "f 1 3 4\rf 1 2 4294967301\r", 2, 1},
        // The loader reads the digits after "/ " twice: as a texture coordinate index and as a
        // fourth corner, which makes a quad the loader leaves out.
        {"wrapping index after a slash and a blank", "vt 0 0\nf 1/1 2/1 3/ 4294967301\n", 1, 2},
        {"nan", "v nan 0 0\nf 1 2 6\n", 1, 1},
        {"inf", "v 10 inf 0\nf 1 2 6\n", 1, 1},
        {"-infinity", "v 10 10 -infinity\nf 6 1 2\nf 2 3 6\n", 1, 2},
        {"beyond the double range", "v 1e999 10 0\nf 1 6 2\n", 1, 1},
        {"beyond the float range", "v 10 1e39 0\nf 1 2 6\n", 1, 1},
        // Old Microsoft C libraries' spellings, which the loader reads as 1 or -1, and an exponent
        // past the int range, which it reads as 0.
        {"1.#QNAN0", "v 1.#QNAN0 10 0\nf 1 6 2\n", 1, 1},
        {"-1.#IND00", "v 10 -1.#IND00 0\nf 1 2 6\n", 1, 1},
        {"1.#INF00", "v 10 10 1.#INF00\nf 6 1 2\nf 2 3 6\n", 1, 2},
        {"-1.#INF00", "v -1.#INF00 10 0\nf 1 6 2\n", 1, 1},
        {"1.#SNAN", "v 10 1.#SNAN 0\nf 1 2 6\n", 1, 1},
        // The same with an exponent (%e) and rounded to fewer decimals (%.Nf), rounding the text
        // like digits.
        {"1.#QNAN0e+000", "v 1.#QNAN0e+000 10 0\nf 1 6 2\n", 1, 1},
        {"-1.#IND00e+000", "v -1.#IND00e+000 10 0\nf 1 6 2\n", 1, 1},
        {"1.#INF00e+000", "v 10 10 1.#INF00e+000\nf 6 1 2\nf 2 3 6\n", 1, 2},
        {"1.#SNAN0E+000", "v 1.#SNAN0E+000 10 0\nf 1 6 2\n", 1, 1},
        {"1.#J", "v 1.#J 10 0\nf 1 6 2\n", 1, 1},
        {"-1.#J", "v -1.#J 10 0\nf 1 6 2\n", 1, 1},
        {"-1.#IO", "v -1.#IO 10 0\nf 1 6 2\n", 1, 1},
        {"1.#R", "v 1.#R 10 0\nf 1 6 2\n", 1, 1},
        {"1.#QO", "v 10 10 1.#QO\nf 1 6 2\n", 1, 1},
        {"1.#QNB", "v 1.#QNB 10 0\nf 1 6 2\n", 1, 1},
        {"1.#T", "v 1.#T 10 0\nf 1 6 2\n", 1, 1},
        {"1.$", "v 1.$ 10 0\nf 1 6 2\n", 1, 1},
        {"-1.#Je+000", "v -1.#Je+000 10 0\nf 1 6 2\n", 1, 1},
        {"exponent past the int range", "v 1e99999999999 10 0\nf 1 6 2\n", 1, 1},
        {"signed exponent past the int range", "v 10 10 +.5E+0099999999999\nf 1 6 2\n", 1, 1},
        {"quad with an index past the vertices", "f 1 2 3 99\n", 1, 2},
    };
    TempDir dir("objrange");
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / ("m" + std::to_string(n++) + ".obj")).string();
        writeFile(path, square + c.lines);
        LogCapture log;
        Model model;
        ASSERT_TRUE(model.load(path));
        size_t triangles = 0;
        for (const auto& mesh : model.meshes) triangles += mesh->triangles.size();
        EXPECT_EQ(triangles, c.kept);
        EXPECT_EQ(model.bound.xMin(), 10.0);
        EXPECT_EQ(model.bound.yMax(), 11.0);
        EXPECT_EQ(model.bound.zMax(), 0.0);
        EXPECT_EQ(log.count(google::GLOG_WARNING, "dropped:" + std::to_string(c.dropped) + " file:" + path), 1u);
    }

    // A texture coordinate index past the int range is out of range as well: no other
    // coordinate is taken for it.
    const std::string path = (dir / "uv.obj").string();
    writeFile(path, square + "vt 0.25 0.25\nvt 0.75 0.75\nf 1/1 2/1 4/4294967298\n");
    Model model;
    ASSERT_TRUE(model.load(path));
    size_t quarters = 0;
    for (const auto& mesh : model.meshes)
        for (const auto& uv : mesh->uvs) {
            EXPECT_NE(uv, osg::Vec2f(0.75f, 0.75f));
            if (uv == osg::Vec2f(0.25f, 0.25f)) ++quarters;
        }
    EXPECT_EQ(quarters, 2u);

    // A long file reaches the loader in parts of 64 KiB: a face line across two parts, cut after
    // the first digit of its long index (read alone, a valid vertex), is still read as one line.
    std::string text = square;
    const size_t faceAt = 65536 - 7;
    text += "#" + std::string(faceAt - text.size() - 2, 'x') + "\n";
    ASSERT_EQ(text.size(), faceAt);
    text += "f 1 2 4294967301\n";
    const std::string longPath = (dir / "long.obj").string();
    writeFile(longPath, text);
    LogCapture log;
    Model longModel;
    ASSERT_TRUE(longModel.load(longPath));
    EXPECT_EQ(longModel.meshes.front()->triangles.size(), 1u);
    EXPECT_EQ(log.count(google::GLOG_WARNING, "dropped:1 file:" + longPath), 1u);
}
