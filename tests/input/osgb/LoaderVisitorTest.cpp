/*
 * Builds small scenes with the fixture helpers, writes each to an .osgb file in a temporary
 * folder, and loads it back through OsgbFile::load to check what LoaderVisitor made of it. The
 * checks cover meshes in world coordinates, normals, texture coordinates, shared materials and
 * textures, the child files named by paged nodes, dropped triangles and the glog lines written.
 * Scenes are put together with geodeOf, textured and grid, and roundTrip joins writing and
 * loading. Mesh indices in the assertions follow the order in which drawables and nodes were
 * added. The last tests register a reader for a test URL scheme to show that images named by URL
 * are not fetched, and check that loading a missing file fails.
 */
#include "input/osgb/LoaderVisitor.h"

#include <gtest/gtest.h>

#include <limits>

#include <osg/Geode>
#include <osg/Group>
#include <osg/Material>
#include <osg/MatrixTransform>
#include <osg/Texture2D>
#include <osgDB/ReadFile>
#include <osgDB/Registry>
#include <osgDB/WriteFile>

#include "core/Material.h"
#include "core/Mesh.h"
#include "core/Texture.h"
#include "support/LogCapture.h"
#include "input/osgb/OsgbFile.h"
#include "input/osgb/OsgbFixture.h"
#include "support/TestSupport.h"

using namespace PELK;
using namespace vantrel_test::osgb;
using vantrel_test::LogCapture;
using vantrel_test::TempDir;

namespace {

// Keeps the given order, which the tests rely on when they index file.meshes.
osg::ref_ptr<osg::Geode> geodeOf(std::initializer_list<osg::ref_ptr<osg::Geometry>> drawables) {
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    for (const auto& d : drawables) geode->addDrawable(d.get());
    return geode;
}

// A grid whose own state set holds a Material and a texture of the image in unit 0.
osg::ref_ptr<osg::Geometry> textured(const GridOptions& grid, osg::Image* image) {
    osg::ref_ptr<osg::Geometry> g = makeGrid(grid);
    g->setStateSet(texturedState(image));
    return g;
}

// Only the origin and the cell count are set; every other GridOptions field keeps its default.
GridOptions grid(double x, double y, double z, int cells = 1) {
    GridOptions o;
    o.origin = osg::Vec3d(x, y, z);
    o.cells = cells;
    return o;
}

// Writes the scene to a file and reads it back.
OsgbFile roundTrip(const TempDir& dir, osg::Node& scene, const LoaderOptions& options = {},
                   ImageStorage storage = ImageStorage::Embedded) {
    // EXPECT rather than ASSERT, so a failed write or load still returns a file; the callers then
    // stop on their own ASSERT of the mesh count.
    const std::string path = (dir / "scene.osgb").string();
    EXPECT_TRUE(writeScene(path, scene, storage));
    OsgbFile file;
    EXPECT_TRUE(file.load(path, options));
    return file;
}

// A one-element colour array; because its size is one, the colour test binds it overall.
template <typename ArrayT, typename T>
osg::ref_ptr<osg::Array> oneColour(const T& colour) {
    osg::ref_ptr<ArrayT> array = new ArrayT;
    array->push_back(colour);
    return array;
}

// Cross product of the two edges leaving the first corner, so the sign follows the winding: a
// triangle that runs counter-clockwise seen from above gives z = 1.
osg::Vec3f faceNormal(const Mesh& mesh, size_t t) {
    const osg::Vec3ui& tri = mesh.triangles[t];
    osg::Vec3f n = (mesh.vertices[tri[1]] - mesh.vertices[tri[0]]) ^ (mesh.vertices[tri[2]] - mesh.vertices[tri[0]]);
    n.normalize();
    return n;
}

}  // namespace

