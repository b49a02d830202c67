/*
 * Imports fixture scenes, often with their exported text edited, through Manager and Importer,
 * then checks the resulting Scene. The checks cover the node tree with its shared meshes and
 * materials, conversion to Z-up metres, pivots and geometric offsets, layer mappings, per-polygon
 * materials, textures, triangulation, bounding boxes, and the check details recorded for
 * implausible input. Positions are compared through placed, which applies a node's geometric
 * transform before its global transform. The conversions work on the imported scene in place, and
 * later checks read the transforms they changed.
 */
#include <gtest/gtest.h>

#include <memory>

#include "FbxFixture.h"
#include "platform/fbx/FbxImporter.h"
#include "platform/fbx/FbxManager.h"
#include "platform/fbx/FbxScene.h"
#include "support/TestSupport.h"

namespace {

using namespace PELK::Fbx;
namespace fx = vantrel_test::fbx;

// Members are destroyed in reverse order, so the scene goes before the manager that created it.
struct Imported {
    std::unique_ptr<Manager> manager;
    std::unique_ptr<Scene> scene;
};

// Uses EXPECT rather than ASSERT because gtest's ASSERT needs a void function; on failure the
// scene is still returned and later checks fail.
Imported importText(const std::string& fbx) {
    vantrel_test::TempDir dir("fbxscene");
    const std::string path = (dir / "scene.fbx").string();
    vantrel_test::writeFile(path, fbx);
    Imported out{Manager::create(), nullptr};
    out.scene = out.manager->createScene("My Scene");
    auto importer = out.manager->createImporter();
    EXPECT_TRUE(importer->initialize(path)) << importer->status().errorText;
    EXPECT_TRUE(importer->import(*out.scene, out.manager->ioSettings())) << importer->status().errorText;
    return out;
}

// Looks only at direct children and records a test failure, returning null, when no name matches.
Node* child(Node* parent, const std::string& name) {
    for (Node* c : parent->children)
        if (c->name == name) return c;
    ADD_FAILURE() << "no child " << name << " under " << parent->name;
    return nullptr;
}

void expectNear(const osg::Vec3d& actual, const osg::Vec3d& expected, double tolerance = 1e-4) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << "component " << i;
}

// Adds one for each detail that contains text, so a test can require exactly one report.
size_t detailsAbout(const Scene& scene, const std::string& text) {
    size_t n = 0;
    for (const auto& detail : scene.checkDetails()) n += detail.find(text) != std::string::npos;
    return n;
}

// In OSG's row-vector convention preMult applies the left matrix first: the geometric offset moves
// the point, then the node's global transform places it.
osg::Vec3d placed(const Node* node, const osg::Vec3d& point) {
    return (node->geometricTransform * node->evaluateGlobalTransform()).preMult(point);
}

TEST(FbxScene, NodeTreeMeshesAndMaterials) {
    const Imported in = importText(fx::writeAscii(fx::groupAndPanel()));
    Node* root = in.scene->rootNode();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->name, "RootNode");
    ASSERT_EQ(root->children.size(), 2u);
    EXPECT_EQ(root->children[0]->name, "group");
    EXPECT_EQ(root->children[1]->name, "panel");
    // Children keep the file's order: group, then panel.
    Node* group = root->children[0];
    ASSERT_EQ(group->children.size(), 2u);
    Node* box = child(group, "box");
    Node* twin = child(group, "twin");
    ASSERT_TRUE(box && twin);
    EXPECT_EQ(box->parent, group);
    EXPECT_EQ(group->attribute, NodeAttribute::None);
    EXPECT_EQ(group->mesh, nullptr);
    // One geometry used by two nodes is one mesh, which names the first node.
    EXPECT_EQ(box->attribute, NodeAttribute::Mesh);
    ASSERT_NE(box->mesh, nullptr);
    EXPECT_EQ(box->mesh, twin->mesh);
    EXPECT_EQ(box->mesh->node, box);
    ASSERT_EQ(box->materials.size(), 1u);
    EXPECT_EQ(box->materials[0]->name, "red");
    EXPECT_EQ(box->materials, twin->materials);
    ASSERT_TRUE(box->materials[0]->diffuseColor);
    EXPECT_EQ(*box->materials[0]->diffuseColor, osg::Vec3d(1, 0, 0));
    Node* panel = root->children[1];
    ASSERT_EQ(panel->materials.size(), 1u);
    EXPECT_EQ(panel->materials[0]->name, "blue");
    // Two meshes: the shared cube and the panel.
    EXPECT_EQ(in.scene->meshes().size(), 2u);
    // The cube's corners are its control points; a face's corners share them.
    EXPECT_EQ(box->mesh->controlPointCount(), 8);
    EXPECT_EQ(box->mesh->polygonCount(), 12);
    // One material covers all 12 triangles, so the material layer is AllSame.
    EXPECT_EQ(box->mesh->materials.mapping, Mapping::AllSame);
    // The exporter's own settings draw no global-settings report.
    EXPECT_EQ(detailsAbout(*in.scene, "global settings"), 0u);
}

