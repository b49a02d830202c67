/*
 * Tests Mesh's index arithmetic on hand-built arrays without a file. polygonStarts gives each
 * polygon's first slot in the flat polygonVertices array. Layer values are looked up per corner
 * through the mapping and, for IndexToDirect, through the index array. Every accessor must answer
 * -1, 0 or false instead of reading past an array.
 */
#include <gtest/gtest.h>

#include "platform/fbx/FbxMesh.h"

namespace {

using namespace PELK::Fbx;

// Two triangles over four control points; the arrays are then broken case by case.
Mesh twoTriangles() {
    Mesh mesh;
    mesh.controlPoints = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    // Polygon 1 holds corners 0, 2 and 3 at flat slots 3 to 5, so polygon 1, corner 2 is flat
    // corner 5.
    mesh.polygonVertices = {0, 1, 2, 0, 2, 3};
    mesh.polygonStarts = {0, 3};
    return mesh;
}

TEST(FbxMesh, PolygonAccessorsStayInsideTheArrays) {
    Mesh mesh = twoTriangles();
    EXPECT_EQ(mesh.polygonCount(), 2);
    EXPECT_EQ(mesh.polygonSize(1), 3);
    EXPECT_EQ(mesh.polygonVertex(1, 2), 3);
    EXPECT_EQ(mesh.polygonVertex(2, 0), -1);
    EXPECT_EQ(mesh.polygonVertex(-1, 0), -1);
    EXPECT_EQ(mesh.polygonVertex(0, 3), -1);
    mesh.polygonStarts = {0, 7};  // a run beyond the corners
    EXPECT_EQ(mesh.polygonSize(1), 0);
    EXPECT_EQ(mesh.polygonVertex(1, 0), -1);
    // Polygon 0 would run from slot 4 back to slot 3, a negative length.
    mesh.polygonStarts = {4, 3};  // runs out of order
    EXPECT_EQ(mesh.polygonSize(0), 0);
}

TEST(FbxMesh, LayerValuesFollowMappingAndReference) {
    Mesh mesh = twoTriangles();
    osg::Vec3d n;
    EXPECT_FALSE(mesh.polygonVertexNormal(0, 0, n));  // no layer

    mesh.normals.mapping = Mapping::ByControlPoint;
    mesh.normals.direct = {{0, 0, 1}, {0, 0, 2}, {0, 0, 3}, {0, 0, 4}};
    // Polygon 1, corner 2 is control point 3, which selects direct[3].
    ASSERT_TRUE(mesh.polygonVertexNormal(1, 2, n));
    EXPECT_EQ(n, osg::Vec3d(0, 0, 4));

    mesh.normals.mapping = Mapping::ByPolygonVertex;
    mesh.normals.reference = Reference::IndexToDirect;
    mesh.normals.index = {3, 2, 1, 0, 0, 0};
    // Flat corner 1 goes through index[1] = 2 to direct[2]; the ByPolygon case below uses
    // index[polygon] the same way, so polygon 1 also reads direct[2].
    ASSERT_TRUE(mesh.polygonVertexNormal(0, 1, n));
    EXPECT_EQ(n, osg::Vec3d(0, 0, 3));

    mesh.normals.mapping = Mapping::ByPolygon;
    ASSERT_TRUE(mesh.polygonVertexNormal(1, 0, n));
    EXPECT_EQ(n, osg::Vec3d(0, 0, 3));

    struct Broken {
        const char* name;
        Mapping mapping;
        Reference reference;
        std::vector<int> index;
        std::vector<int> corners;
    };
    // Each case breaks one step of the lookup for flat corner 5: index 9 of four values, index -1,
    // an index of only three entries, four direct values for six corners, and control point 5 of
    // four.
    const Broken cases[] = {
        {"index beyond the values", Mapping::ByPolygonVertex, Reference::IndexToDirect, {0, 0, 0, 0, 0, 9}, {}},
        {"negative index", Mapping::ByPolygonVertex, Reference::IndexToDirect, {0, 0, 0, 0, 0, -1}, {}},
        {"index array too short", Mapping::ByPolygonVertex, Reference::IndexToDirect, {0, 0, 0}, {}},
        {"direct array too short", Mapping::ByPolygonVertex, Reference::Direct, {}, {}},
        {"corner beyond the control points", Mapping::ByControlPoint, Reference::Direct, {}, {0, 1, 2, 0, 2, 5}},
    };
    for (const Broken& c : cases) {
        SCOPED_TRACE(c.name);
        Mesh broken = twoTriangles();
        broken.normals.mapping = c.mapping;
        broken.normals.reference = c.reference;
        broken.normals.direct = {{0, 0, 1}, {0, 0, 2}, {0, 0, 3}, {0, 0, 4}};
        broken.normals.index = c.index;
        if (!c.corners.empty()) broken.polygonVertices = c.corners;
        EXPECT_FALSE(broken.polygonVertexNormal(1, 2, n));
    }
}

}  // namespace
