/*
 * Tests the conversion of FBX mesh data into model meshes: splitting by material slot, compacting
 * vertices, keeping normals and coordinates with their vertex, and rejecting or dropping bad
 * indices. One test writes an ASCII FBX whose cube geometry is written by hand and loads it
 * through ModelInputFbx. The others build an Fbx::Scene in memory through HandScene and call
 * convertFbxNode directly, which reaches states a parsed file never holds. Each case gets a fresh
 * scene and model under SCOPED_TRACE.
 */
#include <gtest/gtest.h>

#include <set>

#include "FbxFixture.h"
#include "support/LogCapture.h"
#include "core/Model.h"
#include "input/ModelInputFbx.h"
#include "platform/fbx/FbxScene.h"
#include "support/TestSupport.h"

namespace {

namespace fx = vantrel_test::fbx;
using namespace PELK;
using vantrel_test::LogCapture;

// Corners of each cube face, using the control-point numbering at 208 (bit 0 is x, bit 1 is y, bit
// 2 is z). Face 0 {0,2,3,1} holds only z = 0 points, face 2 holds y = 0 and face 4 holds x = 0;
// these even faces take slot 1.
const int cubeQuads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};

// One node "cube" holding a unit cube of 8 control points and 12 triangles whose geometry is
// written by hand; faces alternate between two materials (z = 0, y = 0, x = 0: second slot).
std::string cubeFile(const std::string& layers, bool normals, bool uvs) {
    // Both materials enter the scene; "second" is also linked to the node at 220.
    fx::SceneSpec spec;
    spec.materials = {fx::MaterialSpec("first", {1, 0, 0}), fx::MaterialSpec("second", {0, 1, 0})};
    spec.meshes.push_back(fx::cube(1.0f, true));
    spec.nodes.push_back(fx::NodeSpec("cube"));
    spec.nodes.back().meshes = {0};
    std::string fbx = fx::writeAscii(spec);
    std::vector<std::array<double, 3>> points;
    // Point i lies at (i & 1, bit 1, bit 2). For example i = 6 gives (0, 1, 1).
    for (int i = 0; i < 8; ++i) points.push_back({double(i & 1), double((i & 2) >> 1), double((i & 4) >> 2)});
    std::vector<std::vector<int>> triangles;
    std::vector<int> materials;
    for (int f = 0; f < 6; ++f) {
        const auto& q = cubeQuads[f];
        // Each quad is split as a fan from q[0] into {q0,q1,q2} and {q0,q2,q3}, giving 12
        // triangles for 6 faces.
        triangles.push_back({q[0], q[1], q[2]});
        triangles.push_back({q[0], q[2], q[3]});
        // Two entries per face, one for each of its triangles. Even faces take slot 1 and odd
        // faces slot 0.
        materials.insert(materials.end(), 2, f % 2 == 0 ? 1 : 0);
    }
    // The geometry is assembled as vertices, polygons, the caller's layers, a per-polygon material
    // layer and the layer table.
    fx::replaceGeometry(fbx, fx::geometryOf(fbx, "cube"),
                        fx::verticesBlock(points) + fx::polygonsBlock(triangles) + layers +
                            fx::materialLayer("ByPolygon", materials) + fx::layerTable(normals, uvs, true));
    // Links material "second" to the cube node, so index 1 of the material layer has a slot to
    // name.
    fx::connect(fbx, fx::objectId(fbx, "Material::second"), fx::objectId(fbx, "Model::cube"));
    return fbx;
}

bool loadText(const std::string& fbx, Model& model) {
    vantrel_test::TempDir dir("fbxmesh");
    const std::string path = (dir / "cube.fbx").string();
    vantrel_test::writeFile(path, fbx);
    return ModelInputFbx(path).load(model);
}