// Three cells give 4 x 4 = 16 vertices, and each strip of 8 indices makes 6 triangles. The
// triangles in a strip alternate their winding, so all 18 face normals pointing up shows the
// loader evens out the order. With no normals in the file, the loader must smooth its own.
TEST(LoaderVisitor, StripsWithoutNormalsGetSmoothedNormalsFacingOneWay) {
    TempDir dir("osgb");
    GridOptions o = grid(0, 0, 0, 3);
    o.strips = true;
    o.normals = false;
    OsgbFile file = roundTrip(dir, *geodeOf({textured(o, makeImage(4, 4, GL_RGB, 1))}));
    ASSERT_EQ(file.meshes.size(), 1u);
    const Mesh& mesh = *file.meshes[0];
    EXPECT_EQ(mesh.vertices.size(), 16u);
    EXPECT_EQ(mesh.uvs.size(), 16u);
    EXPECT_EQ(mesh.triangles.size(), 18u);  // three strips of eight indices
    for (size_t t = 0; t < mesh.triangles.size(); ++t) EXPECT_NEAR(faceNormal(mesh, t).z(), 1.0f, 1e-6) << t;
    ASSERT_EQ(mesh.normals.size(), 16u);
    for (const auto& n : mesh.normals) EXPECT_NEAR(n.z(), 1.0f, 1e-6);
    // With origin 0 and a grid size of 10, the far edge lies at x 10.
    EXPECT_EQ(mesh.bound.xMax(), 10.0);
}

TEST(LoaderVisitor, WorldCoordinatesAndInverseTransposeNormals) {
    // Scaled unevenly, turned and moved: the normals must stay perpendicular to the transformed
    // surface and of unit length, which the matrix itself (or its rotation alone) would not give.
    TempDir dir("osgb");
    GridOptions o = grid(1, 2, 3);
    o.slope = 0.5;  // normals given: (0, -0.5, 1) normalised
    // Applied left to right to OSG row vectors: scale, then rotate, then translate.
    const osg::Matrixd m = osg::Matrixd::scale(1, 3, 0.5) * osg::Matrixd::rotate(osg::DegreesToRadians(30.0), osg::Vec3d(1, 1, 0)) *
                           osg::Matrixd::translate(100, 200, 300);
    osg::ref_ptr<osg::MatrixTransform> mt = new osg::MatrixTransform(m);
    mt->addChild(geodeOf({textured(o, makeImage(4, 4, GL_RGB, 1))}));
    osg::ref_ptr<osg::Group> root = new osg::Group;
    root->addChild(mt);

    OsgbFile file = roundTrip(dir, *root);
    ASSERT_EQ(file.meshes.size(), 1u);
    const Mesh& mesh = *file.meshes[0];
    // The same row-vector product that the loader must apply to every vertex.
    const osg::Vec3d expected = osg::Vec3d(1, 2, 3) * m;
    EXPECT_NEAR(mesh.vertices[0].x(), expected.x(), 1e-4);
    EXPECT_NEAR(mesh.vertices[0].y(), expected.y(), 1e-4);
    EXPECT_NEAR(mesh.vertices[0].z(), expected.z(), 1e-4);
    const osg::Vec3f face = faceNormal(mesh, 0);
    ASSERT_EQ(mesh.normals.size(), 4u);
    for (const auto& n : mesh.normals) {
        EXPECT_NEAR(n.length(), 1.0f, 1e-5);
        // A dot product of 1 between two unit vectors means each given normal lies along the
        // transformed face normal.
        EXPECT_NEAR(n * face, 1.0f, 1e-4) << "normal (" << n.x() << "," << n.y() << "," << n.z() << ")";
    }
}

TEST(LoaderVisitor, DoubleVerticesAndThreeFloatTexCoords) {
    TempDir dir("osgb");
    // Coordinates in the hundred-thousands and millions, stored as doubles, must still land
    // exactly on the float vertex.
    GridOptions o = grid(4e5, 3e6, 10.0);
    o.doubleVertices = true;
    o.uv3 = true;
    OsgbFile file = roundTrip(dir, *geodeOf({textured(o, makeImage(4, 4, GL_RGB, 1))}));
    ASSERT_EQ(file.meshes.size(), 1u);
    const Mesh& mesh = *file.meshes[0];
    // Vertex 3 is the corner at i = 1, j = 1, ten units from the origin in both x and y.
    EXPECT_EQ(mesh.vertices[3], osg::Vec3f(4e5f + 10.0f, 3e6f + 10.0f, 10.0f));
    // The fixture's third texture coordinate, 0.5, is dropped and the first two are kept.
    EXPECT_EQ(mesh.uvs, (std::vector<osg::Vec2f>{{0, 0}, {1, 0}, {0, 1}, {1, 1}}));
    EXPECT_EQ(mesh.bound.zMin(), 10.0);
}

