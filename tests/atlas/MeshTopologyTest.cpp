// Mesh topology on small hand-made fixtures: colocal rings and walks, face groups, boundary
// loops and pinches, hole closing, t-junctions and the disk test.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <vector>

#include "AtlasTestSupport.h"
#include "atlas/AtlasMesh.h"
#include "atlas/Chart.h"
#include "atlas/Hooks.h"

using namespace atlas::internal;
using atlas_test::AtlasTest;
using atlas_test::MeshData;

namespace {

class MeshTopologyTest : public AtlasTest {};

struct MeshDeleter {
    void operator()(AtlasMesh* mesh) const { destroy(mesh); }
};
using MeshPtr = std::unique_ptr<AtlasMesh, MeshDeleter>;

struct ChartDeleter {
    void operator()(Chart* chart) const { destroy(chart); }
};
using ChartPtr = std::unique_ptr<Chart, ChartDeleter>;

MeshPtr meshWithTopology(const MeshData& data, float epsilon = 1e-6f)
{
    MeshPtr mesh(atlas_test::makeAtlasMesh(data, epsilon));
    mesh->buildColocalRings();
    mesh->buildOppositeEdges();
    mesh->linkBoundaryEdges();
    return mesh;
}

// A chart over every face, in the frame of the +z plane (faceNormal points down for
// counter-clockwise faces seen from above).
ChartPtr chartOfAllFaces(const AtlasMesh& mesh)
{
    std::vector<uint32_t> faces(mesh.faceCount());
    for (uint32_t f = 0; f < faces.size(); f++)
        faces[f] = f;
    Basis basis;
    basis.normal = Vector3(0, 0, -1);
    basis.tangent = Vector3(1, 0, 0);
    basis.bitangent = cross(basis.normal, basis.tangent);
    return ChartPtr(create<Chart>(mesh, basis, faces.data(), static_cast<uint32_t>(faces.size())));
}

std::vector<uint32_t> walk(const AtlasMesh& mesh, uint32_t start)
{
    std::vector<uint32_t> vertices;
    for (ColocalWalk w(mesh, start); !w.isDone(); w.advance())
        vertices.push_back(w.vertex());
    return vertices;
}

// Edges of each boundary loop, following the next links.
std::vector<std::vector<uint32_t>> boundaryLoops(const AtlasMesh& mesh)
{
    Array<uint32_t> starts;
    mesh.boundaryLoopStarts(starts);
    std::vector<std::vector<uint32_t>> loops;
    for (uint32_t start : starts) {
        std::vector<uint32_t> loop;
        uint32_t edge = start;
        do {
            loop.push_back(edge);
            edge = mesh.nextBoundaryEdge(edge);
        } while (edge != start && edge != UINT32_MAX && loop.size() <= mesh.edgeCount());
        loops.push_back(loop);
    }
    return loops;
}

TEST_F(MeshTopologyTest, ColocalRingsJoinFromTheLowestUnassignedVertex)
{
    MeshData data;
    data.addVertex(0, 0, 0);
    data.addVertex(5, 5, 5);
    data.addVertex(0, 0, 0);     // same as 0
    data.addVertex(10, 0, 0);    // chain: 3 ~ 4 ~ 5, but 3 and 5 too far apart
    data.addVertex(10.6f, 0, 0);
    data.addVertex(11.2f, 0, 0);
    MeshPtr mesh(atlas_test::makeAtlasMesh(data, 1.0f * 0.75f));
    mesh->buildColocalRings();
    EXPECT_EQ(walk(*mesh, 0), (std::vector<uint32_t>{0, 2}));
    EXPECT_EQ(walk(*mesh, 2), (std::vector<uint32_t>{2, 0}));
    EXPECT_EQ(walk(*mesh, 1), std::vector<uint32_t>{1});
    EXPECT_EQ(walk(*mesh, 3), (std::vector<uint32_t>{3, 4}));
    EXPECT_EQ(walk(*mesh, 5), std::vector<uint32_t>{5});
    EXPECT_TRUE(mesh->colocal(4, 3));
    EXPECT_FALSE(mesh->colocal(3, 5));
    EXPECT_EQ(mesh->lowestColocalVertex(2), 0u);
    EXPECT_EQ(mesh->lowestColocalVertex(4), 3u);
}

TEST_F(MeshTopologyTest, BrokenRingsAreWalkedOnce)
{
    MeshData data;
    for (int i = 0; i < 100; i++)
        data.addVertex(static_cast<float>(i), 0, 0);
    MeshPtr mesh(atlas_test::makeAtlasMesh(data));
    // Without rings a walk is the vertex alone.
    EXPECT_EQ(walk(*mesh, 3), std::vector<uint32_t>{3});
    EXPECT_FALSE(mesh->colocal(3, 4));
    Array<uint32_t>& links = mesh->nextColocalVertices();
    links.resize(100);
    for (uint32_t v = 0; v < 100; v++)
        links[v] = v;
    links[0] = 1;
    links[1] = 2;
    links[2] = 1;  // 0 leads into the ring {1, 2}
    EXPECT_EQ(walk(*mesh, 0), (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_TRUE(mesh->colocal(0, 2));
    EXPECT_FALSE(mesh->colocal(2, 0));
    EXPECT_EQ(mesh->lowestColocalVertex(2), 1u);
    // A long tail into a cycle far from the start: longer than the walker's inline memory.
    for (uint32_t v = 10; v < 99; v++)
        links[v] = v + 1;
    links[99] = 50;
    const std::vector<uint32_t> long_walk = walk(*mesh, 10);
    ASSERT_EQ(long_walk.size(), 90u);
    EXPECT_EQ(long_walk.back(), 99u);
}

TEST_F(MeshTopologyTest, QuadIsAPlanarDiskWithOneLoop)
{
    MeshPtr mesh = meshWithTopology(atlas_test::makeGrid(1));
    const auto loops = boundaryLoops(*mesh);
    ASSERT_EQ(loops.size(), 1u);
    EXPECT_EQ(loops[0].size(), 4u);
    uint32_t components = 0, loopCount = 0;
    mesh->classifyTopology(components, loopCount);
    EXPECT_EQ(components, 1u);
    EXPECT_EQ(loopCount, 1u);
    EXPECT_TRUE(mesh->isPlanar());
    // The diagonal is shared: the two faces' edges are each other's opposites.
    EXPECT_EQ(mesh->oppositeEdge(2), 3u);
    EXPECT_EQ(mesh->oppositeEdge(3), 2u);
    ChartPtr chart = chartOfAllFaces(*mesh);
    EXPECT_TRUE(chart->isPlanar());
    EXPECT_TRUE(chart->isDisk());
    EXPECT_EQ(chart->warningFlags(), 0u);
}

float bump(float x, float y)
{
    return 0.3f * std::sin(x) * std::cos(y);
}

// 3 x 3 quads without the centre one.
MeshData gridWithHole(float (*height)(float, float))
{
    MeshData grid = atlas_test::makeGrid(3, height);
    MeshData holed;
    holed.positions = grid.positions;
    for (size_t f = 0; f < grid.indices.size() / 3; f++) {
        if (f / 2 == 4)
            continue;
        holed.addFace(grid.indices[f * 3], grid.indices[f * 3 + 1], grid.indices[f * 3 + 2]);
    }
    return holed;
}

TEST_F(MeshTopologyTest, HoleInACurvedChartIsClosedByEars)
{
    MeshPtr mesh = meshWithTopology(gridWithHole(bump));
    EXPECT_EQ(boundaryLoops(*mesh).size(), 2u);
    ChartPtr chart = chartOfAllFaces(*mesh);
    EXPECT_FALSE(chart->isPlanar());
    EXPECT_TRUE(chart->isDisk());
    EXPECT_EQ(chart->closedHoleCount(), 1u);
    EXPECT_EQ(chart->warningFlags(), 0u);
    EXPECT_EQ(chart->faceCountBeforeHoleClosing(), 16u);
    EXPECT_EQ(chart->unifiedMesh()->faceCount(), 18u);  // a square hole takes two ears
    EXPECT_EQ(chart->mesh()->faceCount(), 16u);
    // A flat chart counts as a disk at once; its hole stays open.
    ChartPtr flat = chartOfAllFaces(*meshWithTopology(gridWithHole(nullptr)));
    EXPECT_TRUE(flat->isPlanar());
    EXPECT_TRUE(flat->isDisk());
    EXPECT_EQ(flat->closedHoleCount(), 0u);
}

TEST_F(MeshTopologyTest, ClosingAHoleOfTwoVerticesAddsNothing)
{
    MeshPtr mesh = meshWithTopology(atlas_test::makeGrid(1));
    const uint32_t front[2] = {0, 1};
    EXPECT_TRUE(mesh->closeHole(front, 2, Vector3()));
    EXPECT_EQ(mesh->faceCount(), 2u);
}

MeshData tetrahedron()
{
    MeshData data;
    data.addVertex(0, 0, 0);
    data.addVertex(1, 0, 0);
    data.addVertex(0, 1, 0);
    data.addVertex(0, 0, 1);
    data.addFace(0, 2, 1);
    data.addFace(0, 1, 3);
    data.addFace(1, 2, 3);
    data.addFace(2, 0, 3);
    return data;
}

TEST_F(MeshTopologyTest, ClosedTetrahedronHasNoBoundaryAndIsNoDisk)
{
    MeshPtr mesh = meshWithTopology(tetrahedron());
    for (uint32_t e = 0; e < mesh->edgeCount(); e++)
        EXPECT_NE(mesh->oppositeEdge(e), UINT32_MAX);
    uint32_t components = 0, loops = 0;
    mesh->classifyTopology(components, loops);
    EXPECT_EQ(components, 1u);
    EXPECT_EQ(loops, 0u);
    ChartPtr chart = chartOfAllFaces(*mesh);
    EXPECT_FALSE(chart->isDisk());
    EXPECT_FALSE(chart->isPlanar());
}

TEST_F(MeshTopologyTest, TJunctionSplitsTheNeighbourFace)
{
    // Face 0's edge 0 -> 1 passes through vertex 3, a corner of faces 1 and 2 below it.
    MeshData data;
    data.addVertex(0, 0, 0);
    data.addVertex(2, 0, 0);
    data.addVertex(1, 1, 1);
    data.addVertex(1, 0, 0);
    data.addVertex(1, -1, 0.5f);
    data.addFace(0, 1, 2);
    data.addFace(0, 4, 3);
    data.addFace(3, 4, 1);
    MeshPtr mesh = meshWithTopology(data);
    EXPECT_TRUE(mesh->isBoundaryEdge(0));
    bool duplicated = true, failed = true;
    uint32_t splits = 0;
    MeshPtr repaired(mesh->fixTJunctions(&duplicated, &failed, &splits));
    ASSERT_NE(repaired, nullptr);
    EXPECT_EQ(splits, 1u);
    EXPECT_FALSE(duplicated);
    EXPECT_FALSE(failed);
    EXPECT_EQ(repaired->faceCount(), 4u);
    repaired->buildOppositeEdges();
    // The split face now meets both lower faces along 0-3 and 3-1.
    EXPECT_NE(repaired->findDirectedEdge(UINT32_MAX, 0, 3), UINT32_MAX);
    EXPECT_NE(repaired->findDirectedEdge(UINT32_MAX, 3, 1), UINT32_MAX);
    uint32_t interior = 0;
    for (uint32_t e = 0; e < repaired->edgeCount(); e++)
        interior += repaired->isBoundaryEdge(e) ? 0 : 1;
    EXPECT_EQ(interior, 8u);  // 0-3, 3-1, 3-4 and the new diagonal, seen from both sides

    ChartPtr chart = chartOfAllFaces(*mesh);
    EXPECT_EQ(chart->fixedTJunctionCount(), 1u);
    EXPECT_EQ(chart->warningFlags(), 0u);
    EXPECT_TRUE(chart->isDisk());
    // Nothing to split: no repaired mesh.
    MeshPtr quad = meshWithTopology(atlas_test::makeGrid(1));
    EXPECT_EQ(quad->fixTJunctions(nullptr, nullptr, nullptr), nullptr);
}

TEST_F(MeshTopologyTest, PinchedBoundaryBecomesSeparateLoops)
{
    // 3 x 3 quads without the centre and without the corner quad that touches the centre
    // at vertex (2, 2): the boundary passes that vertex twice. Once with one shared vertex,
    // once with the corner's vertex split into colocal copies.
    for (bool splitVertex : {false, true}) {
        MeshData grid = atlas_test::makeGrid(3);
        MeshData data;
        data.positions = grid.positions;
        const uint32_t pinch = 2 * 4 + 2;
        uint32_t copy = pinch;
        if (splitVertex) {
            copy = data.vertexCount();
            data.addVertex(2, 2, 0);
        }
        for (size_t f = 0; f < grid.indices.size() / 3; f++) {
            const size_t quad = f / 2;
            if (quad == 4 || quad == 8)
                continue;
            uint32_t tri[3] = {grid.indices[f * 3], grid.indices[f * 3 + 1], grid.indices[f * 3 + 2]};
            // Quads right of and above the pinch use the copy.
            if (quad == 5 || quad == 7) {
                for (uint32_t& v : tri)
                    if (v == pinch)
                        v = copy;
            }
            data.addFace(tri[0], tri[1], tri[2]);
        }
        MeshPtr mesh = meshWithTopology(data);
        const auto loops = boundaryLoops(*mesh);
        ASSERT_EQ(loops.size(), 2u) << splitVertex;
        size_t edges = 0;
        for (const auto& loop : loops) {
            edges += loop.size();
            std::set<uint32_t> ends;
            for (uint32_t e : loop)
                EXPECT_TRUE(ends.insert(mesh->lowestColocalVertex(mesh->edgeVertex1(e))).second)
                    << "a loop passes a vertex twice";
        }
        EXPECT_EQ(edges, 12u + 4u);
    }
}

TEST_F(MeshTopologyTest, CoincidentFacesGoToSeparateFaceGroups)
{
    // Face 1 is face 0 with opposite winding on colocal copies; face 3 repeats face 2 (the
    // neighbour of face 0) with the same winding on colocal copies.
    MeshData data;
    data.addVertex(0, 0, 0);
    data.addVertex(1, 0, 0);
    data.addVertex(0, 1, 0);
    data.addVertex(0, 0, 0);
    data.addVertex(1, 0, 0);
    data.addVertex(0, 1, 0);
    data.addVertex(1, -1, 0);
    data.addVertex(1, -1, 0);
    data.addFace(0, 1, 2);
    data.addFace(3, 5, 4);
    data.addFace(1, 0, 6);
    data.addFace(4, 3, 7);
    MeshPtr mesh(create<AtlasMesh>(1e-6f, 8, 4, MeshFlags::HasFaceGroups | MeshFlags::HasIgnoredFaces, 0u));
    for (uint32_t v = 0; v < data.vertexCount(); v++)
        mesh->addVertex(Vector3(data.positions[v * 3], data.positions[v * 3 + 1], data.positions[v * 3 + 2]));
    for (size_t f = 0; f < 4; f++)
        mesh->addFace(data.indices[f * 3], data.indices[f * 3 + 1], data.indices[f * 3 + 2]);
    mesh->buildColocalRings();
    mesh->buildFaceGroups();
    EXPECT_EQ(mesh->faceGroup(0), mesh->faceGroup(2));
    EXPECT_NE(mesh->faceGroup(1), mesh->faceGroup(0));
    EXPECT_NE(mesh->faceGroup(3), mesh->faceGroup(0));
    for (uint32_t f = 0; f < 4; f++)
        EXPECT_NE(mesh->faceGroup(f), UINT32_MAX);
    mesh->buildOppositeEdges();
    // Within its group face 0 meets face 2 across 0-1, not the mirrored copy.
    EXPECT_EQ(AtlasMesh::edgeFace(mesh->oppositeEdge(0)), 2u);
}

TEST_F(MeshTopologyTest, FaceMeasures)
{
    MeshPtr mesh = meshWithTopology(atlas_test::makeGrid(1));
    EXPECT_FLOAT_EQ(mesh->faceArea(0), 0.5f);
    const Vector3 n = mesh->faceNormal(0);
    EXPECT_FLOAT_EQ(n.z, -1.0f);  // (p2 - p0) x (p1 - p0)
    mesh->texcoords()[0] = Vector2(0, 0);
    mesh->texcoords()[1] = Vector2(2, 0);
    mesh->texcoords()[2] = Vector2(0, 2);
    mesh->texcoords()[3] = Vector2(2, 2);
    EXPECT_FLOAT_EQ(mesh->uvArea(), 4.0f);
    EXPECT_FALSE(mesh->isSplitEdge(2));
    EXPECT_FALSE(mesh->isUvSeam(2));
}

}  // namespace