TEST(FbxScene, AxisAndUnitConversionGiveZUpMetres) {
    struct Case {
        const char* name;
        bool zUp;
        const char* unitScaleFactor;
        osg::Vec3d boxOrigin;  // box at (110, 200, 300) file units
    };
    // Box sits at group (100, 200, 300) plus (10, 0, 0). Y up to Z up maps (x, y, z) to (x, -z,
    // y), giving (110, -300, 200) file units. At 1 cm per unit that is (1.1, -3.0, 2.0) m; Z up at
    // 0.1 cm per unit gives 11 cm, so 0.11 m.
    const Case cases[] = {
        {"Y up, centimetres", false, "1", {1.1, -3.0, 2.0}},
        {"Y up, metres", false, "100", {110, -300, 200}},
        {"Z up, metres", true, "100", {110, 200, 300}},
        {"Z up, millimetres", true, "0.1", {0.11, 0.2, 0.3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string fbx = fx::writeAscii(fx::groupAndPanel());
        fx::setAxesAndUnit(fbx, c.zUp, c.unitScaleFactor);
        const Imported in = importText(fbx);
        // Before conversion the scene reports the file's own axes.
        EXPECT_EQ(in.scene->axisSystem() == AxisSystem::zUpRightHanded(), c.zUp);
        in.scene->convertAxisSystem(AxisSystem::zUpRightHanded());
        in.scene->convertUnit(Scene::centimetresPerMetre);
        EXPECT_EQ(in.scene->axisSystem(), AxisSystem::zUpRightHanded());
        EXPECT_EQ(in.scene->unitScaleFactor(), Scene::centimetresPerMetre);
        Node* box = child(child(in.scene->rootNode(), "group"), "box");
        ASSERT_NE(box, nullptr);
        // The tolerance grows with the expected distance, at 1e-5 of its length.
        expectNear(placed(box, {0, 0, 0}), c.boxOrigin, 1e-5 * c.boxOrigin.length());
        // Converting again changes nothing.
        in.scene->convertAxisSystem(AxisSystem::zUpRightHanded());
        in.scene->convertUnit(Scene::centimetresPerMetre);
        expectNear(placed(box, {0, 0, 0}), c.boxOrigin, 1e-5 * c.boxOrigin.length());
    }
}

TEST(FbxScene, PivotsAndGeometricOffset) {
    fx::SceneSpec spec = fx::groupAndPanel();
    // Lid, under box at (0, 5, 0), shows what a child inherits from box's pivot and offset.
    spec.nodes[0].children[0].children.push_back(fx::NodeSpec("lid", {0, 5, 0}));
    std::string fbx = fx::writeAscii(spec);
    fx::addModelProperty(fbx, "box", "P: \"GeometricTranslation\", \"Vector3D\", \"Vector\", \"\", 0, 0, 7");
    fx::addModelProperty(fbx, "box", "P: \"RotationPivot\", \"Vector3D\", \"Vector\", \"\", 1, 2, 3");
    fx::addModelProperty(fbx, "box", "P: \"Lcl Rotation\", \"Lcl Rotation\", \"\", \"A\", 0, 0, 90");
    const Imported in = importText(fbx);
    Node* group = child(in.scene->rootNode(), "group");
    Node* box = child(group, "box");
    ASSERT_NE(box, nullptr);
    // No helper node of the parser shows.
    for (Node* n : group->children) EXPECT_EQ(n->name.find("$AssimpFbx$"), std::string::npos) << n->name;
    ASSERT_EQ(box->children.size(), 1u);
    Node* lid = box->children[0];
    EXPECT_EQ(lid->name, "lid");
    // Geometry: +7 in z, a quarter turn about the pivot (1, 2, 3), then the translations.
    expectNear(placed(box, {0, 0, 0}), {113, 201, 307});
    expectNear(box->geometricTransform.preMult(osg::Vec3d(0, 0, 0)), {0, 0, 7});
    // The child inherits the node's transform but not its geometric offset.
    expectNear(lid->evaluateGlobalTransform().preMult(osg::Vec3d(0, 0, 0)), {108, 201, 300});
}

// The cube of groupAndPanel's box with its geometry rewritten: 8 control points, 12 triangles.
std::string cubeWithGeometry(const std::string& layers, bool normals, bool uvs, bool materials) {
    std::string fbx = fx::writeAscii(fx::groupAndPanel());
    std::vector<std::array<double, 3>> points;
    // Corner i takes x, y and z from bits 0, 1 and 2 of i, so corner 5 is (1, 0, 1).
    for (int i = 0; i < 8; ++i) points.push_back({double(i & 1), double((i & 2) >> 1), double((i & 4) >> 2)});
    std::vector<std::vector<int>> triangles;
    // Each quad is split as a fan, (q0, q1, q2) then (q0, q2, q3), so triangles 2f and 2f+1 come
    // from quad f. Faces 0 to 5 lie at z = 0, z = 1, y = 0, y = 1, x = 0 and x = 1.
    const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& q : quads) {
        triangles.push_back({q[0], q[1], q[2]});
        triangles.push_back({q[0], q[2], q[3]});
    }
    // The whole Geometry block of box is replaced, and the layer table has to name the layers that
    // the given text adds.
    fx::replaceGeometry(fbx, fx::geometryOf(fbx, "box"),
                        fx::verticesBlock(points) + fx::polygonsBlock(triangles) + layers +
                            fx::layerTable(normals, uvs, materials));
    return fbx;
}

// Six copies of each face's outward normal, one per corner of its two triangles, in quad order: 36
// values.
std::vector<std::array<double, 3>> flatCubeNormals() {
    const std::array<double, 3> faces[6] = {{0, 0, -1}, {0, 0, 1}, {0, -1, 0}, {0, 1, 0}, {-1, 0, 0}, {1, 0, 0}};
    std::vector<std::array<double, 3>> normals;
    for (const auto& f : faces)
        for (int corner = 0; corner < 6; ++corner) normals.push_back(f);
    return normals;
}

TEST(FbxScene, LayersKeepTheirMapping) {
    std::vector<std::array<double, 3>> smooth;
    std::vector<std::array<double, 2>> uvPerPoint;
    for (int i = 0; i < 8; ++i) {
        // Smooth normals point from the cube's centre toward each corner, so a coordinate of 0
        // becomes -1 and 1 stays 1; the texture coordinates are the corner's x and y.
        smooth.push_back({(i & 1) ? 1.0 : -1.0, (i & 2) ? 1.0 : -1.0, (i & 4) ? 1.0 : -1.0});
        uvPerPoint.push_back({(i & 1) ? 1.0 : 0.0, (i & 2) ? 1.0 : 0.0});
    }
    struct Case {
        const char* name;
        std::string layers;
        bool uvs;
        Mapping normals, texcoords;
        size_t normalValues;
    };
    const Case cases[] = {
        {"normals per corner", fx::normalLayer("ByPolygonVertex", flatCubeNormals()), false, Mapping::ByPolygonVertex,
         Mapping::None, 36},
        {"normals and coordinates per control point",
         fx::normalLayer("ByVertice", smooth) + fx::uvLayer("ByVertice", uvPerPoint, {}), true, Mapping::ByControlPoint,
         Mapping::ByControlPoint, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Imported in = importText(cubeWithGeometry(c.layers, true, c.uvs, false));
        const Mesh* mesh = child(child(in.scene->rootNode(), "group"), "box")->mesh;
        ASSERT_NE(mesh, nullptr);
        EXPECT_EQ(mesh->controlPointCount(), 8);
        EXPECT_EQ(mesh->polygonCount(), 12);
        EXPECT_EQ(mesh->normals.mapping, c.normals);
        EXPECT_EQ(mesh->normals.direct.size(), c.normalValues);
        EXPECT_EQ(mesh->uvs.mapping, c.texcoords);
        // Whatever the mapping, every corner reads the value the file gives it.
        for (int p = 0; p < mesh->polygonCount(); ++p)
            for (int k = 0; k < 3; ++k) {
                osg::Vec3d n;
                ASSERT_TRUE(mesh->polygonVertexNormal(p, k, n));
                // This is the control point of corner (p, k); under per-point mapping its normal
                // is 2 * point - 1, so (1, 0, 1) reads (1, -1, 1).
                const osg::Vec3d point = mesh->controlPoints[mesh->polygonVertex(p, k)];
                if (c.normals == Mapping::ByControlPoint) {
                    EXPECT_EQ(n, osg::Vec3d(point.x() * 2 - 1, point.y() * 2 - 1, point.z() * 2 - 1));
                } else {
                    EXPECT_DOUBLE_EQ(n.length(), 1.0);
                }
                osg::Vec2d uv;
                // With no coordinate layer the lookup must fail rather than return a default.
                EXPECT_EQ(mesh->polygonVertexUV(p, k, uv), c.uvs);
                if (c.uvs) {
                    EXPECT_EQ(uv, osg::Vec2d(point.x(), point.y()));
                }
            }
    }
}

TEST(FbxScene, MaterialPerPolygon) {
    std::vector<int> perPolygon;
    // p / 2 picks the face, so triangles 0-1, 4-5 and 8-9 (faces 0, 2, 4) get slot 1 and the rest
    // get slot 0.
    for (int p = 0; p < 12; ++p) perPolygon.push_back(p / 2 % 2 == 0 ? 1 : 0);  // faces alternate, slot 1 first
    std::string fbx = cubeWithGeometry(fx::materialLayer("ByPolygon", perPolygon), false, false, true);
    // The added connection gives box a second material, blue, beside the fixture's red.
    fx::connect(fbx, fx::objectId(fbx, "Material::blue"), fx::objectId(fbx, "Model::box"));
    const Imported in = importText(fbx);
    Node* box = child(child(in.scene->rootNode(), "group"), "box");
    const Mesh* mesh = box->mesh;
    ASSERT_NE(mesh, nullptr);
    ASSERT_EQ(box->materials.size(), 2u);
    EXPECT_EQ(mesh->controlPointCount(), 8);
    ASSERT_EQ(mesh->materials.mapping, Mapping::ByPolygon);
    ASSERT_EQ(mesh->materials.indices.size(), 12u);
    // Each polygon keeps the material the file gives it (slot order may differ from the file's).
    std::vector<int> triangles(2, 0);
    for (int p = 0; p < 12; ++p) {
        const int slot = mesh->materials.indices[p];
        ASSERT_TRUE(slot == 0 || slot == 1);
        ++triangles[slot];
        osg::Vec3d centre;
        // Corner coordinates are 0 or 1, so centre coordinates are multiples of 1/3; < 0.1 holds
        // only for 0, that is, for a triangle lying wholly in that face.
        for (int k = 0; k < 3; ++k) centre += mesh->controlPoints[mesh->polygonVertex(p, k)] / 3.0;
        // Faces 0, 2, 4 (slot 1 in the file: blue) are the ones at z = 0, y = 0 and x = 0.
        const bool blue = centre.z() < 0.1 || centre.y() < 0.1 || centre.x() < 0.1;
        EXPECT_EQ(box->materials[slot]->name, blue ? "blue" : "red") << "polygon " << p;
    }
    // Six triangles per slot, which means three faces each.
    EXPECT_EQ(triangles[0], 6);
    EXPECT_EQ(triangles[1], 6);
}

TEST(FbxScene, TexturesByFileNameAndEmbedded) {
    fx::SceneSpec spec = fx::groupAndPanel();
    const std::string png = fx::pngBytes(0, 255, 0, 255);
    spec.embedded.push_back({"wall.png", png});
    // Material 1 is the panel's; "*0" selects wall.png, the first embedded entry.
    spec.materials[1].diffuseTexture = "*0";
    spec.materials[1].opacityTexture = "D:/masks/panel_alpha.png";
    const Imported in = importText(fx::writeAscii(spec));
    Node* box = child(child(in.scene->rootNode(), "group"), "box");
    Node* panel = child(in.scene->rootNode(), "panel");
    const FileTexture* red = box->materials[0]->textureOf("DiffuseColor");
    ASSERT_NE(red, nullptr);
    EXPECT_EQ(red->fileName, "C:\\textures\\red.png");
    EXPECT_TRUE(red->content.empty());
    EXPECT_EQ(box->materials[0]->textureOf("diffusecolor"), nullptr);  // names are case-sensitive
    const FileTexture* wall = panel->materials[0]->textureOf("DiffuseColor");
    ASSERT_NE(wall, nullptr);
    EXPECT_NE(wall->fileName.find("wall.png"), std::string::npos);
    EXPECT_EQ(std::string(wall->content.begin(), wall->content.end()), png);
    const FileTexture* mask = panel->materials[0]->textureOf("TransparentColor");
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(mask->fileName, "D:/masks/panel_alpha.png");
    // Three textures: red's file, the embedded wall and the mask.
    EXPECT_EQ(in.scene->textures().size(), 3u);
}

TEST(FbxScene, TriangulateSplitsPolygons) {
    fx::SceneSpec spec = fx::groupAndPanel();
    spec.meshes[0] = fx::cube(1.0f, false);
    const Imported in = importText(fx::writeAscii(spec));
    const Mesh* box = child(child(in.scene->rootNode(), "group"), "box")->mesh;
    const Mesh* panel = child(in.scene->rootNode(), "panel")->mesh;
    ASSERT_TRUE(box && panel);
    // Built from quads, the cube keeps 6 four-corner polygons until triangulate runs.
    EXPECT_EQ(box->polygonCount(), 6);
    EXPECT_EQ(box->polygonSize(0), 4);
    ASSERT_TRUE(in.scene->triangulate());
    EXPECT_EQ(box->polygonCount(), 12);
    // The 2 x 2 panel quad becomes 2 triangles; triangulation adds polygons but no control points.
    EXPECT_EQ(panel->polygonCount(), 2);
    EXPECT_EQ(box->controlPointCount(), 8);
    for (int p = 0; p < box->polygonCount(); ++p) EXPECT_EQ(box->polygonSize(p), 3);
    // The nodes still hold the same meshes, and a second call has nothing to do.
    EXPECT_EQ(child(child(in.scene->rootNode(), "group"), "twin")->mesh, box);
    EXPECT_TRUE(in.scene->triangulate());
}

TEST(FbxScene, BoundingBoxOfPlacedGeometry) {
    const Imported in = importText(fx::writeAscii(fx::groupAndPanel()));
    osg::Vec3d min, max, center;
    ASSERT_TRUE(in.scene->computeBoundingBox(min, max, center));
    // twin's cube at (100..101, 200..201, 300..301), box's at x 110..111; the panel at the origin.
    expectNear(min, {0, 0, 0});
    expectNear(max, {111, 201, 301});
    // The centre is the midpoint of min and max.
    expectNear(center, {55.5, 100.5, 150.5});
    in.scene->convertAxisSystem(AxisSystem::zUpRightHanded());
    in.scene->convertUnit(Scene::centimetresPerMetre);
    ASSERT_TRUE(in.scene->computeBoundingBox(min, max, center));
    // Under (x, y, z) to (x, -z, y) and division by 100, the file's z range 0..301 becomes y
    // -3.01..0 and its y range 0..201 becomes z 0..2.01.
    expectNear(min, {0, -3.01, 0});
    expectNear(max, {1.11, 0, 2.01});

    Scene empty("empty");
    // A scene with no geometry answers false instead of a box.
    EXPECT_FALSE(empty.computeBoundingBox(min, max, center));
}

TEST(FbxScene, ImplausibleGeometryIsReported) {
    fx::SceneSpec spec = fx::groupAndPanel();
    fx::MeshSpec lines;
    lines.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
    // Two 2-corner faces and one triangle: only the triangle is kept as a polygon, and the two
    // lines together draw a single report.
    lines.faces = {{0, 1}, {1, 2}, {0, 1, 2}};
    spec.meshes.push_back(lines);
    spec.nodes.push_back(fx::NodeSpec("wire"));
    spec.nodes.back().meshes = {2};
    std::string fbx = fx::writeAscii(spec);
    fx::replaceOnce(fbx, ",2.000000,0.000000,0.000000,", ",nan,0.000000,0.000000,");  // a corner of the panel
    const Imported in = importText(fbx);
    const Mesh* wire = child(in.scene->rootNode(), "wire")->mesh;
    ASSERT_NE(wire, nullptr);
    EXPECT_EQ(wire->polygonCount(), 1);
    EXPECT_EQ(detailsAbout(*in.scene, "lines or broken faces ignored"), 1u);
    // The one nan coordinate is counted once among the details.
    EXPECT_EQ(detailsAbout(*in.scene, "not finite"), 1u);
}

TEST(FbxScene, ImplausibleGlobalSettingsAreReported) {
    struct Case {
        const char* name;
        const char* setting;
        const char* value;
        double unit;
        AxisSystem axis;
    };
    // The negative-unit case leaves the axes alone, so a default AxisSystem must equal what the
    // Y-up export reads as.
    AxisSystem yUp;
    // A negative unit falls back to 1 cm per unit, and each case must produce exactly one
    // global-settings report.
    const Case cases[] = {
        {"negative unit", "UnitScaleFactor", "-5", 1.0, yUp},
        // Only the up axis changed: front and side no longer fit and follow from it.
        {"up Z with front Z", "UpAxis", "2", 1.0, AxisSystem::zUpRightHanded()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string fbx = fx::writeAscii(fx::groupAndPanel());
        fx::setGlobalSetting(fbx, c.setting, c.value);
        const Imported in = importText(fbx);
        EXPECT_EQ(in.scene->unitScaleFactor(), c.unit);
        EXPECT_EQ(in.scene->axisSystem(), c.axis);
        EXPECT_EQ(detailsAbout(*in.scene, "global settings"), 1u);
    }
}

}  // namespace