TEST(LoaderVisitor, SharedImagesShareOneMaterialAndUntexturedDrawablesInheritNothing) {
    TempDir dir("osgb");
    osg::ref_ptr<osg::Image> shared = makeImage(4, 4, GL_RGBA, 1);
    // Geode 1: two drawables on one image, one on another, then one without any state.
    osg::ref_ptr<osg::Geode> first = geodeOf({textured(grid(0, 0, 0), shared), textured(grid(10, 0, 0), shared),
                                              textured(grid(20, 0, 0), makeImage(4, 4, GL_RGB, 2)), makeGrid(grid(30, 0, 0))});
    // Geode 2: its texture is on the Geode's state, which its drawable takes.
    osg::ref_ptr<osg::Geode> second = geodeOf({makeGrid(grid(40, 0, 0))});
    // The texture sits on the Geode rather than on the drawable, so the loader has to take the
    // parent's state.
    second->setStateSet(texturedState(shared));
    osg::ref_ptr<osg::Group> root = new osg::Group;
    root->addChild(first);
    root->addChild(second);

    OsgbFile file = roundTrip(dir, *root);
    // Four drawables in the first Geode and one in the second.
    ASSERT_EQ(file.meshes.size(), 5u);
    // Two drawables on one image get one Material object, compared by pointer.
    EXPECT_EQ(file.meshes[0]->material, file.meshes[1]->material);
    EXPECT_NE(file.meshes[0]->material, file.meshes[2]->material);
    EXPECT_NE(file.meshes[0]->material->diffuseTexture, file.meshes[2]->material->diffuseTexture);
    EXPECT_EQ(file.meshes[3]->bound.xMin(), 30.0);
    EXPECT_EQ(file.meshes[3]->material->diffuseTexture, nullptr) << "the drawable at x 30 took no one else's texture";
    // A drawable with no texture state gets no texture coordinates, even though the grid carries
    // them.
    EXPECT_TRUE(file.meshes[3]->uvs.empty());
    EXPECT_EQ(file.meshes[4]->bound.xMin(), 40.0);
    EXPECT_EQ(file.meshes[4]->material, file.meshes[0]->material) << "same image, same material";
    // The shared textures keep the channel counts of their images: 4 for RGBA, 3 for RGB.
    EXPECT_EQ(file.meshes[0]->material->diffuseTexture->channels, 4);
    EXPECT_EQ(file.meshes[2]->material->diffuseTexture->channels, 3);
}