TEST(FbxMeshConversion, OneMeshPerMaterialWithCompactedVertices) {
    // Outward normals of the faces in cubeQuads order. Face 0 lies at z = 0, so its normal is -z.
    const std::array<double, 3> faceNormals[6] = {{0, 0, -1}, {0, 0, 1}, {0, -1, 0}, {0, 1, 0}, {-1, 0, 0}, {1, 0, 0}};
    std::vector<std::array<double, 3>> perCorner, perPoint;
    // Six corners per face (two triangles of three) in triangle order: 36 entries.
    for (const auto& n : faceNormals) perCorner.insert(perCorner.end(), 6, n);
    std::vector<std::array<double, 2>> uvPerPoint;
    for (int i = 0; i < 8; ++i) {
        // Points from the cube's centre outward: a coordinate of 1 gives +1 and a coordinate of 0
        // gives -1.
        perPoint.push_back({(i & 1) ? 1.0 : -1.0, (i & 2) ? 1.0 : -1.0, (i & 4) ? 1.0 : -1.0});
        uvPerPoint.push_back({(i & 1) ? 1.0 : 0.0, (i & 4) ? 1.0 : 0.0});
    }
    struct Case {
        const char* name;
        std::string layers;
        bool uvs;
        size_t vertices;  // of each of the two meshes
    };
    // Material "second" has the faces z = 0, y = 0 and x = 0, which miss point 7 at (1,1,1).
    // Material "first" misses point 0. That makes 7 vertices each.
    const Case cases[] = {
        // Three vertices a triangle, none shared.
        {"normals per corner", fx::normalLayer("ByPolygonVertex", perCorner), false, 18},
        // The control points the three faces of each material touch: 7 of the 8.
        {"normals and coordinates per control point",
         fx::normalLayer("ByVertice", perPoint) + fx::uvLayer("ByVertice", uvPerPoint, {}), true, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Model model;
        // The normal layer is always declared, while coordinates depend on the case.
        ASSERT_TRUE(loadText(cubeFile(c.layers, true, c.uvs), model));
        ASSERT_EQ(model.meshes.size(), 2u);
        ASSERT_EQ(model.materials.size(), 2u);
        std::set<const Material*> materials;
        for (const auto& mesh : model.meshes) {
            // Three faces of two triangles each.
            EXPECT_EQ(mesh->triangles.size(), 6u);
            EXPECT_EQ(mesh->vertices.size(), c.vertices);
            EXPECT_EQ(mesh->normals.size(), c.vertices);
            EXPECT_EQ(mesh->uvs.size(), c.uvs ? c.vertices : 0u);
            materials.insert(mesh->material.get());
            // Every vertex is used, and the first use comes in order (compacted).
            uint32_t next = 0;
            // A compacted mesh introduces indices in order. Each index may be at most next, and a
            // new one must equal next. {0,1,2},{0,2,3} passes; {0,2,1} fails at 2 > 1.
            for (const auto& t : mesh->triangles)
                for (int k = 0; k < 3; ++k) {
                    ASSERT_LE(t[k], next);
                    if (t[k] == next) ++next;
                }
            // Reaching c.vertices shows that every vertex is used.
            EXPECT_EQ(next, c.vertices);
            // Attributes travel with their vertex.
            for (size_t v = 0; v < mesh->vertices.size(); ++v) {
                const osg::Vec3f& p = mesh->vertices[v];
                // Only in the per-point case do the attributes follow from the position alone;
                // per-corner normals follow from the face.
                if (c.uvs) {
                    // For example p = (1,0,1) expects normal (1,-1,1) and coordinates (1,1).
                    EXPECT_EQ(mesh->normals[v], osg::Vec3f(p.x() * 2 - 1, p.y() * 2 - 1, p.z() * 2 - 1));
                    EXPECT_EQ(mesh->uvs[v], osg::Vec2f(p.x(), p.z()));
                }
            }
        }
        EXPECT_EQ(materials.size(), 2u);
        // The single node "cube" holds both material meshes.
        EXPECT_EQ(model.root->children.front()->meshes.size(), 2u);
    }
}

// Scenes built by hand, to reach what a file read by the parser never holds.
struct HandScene {
    // A root child "shape" holding a unit square as two triangles, {0,1,2} and {0,2,3}.
    // polygonStarts gives each polygon's first corner. The two materials are created but not
    // attached; each test sets node->materials.
    HandScene() : scene("hand") {
        node = scene.createNode("shape", scene.rootNode());
        node->attribute = Fbx::NodeAttribute::Mesh;
        mesh = scene.createMesh();
        node->mesh = mesh;
        // Links node and mesh both ways; MeshWithoutNodeOrTrianglesAddsNothing clears this side.
        mesh->node = node;
        mesh->controlPoints = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
        mesh->polygonVertices = {0, 1, 2, 0, 2, 3};
        mesh->polygonStarts = {0, 3};
        first = scene.createMaterial("first");
        second = scene.createMaterial("second");
    }
    // Converts from the scene root with a fresh FbxLinks.
    bool convert(Model& model) {
        FbxLinks links;
        return convertFbxNode(*scene.rootNode(), model, nullptr, links);
    }

    Fbx::Scene scene;
    Fbx::Node* node;
    Fbx::Mesh* mesh;
    Fbx::SurfaceMaterial* first;
    Fbx::SurfaceMaterial* second;
};

// Trace of two cases. {1} is shorter than the two polygons, so one mesh at slot 0 keeps both
// triangles. {-3, 1} sends the first polygon to slot 0.
TEST(FbxMeshConversion, MaterialSlots) {
    struct Case {
        const char* name;
        std::vector<int> slotOfPolygon;  // empty: one material for the whole mesh
        bool emptyFirstSlot;
        // Per mesh made: the node's slot (-1: a default material outside the model's list; -2 none).
        std::vector<int> meshSlots;
    };
    const Case cases[] = {
        {"whole mesh", {}, false, {0}},
        {"per polygon", {1, 0}, false, {0, 1}},
        {"index array shorter than the polygons", {1}, false, {0}},
        {"slot beyond the node's list", {0, 7}, false, {0, -1}},
        {"absurd slot", {0, 2000000000}, false, {0, -1}},
        {"negative slot joins slot 0", {-3, 1}, false, {0, 1}},
        {"empty slot keeps its position", {0, 1}, true, {-2, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HandScene hand;
        // A null first slot models a material slot with nothing in it.
        hand.node->materials = {c.emptyFirstSlot ? nullptr : hand.first, hand.second};
        if (c.slotOfPolygon.empty()) {
            // One material for the whole mesh: AllSame with the single index 0.
            hand.mesh->materials.mapping = Fbx::Mapping::AllSame;
            hand.mesh->materials.indices = {0};
        } else {
            hand.mesh->materials.mapping = Fbx::Mapping::ByPolygon;
            hand.mesh->materials.indices = c.slotOfPolygon;
        }
        Model model;
        ASSERT_TRUE(hand.convert(model));
        const auto shape = model.root->children.front();
        // One mesh for each distinct slot the polygons reach.
        ASSERT_EQ(shape->meshes.size(), c.meshSlots.size());
        // The node's materials enter the model's list in slot order, empty slots left out.
        ASSERT_EQ(model.materials.size(), c.emptyFirstSlot ? 1u : 2u);
        for (size_t i = 0; i < c.meshSlots.size(); ++i) {
            const auto& material = shape->meshes[i]->material;
            // With one mesh it keeps both triangles; with two, each has one.
            EXPECT_EQ(shape->meshes[i]->triangles.size(), c.meshSlots.size() == 1 ? 2u : 1u);
            if (c.meshSlots[i] == -2) {
                EXPECT_FALSE(material);
            } else if (c.meshSlots[i] == -1) {
                ASSERT_TRUE(material);
                // The default material is not in the model's list, and it is opaque white.
                EXPECT_EQ(std::count(model.materials.begin(), model.materials.end(), material), 0);
                EXPECT_EQ(material->color, osg::Vec4f(1, 1, 1, 1));
            } else {
                // The model's list skips the empty slot. For example slot 1 with an empty first
                // slot is entry 0.
                const size_t listed = c.emptyFirstSlot ? c.meshSlots[i] - 1 : c.meshSlots[i];
                EXPECT_EQ(material, model.materials.at(listed));
            }
        }
    }
}

// The mesh has 4 control points and 6 corners. Each case overruns one of these counts, or breaks
// the polygon layout, and conversion must fail with the named ERROR.
TEST(FbxMeshConversion, BadIndicesFailWithAnError) {
    struct Case {
        const char* name;
        // A lambda without captures converts to this function pointer.
        void (*breakIt)(Fbx::Mesh&);
        const char* error;
    };
    const Case cases[] = {
        {"normal index beyond the values",
         [](Fbx::Mesh& m) {
             // Four index entries, one per control point; the last, 5, overruns the single normal.
             m.normals.mapping = Fbx::Mapping::ByControlPoint;
             m.normals.reference = Fbx::Reference::IndexToDirect;
             m.normals.direct = {{0, 0, 1}};
             m.normals.index = {0, 0, 0, 5};
         },
         "fbx normal index out of range:"},
        {"too few normals per corner",
         [](Fbx::Mesh& m) {
             m.normals.mapping = Fbx::Mapping::ByPolygonVertex;
             // Six corners but only two normals.
             m.normals.direct = {{0, 0, 1}, {0, 0, 1}};
         },
         "fbx normal index out of range:"},
        {"uv index negative",
         [](Fbx::Mesh& m) {
             m.uvs.mapping = Fbx::Mapping::ByPolygonVertex;
             m.uvs.reference = Fbx::Reference::IndexToDirect;
             m.uvs.direct = {{0, 0}};
             // The fifth corner's index is -7.
             m.uvs.index = {0, 0, 0, 0, -7, 0};
         },
         "fbx uv index out of range:"},
        {"too few coordinates per control point",
         [](Fbx::Mesh& m) {
             m.uvs.mapping = Fbx::Mapping::ByControlPoint;
             // Four control points but two coordinates.
             m.uvs.direct = {{0, 0}, {1, 0}};
         },
         "fbx uv index out of range:"},
        {"polygon left untriangulated", [](Fbx::Mesh& m) { m.polygonStarts = {0}; }, "fbx polygon is not a triangle:"},
        {"polygon runs out of order", [](Fbx::Mesh& m) { m.polygonStarts = {0, 9}; }, "fbx polygon is not a triangle:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HandScene hand;
        c.breakIt(*hand.mesh);
        LogCapture log;
        Model model;
        EXPECT_FALSE(hand.convert(model));
        EXPECT_TRUE(log.has(google::GLOG_ERROR, c.error));
    }
}

// A corner outside the control points drops its triangle, counted; the other triangle stays.
TEST(FbxMeshConversion, ControlPointsOutsideTheArrayDropTheirTriangle) {
    // Corner 1 lies in the first triangle and corner 4 in the second, so each case hits exactly
    // one triangle. The square has 4 points, so 4, -1 and 2 000 000 000 are all outside it.
    const struct {
        const char* name;
        size_t corner;
        int point;
    } cases[] = {{"beyond the array", 4, 4}, {"negative", 1, -1}, {"far beyond", 5, 2000000000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HandScene hand;
        hand.mesh->polygonVertices[c.corner] = c.point;
        FbxLinks links;
        Model model;
        // Dropping a triangle does not fail the conversion.
        ASSERT_TRUE(convertFbxNode(*hand.scene.rootNode(), model, nullptr, links));
        EXPECT_EQ(links.droppedTriangles, 1u);
        ASSERT_EQ(model.meshes.size(), 1u);
        const Mesh& mesh = *model.meshes.front();
        ASSERT_EQ(mesh.triangles.size(), 1u);
        // The triangle that stays still indexes only existing vertices.
        for (unsigned i = 0; i < 3; ++i) EXPECT_LT(mesh.triangles[0][i], mesh.vertices.size());
    }
}

// A mesh with no node, and one with no polygons, both convert successfully and add no mesh.
TEST(FbxMeshConversion, MeshWithoutNodeOrTrianglesAddsNothing) {
    HandScene hand;
    hand.mesh->node = nullptr;
    Model model;
    ASSERT_TRUE(hand.convert(model));
    EXPECT_TRUE(model.meshes.empty());

    HandScene empty;
    empty.mesh->polygonStarts.clear();
    empty.mesh->polygonVertices.clear();
    Model none;
    ASSERT_TRUE(empty.convert(none));
    EXPECT_TRUE(none.meshes.empty());
}

}  // namespace