// A drawable without a texture is a mesh of the colour OpenSceneGraph draws it with, without
// texture coordinates; vertex colours become the mesh's.
TEST(LoaderVisitor, UntexturedDrawablesTakeTheirColour) {
    // Red has alpha 0.5, so an expected colour shows whether its alpha came from the material.
    const osg::Vec4 red(1, 0, 0, 0.5f), green(0, 1, 0, 1);
    const struct {
        const char* name;
        bool material;               // an osg::Material of diffuse red
        osg::Material::ColorMode mode;
        osg::ref_ptr<osg::Array> colours;
        osg::Vec4f expected;
    } cases[] = {
        {"material diffuse", true, osg::Material::OFF, nullptr, red},
        {"no state: white", false, osg::Material::OFF, nullptr, osg::Vec4f(1, 1, 1, 1)},
        {"overall bytes", false, osg::Material::OFF, oneColour<osg::Vec4ubArray>(osg::Vec4ub(51, 102, 153, 204)),
         osg::Vec4f(0.2f, 0.4f, 0.6f, 0.8f)},
        {"overall array, a material that ignores it", true, osg::Material::OFF, oneColour<osg::Vec4Array>(green), red},
        {"overall array, a material that takes it", true, osg::Material::DIFFUSE, oneColour<osg::Vec4Array>(green),
         green},
        {"per vertex: white material", false, osg::Material::OFF, new osg::Vec3Array(9), osg::Vec4f(1, 1, 1, 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir("osgb");
        // Two cells give 9 vertices and 8 triangles, with normals and texture coordinates from the
        // grid.
        osg::ref_ptr<osg::Geometry> g = makeGrid(grid(0, 0, 0, 2));
        if (c.material) {
            osg::ref_ptr<osg::Material> material = new osg::Material;
            material->setDiffuse(osg::Material::FRONT_AND_BACK, red);
            material->setColorMode(c.mode);
            g->getOrCreateStateSet()->setAttribute(material);
        }
        // A single element means an overall colour; the per-vertex case is the only one with more
        // than one.
        const bool perVertex = c.colours && c.colours->getNumElements() > 1;
        if (perVertex)
            for (unsigned i = 0; i < 9; ++i) (*static_cast<osg::Vec3Array*>(c.colours.get()))[i].set(i / 8.0f, 0, 1);
        if (c.colours)
            g->setColorArray(c.colours.get(), perVertex ? osg::Array::BIND_PER_VERTEX : osg::Array::BIND_OVERALL);
        LogCapture log;
        OsgbFile file = roundTrip(dir, *geodeOf({g}));
        ASSERT_EQ(file.meshes.size(), 1u);
        const Mesh& mesh = *file.meshes[0];
        EXPECT_EQ(mesh.triangles.size(), 8u);
        EXPECT_EQ(mesh.vertices.size(), 9u);
        EXPECT_EQ(mesh.normals.size(), 9u);
        EXPECT_TRUE(mesh.uvs.empty());
        ASSERT_TRUE(mesh.material);
        EXPECT_EQ(mesh.material->diffuseTexture, nullptr);
        // Overall bytes are divided by 255, so 51, 102, 153 and 204 give 0.2, 0.4, 0.6 and 0.8. An
        // overall array counts only when the material's colour mode is DIFFUSE; with OFF, the
        // material's red wins.
        EXPECT_EQ(mesh.material->color, c.expected);
        ASSERT_EQ(mesh.colors.size(), perVertex ? 9u : 0u);
        if (perVertex) {
            EXPECT_EQ(mesh.colors.back(), osg::Vec3f(1, 0, 1));
        }
        // None of these cases may write a warning.
        EXPECT_EQ(log.count(google::GLOG_WARNING), 0u);
    }
}

// Beside a textured drawable: untextured ones of one colour share a material, and one without a
// triangle gives no mesh.
TEST(LoaderVisitor, UntexturedDrawablesBesideTexturedOnes) {
    TempDir dir("osgb");
    const osg::Vec4 colour(0.2f, 0.4f, 0.6f, 0.8f);
    // The first grid has 3 cells, so 18 triangles; the second has a single cell.
    osg::ref_ptr<osg::Geometry> first = makeGrid(grid(10, 0, 0, 3)), second = makeGrid(grid(20, 0, 0));
    osg::ref_ptr<osg::Geometry> lines = makeGrid(grid(30, 0, 0));
    // Replacing the only primitive set with lines leaves this drawable with no triangle, so it
    // makes no mesh and writes one warning.
    lines->setPrimitiveSet(0, new osg::DrawArrays(GL_LINES, 0, 4));
    // Each gets a Material of the given colour and no texture.
    for (osg::Geometry* g : {first.get(), second.get(), lines.get()}) g->setStateSet(texturedState(nullptr, colour));
    LogCapture log;
    OsgbFile file =
        roundTrip(dir, *geodeOf({textured(grid(0, 0, 0), makeImage(4, 4, GL_RGB, 1)), first, second, lines}));
    ASSERT_EQ(file.meshes.size(), 3u);
    EXPECT_TRUE(file.meshes[0]->material->diffuseTexture);
    EXPECT_EQ(file.meshes[1]->triangles.size(), 18u);
    EXPECT_EQ(file.meshes[1]->material->color, colour);
    // Same colour, so the same Material object.
    EXPECT_EQ(file.meshes[1]->material, file.meshes[2]->material);
    EXPECT_EQ(file.meshes[2]->bound.xMin(), 20.0);
    EXPECT_EQ(log.count(google::GLOG_WARNING, "mode is not triangles"), 1u);
}

TEST(LoaderVisitor, RgbImageBecomesFlippedOpaqueTexture) {
    TempDir dir("osgb");
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(2, 2, 1, GL_RGB, GL_UNSIGNED_BYTE, 1);
    const unsigned char bytes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    std::copy(std::begin(bytes), std::end(bytes), image->data());
    osg::ref_ptr<osg::Geometry> g = makeGrid(grid(0, 0, 0));
    g->setStateSet(texturedState(image, osg::Vec4(0.5f, 0.25f, 1.0f, 0.75f)));
    OsgbFile file = roundTrip(dir, *geodeOf({g}));
    ASSERT_EQ(file.meshes.size(), 1u);
    const Material& material = *file.meshes[0]->material;
    EXPECT_EQ(material.color, osg::Vec4f(0.5f, 0.25f, 1.0f, 0.75f));
    const Texture& texture = *material.diffuseTexture;
    EXPECT_EQ(texture.width, 2);
    EXPECT_EQ(texture.height, 2);
    EXPECT_EQ(texture.channels, 3);
    // An embedded image has no file name, so the texture keeps no path.
    EXPECT_TRUE(texture.path.empty());
    EXPECT_EQ(texture.lower, nullptr);
    // Row 1's texel (7, 8, 9) becomes 0xFF090807 and comes first, the same values as the
    // ImagePixels flip test.
    EXPECT_EQ(texture.pixels, (std::vector<uint32_t>{0xFF090807u, 0xFF0C0B0Au, 0xFF030201u, 0xFF060504u}));
}

TEST(LoaderVisitor, ExternalImagesAreReadBesideTheFile) {
    TempDir dir("osgb");
    // An 8 x 4 RGB image that the External mode writes as outside.png beside the .osgb, where the
    // loader reads it back.
    osg::ref_ptr<osg::Image> image = makeImage(8, 4, GL_RGB, 3);
    image->setFileName("outside.png");
    OsgbFile file = roundTrip(dir, *geodeOf({textured(grid(0, 0, 0), image)}), {}, ImageStorage::External);
    ASSERT_EQ(file.meshes.size(), 1u);
    const Texture& texture = *file.meshes[0]->material->diffuseTexture;
    EXPECT_EQ(texture.width, 8);
    EXPECT_EQ(texture.height, 4);
    // The image's last row, first texel.
    const unsigned char* last = image->data(0, 3);
    // Row 3 of 4 is the last row and the flip puts it first; PNG keeps the bytes exact.
    EXPECT_EQ(texture.pixels[0], last[0] | (last[1] << 8) | (last[2] << 16) | 0xFF000000u);
}

TEST(LoaderVisitor, UnreadableStateAndArraysDropTheMeshWithALogLine) {
    TempDir dir("osgb");
    osg::ref_ptr<osg::Image> grey = new osg::Image;
    // Luminance is not an accepted image format, so both drawables that use this image lose their
    // meshes.
    grey->allocateImage(4, 4, 1, GL_LUMINANCE, GL_UNSIGNED_BYTE);
    // A state set with a texture but no Material.
    osg::ref_ptr<osg::Geometry> noMaterial = makeGrid(grid(20, 0, 0));
    noMaterial->setStateSet(new osg::StateSet);
    noMaterial->getStateSet()->setTextureAttribute(0, new osg::Texture2D(makeImage(4, 4, GL_RGB, 1)));
    osg::ref_ptr<osg::Geometry> fan = textured(grid(30, 0, 0), makeImage(4, 4, GL_RGB, 1));
    // The fan is not taken: it is warned about and left out, while the grid's own triangle list
    // stays.
    fan->addPrimitiveSet(new osg::DrawArrays(GL_TRIANGLE_FAN, 0, 4));
    fan->addPrimitiveSet(new osg::DrawArrays(GL_TRIANGLES, 2, 3));  // index 4 is past the four vertices
    // Three texture coordinates for four vertices.
    osg::ref_ptr<osg::Geometry> shortUv = textured(grid(40, 0, 0), makeImage(4, 4, GL_RGB, 1));
    shortUv->setTexCoordArray(0, new osg::Vec2Array(3), osg::Array::BIND_PER_VERTEX);
    osg::ref_ptr<osg::Geometry> vec4Vertices = textured(grid(50, 0, 0), makeImage(4, 4, GL_RGB, 1));
    vec4Vertices->setVertexArray(new osg::Vec4Array(4));

    LogCapture log;
    OsgbFile file = roundTrip(dir, *geodeOf({textured(grid(0, 0, 0), grey), textured(grid(10, 0, 0), grey), noMaterial,
                                             fan, shortUv, vec4Vertices}));
    // The grey image is used by two drawables, yet only one ERROR line is expected.
    EXPECT_EQ(log.count(google::GLOG_ERROR, "un suppported  pixel format:6409"), 1u) << "once per image";
    EXPECT_EQ(log.count(google::GLOG_WARNING, "empty Material"), 1u);
    EXPECT_EQ(log.count(google::GLOG_WARNING, "mode is not triangles"), 1u);
    // Only the triangle that runs past the vertex array counts as dropped; the fan is warned about
    // but not counted.
    EXPECT_EQ(file.droppedTriangles, 1u);
    EXPECT_EQ(log.count(google::GLOG_WARNING, "unsupported texture coordinates"), 1u);
    EXPECT_EQ(log.count(google::GLOG_WARNING, "unsupported vertex array type"), 1u);
    // Only the drawable at x 30 survives, because each of the other five fails one of the checks
    // above.
    ASSERT_EQ(file.meshes.size(), 1u);
    EXPECT_EQ(file.meshes[0]->bound.xMin(), 30.0);
    EXPECT_EQ(file.meshes[0]->triangles.size(), 2u) << "the fan and the bad triangle left out";
}

// A vertex that is not finite, in the file or once placed by the world matrix, makes no triangle
// and leaves the mesh; the triangles are counted, and smoothed normals stay finite.
TEST(LoaderVisitor, NonFiniteVerticesMakeNoTriangle) {
    // Two cells give 9 vertices and 8 triangles. Corner vertex 8 is in both triangles of cell (1,
    // 1), a-b-c and a-c-d with a = 4 and c = 8, so 2 triangles are dropped and 6 kept.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        const char* name;
        osg::Vec3 corner;  // vertex 8, the far corner of the 3 x 3 grid, which two triangles use
        double scale;      // of the transform above the grid
        bool normals;
    } cases[] = {
        {"nan, normals given", {nan, 10, 0}, 1, true},
        {"inf, normals smoothed", {10, inf, 0}, 1, false},
        {"-inf, normals smoothed", {10, 10, -inf}, 1, false},
        {"finite, placed beyond the float range", {1e30f, 10, 0}, 1e10, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir("osgb");
        GridOptions g = grid(0, 0, 0, 2);
        g.normals = c.normals;
        osg::ref_ptr<osg::Geometry> geometry = textured(g, makeImage(4, 4, GL_RGB, 1));
        (*static_cast<osg::Vec3Array*>(geometry->getVertexArray()))[8] = c.corner;
        // The last case scales x by 1e10, taking 1e30 to 1e40, which is past the largest float
        // (about 3.4e38).
        osg::ref_ptr<osg::MatrixTransform> transform = new osg::MatrixTransform(osg::Matrix::scale(c.scale, 1, 1));
        transform->addChild(geodeOf({geometry}));
        OsgbFile file = roundTrip(dir, *transform);
        EXPECT_EQ(file.droppedTriangles, 2u);
        ASSERT_EQ(file.meshes.size(), 1u);
        const Mesh& mesh = *file.meshes[0];
        EXPECT_EQ(mesh.triangles.size(), 6u);
        // Vertex 8 leaves the mesh, and 8 vertices stay with their normals and coordinates.
        ASSERT_EQ(mesh.vertices.size(), 8u);
        ASSERT_EQ(mesh.normals.size(), 8u);
        ASSERT_EQ(mesh.uvs.size(), 8u);
        for (size_t i = 0; i < 8; ++i) {
            EXPECT_LT(mesh.vertices[i].length(), 1e12f) << i;  // false for NaN as well
            EXPECT_NEAR(mesh.normals[i].z(), 1.0f, 1e-5f) << i;
        }
        // Vertex 7 is at i = 1, j = 2, so u = 1 / 2 and v = 2 / 2.
        EXPECT_EQ(mesh.uvs.back(), osg::Vec2f(0.5f, 1.0f)) << "vertex 7 keeps its coordinates";
        // The row at j = 2 has y 10, so the bound keeps that edge through vertices 6 and 7.
        EXPECT_EQ(mesh.bound.yMax(), 10.0);
    }
}

TEST(LoaderVisitor, PagedNodesGiveCoarseMeshesAndCheckedChildNames) {
    // The coarse child's own (empty) file name is skipped. OpenSceneGraph's writer mis-writes an
    // empty name that has no child, so the list holds none.
    TempDir dir("osgb");
    // The coarse Geode is child 0, and the four names become file entries 1 to 4, each with a
    // range of 300 to 1e30.
    osg::ref_ptr<osg::PagedLOD> lod =
        pagedLod(geodeOf({textured(grid(0, 0, 0), makeImage(4, 4, GL_RGB, 1))}).get(),
                 {"a.osgb", "sub\\deeper\\b.OSGB", "http://example.com/c.osgb", "d.jpg"});
    // A file name with no range at all: it is warned about but still listed as a child.
    osg::ref_ptr<osg::PagedLOD> noRanges = new osg::PagedLOD;
    noRanges->setFileName(0, "e.osgb");
    osg::ref_ptr<osg::Group> root = new osg::Group;
    root->addChild(lod);
    root->addChild(noRanges);
    // Geometry straight under a group, not in a Geode, is not converted.
    root->addChild(textured(grid(50, 0, 0), makeImage(4, 4, GL_RGB, 1)));

    LogCapture log;
    OsgbFile file = roundTrip(dir, *root);
    ASSERT_EQ(file.meshes.size(), 1u);
    EXPECT_EQ(file.meshes[0]->bound.xMin(), 0.0);
    std::vector<std::string> children;
    for (const auto& c : file.children) children.push_back(c.path);
    // a.osgb, the backslash name ending in .OSGB and e.osgb are taken, joined to the loaded file's
    // folder with slashes; the URL and d.jpg are not taken, which gives the two warnings.
    EXPECT_EQ(children, (std::vector<std::string>{(dir / "a.osgb").string(), (dir / "sub/deeper/b.OSGB").string(),
                                                  (dir / "e.osgb").string()}));
    EXPECT_EQ(log.count(google::GLOG_WARNING, "child file name not taken:"), 2u);
    EXPECT_EQ(log.count(google::GLOG_WARNING, "empty rangelist"), 1u);

    // LoaderOptions{true} is the structure-only mode: children are still gathered, but no meshes
    // are made.
    OsgbFile structure = roundTrip(dir, *root, LoaderOptions{true});
    EXPECT_TRUE(structure.meshes.empty());
    EXPECT_EQ(structure.children.size(), 3u);
}

TEST(LoaderVisitor, SharedSubgraphsLandUnderEachTransform) {
    TempDir dir("osgb");
    // One Geode added under two transforms, so the traversal meets it twice.
    osg::ref_ptr<osg::Geode> shared = geodeOf({textured(grid(0, 0, 0), makeImage(4, 4, GL_RGB, 1))});
    osg::ref_ptr<osg::Group> root = new osg::Group;
    for (double x : {100.0, 200.0}) {
        osg::ref_ptr<osg::MatrixTransform> mt = new osg::MatrixTransform(osg::Matrixd::translate(x, 0, 0));
        mt->addChild(shared);
        root->addChild(mt);
    }
    OsgbFile file = roundTrip(dir, *root);
    ASSERT_EQ(file.meshes.size(), 2u);
    EXPECT_EQ(file.meshes[0]->bound.xMin(), 100.0);
    EXPECT_EQ(file.meshes[1]->bound.xMin(), 200.0);
    // Both visits share the image, so they share one material.
    EXPECT_EQ(file.meshes[0]->material, file.meshes[1]->material);
}

TEST(LoaderVisitor, GraphsThatNameTheirAncestorsOrExplodeAreBounded) {
    // A group that holds itself, and a 40-level chain of groups each holding its child twice.
    osg::ref_ptr<osg::Group> loop = new osg::Group;
    // A group that is its own child, which a traversal with no limit would never leave.
    loop->addChild(loop.get());
    osg::ref_ptr<osg::Group> wide = new osg::Group;
    osg::ref_ptr<osg::Group> top = wide;
    // Each level adds its child twice, so the number of paths doubles at every level, to 2^40 in
    // the full expansion.
    for (int i = 0; i < 40; ++i) {
        osg::ref_ptr<osg::Group> child = new osg::Group;
        top->addChild(child);
        top->addChild(child);
        top = child;
    }
    for (osg::Group* scene : {loop.get(), wide.get()}) {
        LogCapture log;
        OsgbFile file;
        // Visited directly without a file path, so the cyclic graph never has to be written.
        LoaderVisitor visitor(file, "", LoaderOptions{});
        scene->accept(visitor);
        // Each scene is cut off exactly once, with one warning.
        EXPECT_EQ(log.count(google::GLOG_WARNING, "not descended further"), 1u);
    }
    // The group holds a ref_ptr to itself, so the cycle has to be broken before it can be freed.
    loop->removeChildren(0, 1);
}

namespace {

// Stands for any loader that fetches from a URL: it only counts what reaches it.
class UrlReader : public osgDB::ReaderWriter {
public:
    // Claims the vantreltest scheme and the vtx extension, so osgDB sends the test URL to this
    // reader.
    UrlReader() {
        supportsProtocol("vantreltest", "test protocol");
        supportsExtension("vtx", "test images");
    }
    const char* className() const override { return "url reader"; }
    // Counts each call and hands back an empty image; reads is mutable because readImage is const.
    ReadResult readImage(const std::string&, const osgDB::Options*) const override {
        ++reads;
        return new osg::Image;
    }
    mutable int reads = 0;
};

}  // namespace

TEST(OsgbFile, ImagesNamedByUrlAreNeverFetched) {
    osg::ref_ptr<UrlReader> reader = new UrlReader;
    osgDB::Registry::instance()->addReaderWriter(reader);
    const std::string url = "vantreltest://example.com/x.vtx";
    // A direct read shows that the URL reaches this reader, so if the count stays at 1 later, the
    // loader never asked.
    ASSERT_TRUE(osgDB::readRefImageFile(url)) << "a plain read reaches the reader";
    ASSERT_EQ(reader->reads, 1);

    TempDir dir("osgb");
    osg::ref_ptr<osg::Image> image = makeImage(4, 4, GL_RGB, 1);
    image->setFileName(url);
    osg::ref_ptr<osg::Geode> scene = geodeOf({textured(grid(0, 0, 0), image)});
    const std::string path = (dir / "remote.osgb").string();
    // UseExternal writes only the URL as the image's name, so any image would have to come through
    // the reader.
    osg::ref_ptr<osgDB::Options> external = new osgDB::Options("WriteImageHint=UseExternal");
    ASSERT_TRUE(osgDB::writeNodeFile(*scene, path, external.get()));
    for (bool structureOnly : {false, true}) {
        OsgbFile file;
        EXPECT_TRUE(file.load(path, LoaderOptions{structureOnly}));
        // In neither mode is a mesh made from the drawable whose image is only a URL.
        EXPECT_TRUE(file.meshes.empty());
    }
    EXPECT_EQ(reader->reads, 1);
    // The registry is global, so the reader is removed to keep later tests from reaching it.
    osgDB::Registry::instance()->removeReaderWriter(reader);
}

TEST(OsgbFile, MissingFileFails) {
    TempDir dir("osgb");
    LogCapture log;
    OsgbFile file;
    const std::string path = (dir / "none.osgb").string();
    EXPECT_FALSE(file.load(path, LoaderOptions{}));
    // The ERROR line carries the full path straight after its prefix.
    EXPECT_EQ(log.count(google::GLOG_ERROR, "osg load file failed:" + path), 1u);
}
