// Chart flattening: isometric projection of planar charts, the conformal map of a curved
// disk with its pins, the measure (flips, mirrors, zero area, stretch, crossing
// boundaries) and the re-segmentation of an invalid chart.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "AtlasTestSupport.h"
#include "ChartFixtures.h"
#include "atlas/Atlas.h"
#include "atlas/ChartFlattening.h"
#include "atlas/ChartGroup.h"
#include "atlas/Context.h"
#include "atlas/GeometryTests.h"
#include "atlas/Parameterization.h"
#include "atlas/TaskScheduler.h"

using namespace atlas;
using namespace atlas::internal;
using atlas_test::AtlasTest;
using atlas_test::MeshData;

namespace {

using ParameterizationTest = AtlasTest;

// Builds the projection frame for a chart seeded at `face`: the face normal, a tangent derived
// from that normal, and their cross product as bitangent; both chart fixtures below seed it from
// the chart's first face.
Basis basisOfFace(const AtlasMesh& mesh, uint32_t face)
{
    Basis basis;
    basis.normal = mesh.faceNormal(face);
    basis.tangent = computeTangent(basis.normal);
    basis.bitangent = cross(basis.normal, basis.tangent);
    return basis;
}

// A group mesh with its topology and one chart over `faces` of it.
struct ChartOnMesh {
    AtlasMesh* mesh = nullptr;
    Chart* chart = nullptr;
    // `faces` must not be empty, since faces[0] seeds the basis; the chart covers exactly the
    // listed faces of the freshly built group mesh.
    ChartOnMesh(const MeshData& data, const std::vector<uint32_t>& faces)
    {
        mesh = atlas_test::makeAtlasMesh(data);
        // The three topology passes all run before the Chart is created, so the chart is built on
        // a mesh that already has colocal rings, opposite edges and linked boundary edges.
        mesh->buildColocalRings();
        mesh->buildOppositeEdges();
        mesh->linkBoundaryEdges();
        chart = create<Chart>(*mesh, basisOfFace(*mesh, faces[0]), faces.data(), static_cast<uint32_t>(faces.size()));
    }
    ~ChartOnMesh()
    {
        // The chart is destroyed before the mesh it was created over.
        destroy(chart);
        destroy(mesh);
    }
};

// Lists every face index in order, e.g. 12 indices give {0, 1, 2, 3}; the count is indices / 3, so
// trailing indices that do not make a whole face are dropped.
std::vector<uint32_t> allFaces(const MeshData& data)
{
    std::vector<uint32_t> faces(data.indices.size() / 3);
    for (uint32_t f = 0; f < faces.size(); f++)
        faces[f] = f;
    return faces;
}

// Ratio of texture-space to 3-D length for every edge of the chart mesh.
std::vector<float> edgeRatios(const AtlasMesh& mesh)
{
    std::vector<float> ratios;
    for (uint32_t e = 0; e < mesh.edgeCount(); e++) {
        const uint32_t a = mesh.edgeVertex0(e), b = mesh.edgeVertex1(e);
        // For a flattening that is isometric up to one scale factor every edge gives the same
        // ratio, which is what the planar-chart test checks.
        ratios.push_back(length(mesh.texcoord(b) - mesh.texcoord(a)) / length(mesh.position(b) - mesh.position(a)));
    }
    return ratios;
}

// Flat inputs (welded and unwelded cubes, a grid, a tilted grid) must give charts that are planar
// or ortho, valid, fully measured, with unit stretch and one common edge scale.
TEST_F(ParameterizationTest, FlatChartsAreIsometricUpToScale)
{
    const MeshData meshes[] = {atlas_test::makeCube(true), atlas_test::makeCube(false), atlas_test::makeGrid(10),
                               atlas_test::tiltedFlatGrid(10)};
    for (const MeshData& data : meshes) {
        Atlas* atlas = atlas_test::buildCharts(data, atlas_test::bakeGrowthOptions(), true);
        for (const ChartGroup* group : contextOf(atlas)->chartGroups) {
            for (uint32_t c = 0; c < group->chartCount(); c++) {
                const Chart* chart = group->chart(c);
                const ChartParameterization& quality = chart->parameterization();
                EXPECT_TRUE(chart->isPlanar() || quality.isOrtho);
                EXPECT_FALSE(chart->isInvalid());
                EXPECT_EQ(quality.measuredFaceCount, chart->faces().size());
                EXPECT_NEAR(quality.stretch, 1.0f, 1e-3f);
                EXPECT_NEAR(quality.maxStretch, 1.0f, 1e-3f);
                const std::vector<float> ratios = edgeRatios(*chart->mesh());
                for (float ratio : ratios)
                    EXPECT_NEAR(ratio / ratios[0], 1.0f, 1e-3f);
            }
        }
        DestroyAtlas(atlas);
    }
}

float cornerAngle(const Vector3& a, const Vector3& b, const Vector3& c)
{
    // Angle at corner a between a->b and a->c; the dot product is clamped to [-1, 1] so rounding
    // just past 1 cannot turn acos into NaN.
    return std::acos(std::max(-1.0f, std::min(1.0f, dot(normalizeSafe(b - a), normalizeSafe(c - a)))));
}

float cornerAngle(const Vector2& a, const Vector2& b, const Vector2& c)
{
    // The 2-D overload lifts texture coordinates to z = 0 and reuses the 3-D angle.
    return cornerAngle(Vector3(a.x, a.y, 0), Vector3(b.x, b.y, 0), Vector3(c.x, c.y, 0));
}

// Largest difference between a 3-D corner angle and its texture-space angle.
float maxAngleError(const AtlasMesh& mesh, uint32_t faceCount)
{
    float worst = 0.0f;
    for (uint32_t f = 0; f < faceCount; f++) {
        for (uint32_t i = 0; i < 3; i++) {
            // Corner i of face f is the apex and the next two corners in winding order form its
            // sides; e.g. i = 2 takes corner 2 as apex with corners 0 and 1.
            const uint32_t a = mesh.vertexAt(f * 3 + i), b = mesh.vertexAt(f * 3 + (i + 1) % 3),
                           c = mesh.vertexAt(f * 3 + (i + 2) % 3);
            const float error = std::fabs(cornerAngle(mesh.position(a), mesh.position(b), mesh.position(c)) -
                                          cornerAngle(mesh.texcoord(a), mesh.texcoord(b), mesh.texcoord(c)));
            worst = std::max(worst, error);
        }
    }
    return worst;
}

TEST_F(ParameterizationTest, SphericalCapIsFlattenedConformallyWithThePinsUnmoved)
{
    // Polar angle 1 rad: the projection squeezes the rim to cos(1) = 0.54 radially.
    const MeshData cap = atlas_test::makeSphericalCap(10, 32, 1.0f);
    // The chart spans every face of the cap, so its unified mesh is the whole cap.
    ChartOnMesh fixture(cap, allFaces(cap));
    const Chart& chart = *fixture.chart;
    ASSERT_TRUE(chart.isDisk());
    ASSERT_FALSE(chart.isPlanar());
    AtlasMesh& unified = *fixture.chart->unifiedMesh();
    // Only the faces before hole closing are measured and walked for angle errors; faces beyond
    // this count are not part of the check.
    const uint32_t faces = chart.faceCountBeforeHoleClosing();

    // The orthogonal projection supplies the starting coordinates; the conformal map then keeps
    // its two pins at these projected positions.
    ASSERT_TRUE(computeOrthogonalProjection(unified));
    ChartParameterization projected;
    measureFlattening(unified, faces, projected);
    // Either the average or the worst stretch must show the projection's distortion, confirming
    // the later comparison starts from a visibly stretched map.
    EXPECT_TRUE(projected.stretch > 1.1f || projected.maxStretch > 1.25f);
    // Copy of the projected coordinates, to tell pinned vertices from moved ones after the
    // conformal solve.
    std::vector<Vector2> before(unified.texcoords().begin(), unified.texcoords().end());
    const float projectedError = maxAngleError(unified, faces);

    uint32_t pins[2];
    // The solver reports the two vertex indices it pinned through `pins`.
    ASSERT_TRUE(computeLeastSquaresConformalMap(unified, pins));
    EXPECT_NE(pins[0], pins[1]);
    uint32_t moved = 0;
    for (uint32_t v = 0; v < unified.vertexCount(); v++) {
        const Vector2 uv = unified.texcoord(v);
        if (v == pins[0] || v == pins[1]) {
            EXPECT_TRUE(unified.isBoundaryVertex(v));
            // Pins must be boundary vertices and keep their coordinates exactly, hence EXPECT_EQ
            // rather than a tolerance.
            EXPECT_EQ(uv.x, before[v].x);
            EXPECT_EQ(uv.y, before[v].y);
        } else if (uv.x != before[v].x || uv.y != before[v].y) {
            moved++;
        }
    }
    // Every vertex except the two pins is expected to move, so the count is vertexCount - 2.
    EXPECT_EQ(moved, unified.vertexCount() - 2);
    ChartParameterization conformal;
    measureFlattening(unified, faces, conformal);
    EXPECT_EQ(conformal.flippedFaceCount, 0u);
    EXPECT_EQ(conformal.zeroAreaFaceCount, 0u);
    EXPECT_FALSE(conformal.boundaryIntersection);
    EXPECT_LT(conformal.maxStretch, projected.maxStretch);
    // Angles are kept up to what the curvature forces; the projection bends them much more.
    const float conformalError = maxAngleError(unified, faces);
    EXPECT_LT(conformalError, 0.3f * projectedError) << conformalError << " " << projectedError;
    // Snapshot of the conformal result, compared below with what the full flattening writes into
    // the chart mesh.
    std::vector<Vector2> lscm(unified.texcoords().begin(), unified.texcoords().end());

    // The whole flattening takes the same way and ends in the chart mesh.
    flattenChart(*fixture.chart);
    const ChartParameterization& quality = chart.parameterization();
    EXPECT_FALSE(quality.isOrtho);
    EXPECT_FALSE(chart.isInvalid());
    EXPECT_EQ(quality.flippedFaceCount, 0u);
    EXPECT_EQ(quality.measuredFaceCount, faces);
    const AtlasMesh& chartMesh = *chart.mesh();
    for (uint32_t v = 0; v < chartMesh.vertexCount(); v++) {
        // Each chart vertex is looked up through its unified vertex, and the test requires exactly
        // equal coordinates, not just nearby ones.
        const Vector2 expected = lscm[chart.chartVertexToUnifiedVertex(v)];
        EXPECT_EQ(chartMesh.texcoord(v).x, expected.x);
        EXPECT_EQ(chartMesh.texcoord(v).y, expected.y);
    }
    const Vector2 half = uvHalfExtent(chart);
    // Both half extents above 0.5 show the map is spread in both directions rather than collapsed
    // onto a line.
    EXPECT_GT(half.x, 0.5f);
    EXPECT_GT(half.y, 0.5f);
}

TEST_F(ParameterizationTest, DegenerateInputsAreNotSolved)
{
    const MeshData cap = atlas_test::makeSphericalCap(4, 12, 0.8f);
    ChartOnMesh fixture(cap, allFaces(cap));
    AtlasMesh& unified = *fixture.chart->unifiedMesh();
    // Both pins at the same coordinates: no map, nothing changes.
    for (uint32_t v = 0; v < unified.vertexCount(); v++)
        unified.texcoord(v) = Vector2(0.25f, 0.5f);
    // The solve must report failure and leave every coordinate as it was, which the loop below
    // verifies.
    EXPECT_FALSE(computeLeastSquaresConformalMap(unified));
    for (uint32_t v = 0; v < unified.vertexCount(); v++) {
        EXPECT_EQ(unified.texcoord(v).x, 0.25f);
        EXPECT_EQ(unified.texcoord(v).y, 0.5f);
    }
    // A mesh without extent has no projection plane: every vertex goes to (0, 0).
    AtlasMesh* point = create<AtlasMesh>(0.0f, 3u, 1u, 0u, UINT32_MAX);
    // Three vertices at one point with uv (7, 7): zeros afterwards prove the projection wrote
    // every vertex even though it failed.
    for (int i = 0; i < 3; i++)
        point->addVertex(Vector3(2, 3, 4), Vector3(), Vector2(7, 7));
    point->addFace(0, 1, 2);
    EXPECT_FALSE(computeOrthogonalProjection(*point));
    for (uint32_t v = 0; v < 3; v++) {
        EXPECT_EQ(point->texcoord(v).x, 0.0f);
        EXPECT_EQ(point->texcoord(v).y, 0.0f);
    }
    destroy(point);
}

// Ten separate triangles (no shared vertices) in the z = 0 plane.
AtlasMesh* separateTriangles()
{
    AtlasMesh* mesh = create<AtlasMesh>(1.192092896e-07f, 30u, 10u, 0u, UINT32_MAX);
    for (uint32_t f = 0; f < 10; f++) {
        // Triangle f sits at x = 2f with a gap of one unit to the next; e.g. f = 3 uses vertices
        // 9, 10, 11 spanning x 6 to 7.
        const float x = 2.0f * f;
        mesh->addVertex(Vector3(x, 0, 0));
        mesh->addVertex(Vector3(x + 1, 0, 0));
        mesh->addVertex(Vector3(x, 1, 0));
        mesh->addFace(f * 3, f * 3 + 1, f * 3 + 2);
    }
    mesh->buildOppositeEdges();
    mesh->linkBoundaryEdges();
    return mesh;
}

TEST_F(ParameterizationTest, MeasureCountsTheMinorityOfReversedFaces)
{
    struct Case {
        const char* name;
        uint32_t reversed;  // faces 0 .. reversed - 1 get mirrored coordinates
        uint32_t collapsed;  // faces with collinear coordinates, from the last face down
        // `flipped` is the expected count of faces in the minority orientation; `zeroArea` that of
        // collapsed faces.
        uint32_t flipped;
        uint32_t zeroArea;
    };
    const Case cases[] = {
        {"none reversed", 0, 0, 0, 0},   {"all reversed (mirrored chart)", 10, 0, 0, 0},
        {"3 of 10 reversed", 3, 0, 3, 0}, {"7 of 10 reversed", 7, 0, 3, 0},
        {"5 of 10 reversed", 5, 0, 5, 0}, {"one collapsed", 0, 1, 0, 1},
        {"9 reversed, 1 collapsed", 9, 1, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AtlasMesh* mesh = separateTriangles();
        for (uint32_t v = 0; v < mesh->vertexCount(); v++) {
            const uint32_t face = v / 3;
            const Vector3& p = mesh->position(v);
            // Swapping x and y mirrors every triangle, so the default coordinates are mirrored and
            // the "reversed" faces get the unmirrored ones; both are isometric, hence stretch 1.
            Vector2 uv(p.y, p.x);
            if (face < c.reversed)
                uv = Vector2(p.x, p.y);
            if (face >= 10 - c.collapsed)
                uv = Vector2(p.x, 0.0f);
            mesh->texcoord(v) = uv;
        }
        ChartParameterization quality;
        measureFlattening(*mesh, 10, quality);
        // Only the minority orientation counts as flipped: 7 reversed gives 3, 10 reversed (a
        // mirrored chart) gives 0, a 5-5 tie gives 5, and with 9 reversed and 1 collapsed the
        // zero-area face belongs to neither side, so 0.
        EXPECT_EQ(quality.flippedFaceCount, c.flipped);
        EXPECT_EQ(quality.zeroAreaFaceCount, c.zeroArea);
        EXPECT_FALSE(quality.boundaryIntersection);
        // Each live triangle contributes 0.5, so collapsed faces are left out of the area: 4.5 for
        // one collapsed face.
        EXPECT_NEAR(quality.geometricArea, 0.5f * (10 - c.collapsed), 1e-5f);
        EXPECT_NEAR(quality.stretch, 1.0f, 1e-5f);
        destroy(mesh);
    }
}

TEST_F(ParameterizationTest, MeasureNormalisesStretchAndFindsCrossingBoundaries)
{
    // A unit square of two triangles.
    AtlasMesh* square = create<AtlasMesh>(1.192092896e-07f, 4u, 2u, 0u, UINT32_MAX);
    square->addVertex(Vector3(0, 0, 0));
    square->addVertex(Vector3(1, 0, 0));
    square->addVertex(Vector3(1, 1, 0));
    square->addVertex(Vector3(0, 1, 0));
    square->addFace(0, 1, 2);
    square->addFace(0, 2, 3);
    square->buildOppositeEdges();
    square->linkBoundaryEdges();
    struct Case {
        const char* name;
        Vector2 uv[4];
        bool crossing;
        float stretch;
        float maxStretch;
    };
    const float root2 = std::sqrt(2.0f);
    const Case cases[] = {
        {"scaled copy", {{0, 0}, {3, 0}, {3, 3}, {0, 3}}, false, 1.0f, 1.0f},
        // Stretched twice along v: singular values 1/2 and 1 of the inverse map, scaled by
        // sqrt(2) to equal areas.
        {"anisotropic", {{0, 0}, {1, 0}, {1, 2}, {0, 2}}, false, std::sqrt(0.625f) * root2, root2},
        {"corners 2 and 3 swapped", {{0, 0}, {1, 0}, {0, 1}, {1, 1}}, true, -1.0f, -1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (uint32_t v = 0; v < 4; v++)
            square->texcoord(v) = c.uv[v];
        ChartParameterization quality;
        measureFlattening(*square, 2, quality);
        EXPECT_EQ(quality.boundaryIntersection, c.crossing);
        if (c.stretch >= 0.0f) {
            EXPECT_NEAR(quality.stretch, c.stretch, 1e-5f);
            EXPECT_NEAR(quality.maxStretch, c.maxStretch, 1e-5f);
        }
    }
    destroy(square);
}

// Triangle strip along x at height y0: vertex 2j at (x0 + j, y0), vertex 2j + 1 at
// (x0 + j + 0.5, y0 + 1), gently curved in z; `reversed` turns every face over.
void addStrip(MeshData& mesh, uint32_t faces, float x0, float y0, bool reversed)
{
    const uint32_t base = mesh.vertexCount();
    for (uint32_t k = 0; k < faces + 2; k++) {
        // Vertex k sits at x0 + 0.5k, alternating between the bottom row y0 and the top row y0 +
        // 1, with z rising quadratically in both x and y.
        const float x = x0 + 0.5f * k, y = y0 + (k % 2 ? 1.0f : 0.0f);
        mesh.addVertex(x, y, 0.03f * (x - x0) * (x - x0) + 0.02f * y * y);
    }
    for (uint32_t k = 0; k < faces; k++) {
        uint32_t a = base + k, b = base + k + 1;
        const uint32_t c = base + k + 2;
        // Consecutive strip triangles alternate orientation, so odd faces swap two corners to keep
        // one winding; e.g. k = 1 becomes (base + 2, base + 1, base + 3). `reversed` swaps once
        // more and turns every face over.
        if (k % 2)
            std::swap(a, b);
        if (reversed)
            std::swap(a, b);
        mesh.addFace(a, b, c);
    }
}

TEST_F(ParameterizationTest, InvalidChartIsSegmentedAgainAndReplaced)
{
    // Faces 0-1: a flat quad (a valid chart of its own). Faces 2-8: a curved strip; faces
    // 9-11: a small strip turned over, so that projected together with the first it has 3
    // of 10 faces flipped.
    MeshData data;
    data.addVertex(10, 0, 0);
    data.addVertex(11, 0, 0);
    data.addVertex(11, 1, 0);
    data.addVertex(10, 1, 0);
    data.addFace(0, 2, 1);
    data.addFace(0, 3, 2);
    // Seven faces become faces 2-8, built on vertices 4-12.
    addStrip(data, 7, 0.0f, 0.0f, false);
    // Three faces turned over become faces 9-11, three units above the first strip.
    addStrip(data, 3, 0.0f, 3.0f, true);
    AtlasMesh* source = atlas_test::makeAtlasMesh(data);
    std::vector<uint32_t> faces = allFaces(data);
    ChartGroup group(0, *source, 0, faces.data(), static_cast<uint32_t>(faces.size()));
    const AtlasMesh& mesh = *group.mesh();
    const std::vector<uint32_t> quad = {0, 1}, mixed = {2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

    {
        // The mixed chart on its own: flipped minority, and not a disk, so no conformal map.
        Chart probe(mesh, basisOfFace(mesh, 2), mixed.data(), 10);
        // The two strips share no vertex, so together they cannot form a single disk.
        EXPECT_FALSE(probe.isDisk());
        flattenChart(probe);
        EXPECT_EQ(probe.parameterization().flippedFaceCount, 3u);
        EXPECT_TRUE(probe.isInvalid());
    }

    Chart* valid = create<Chart>(mesh, basisOfFace(mesh, 0), quad.data(), 2u);
    // The valid quad chart takes index 0 and the mixed chart index 1, so the checks below can tell
    // the kept chart from the replacements.
    group.charts().push_back(valid);
    group.charts().push_back(create<Chart>(mesh, basisOfFace(mesh, 2), mixed.data(), 10u));
    float mixedArea = 0.0f;
    for (uint32_t f : mixed)
        mixedArea += mesh.faceArea(f);

    TaskScheduler scheduler(4);
    // Four workers run the group's parameterization.
    parameterizeChartGroup(group, &scheduler);

    ASSERT_GE(group.chartCount(), 3u);
    EXPECT_EQ(group.chart(0), valid);
    // Exactly one chart, the mixed one, is removed, and every chart after index 0 is a newly added
    // one.
    EXPECT_EQ(group.deletedChartCount(), 1u);
    EXPECT_EQ(group.addedChartCount(), group.chartCount() - 1);
    // A multiset, so a face placed in two new charts would show up as a duplicate rather than be
    // merged away.
    std::multiset<uint32_t> covered;
    for (uint32_t c = 1; c < group.chartCount(); c++) {
        const Chart* chart = group.chart(c);
        covered.insert(chart->faces().begin(), chart->faces().end());
        EXPECT_FALSE(chart->isInvalid());
        EXPECT_EQ(chart->parameterization().measuredFaceCount, chart->faces().size());
        // Growth stops at a fifth of the replaced chart's area.
        float area = 0.0f;
        for (uint32_t f : chart->faces())
            area += mesh.faceArea(f);
        // A single-face chart is exempt, since its seed alone may already exceed the area limit.
        if (chart->faces().size() > 1) {
            // The 1.0001 factor allows for rounding in the two float area sums.
            EXPECT_LE(area, 0.2f * mixedArea * 1.0001f);
        }
        // Every new chart lies in one of the two strips.
        const bool inFirst = chart->faces()[0] <= 8;
        // Faces 0-8 are the quad and the first strip, so a chart whose first face is at most 8
        // must keep all its faces there.
        for (uint32_t f : chart->faces())
            EXPECT_EQ(f <= 8, inFirst);
    }
    EXPECT_EQ(covered, std::multiset<uint32_t>(mixed.begin(), mixed.end()));
    destroy(source);
}

TEST_F(ParameterizationTest, ParameterizeChartsReportsTheKindsOfCharts)
{
    atlas_test::installPrintHook(true);
    ChartGrowthOptions options;
    options.growthCostLimit = 1000.0f;
    options.iterationCount = 0;
    Atlas* atlas = CreateAtlas();
    const MeshData cube = atlas_test::makeCube(true);
    // A welded cube added as the only mesh.
    ASSERT_EQ(AddMesh(atlas, atlas_test::inputOf(cube)), AddMeshResult::Success);
    ComputeCharts(atlas, options);
    // Printed output is cleared after chart computation, so only the summary from
    // ParameterizeCharts is matched.
    atlas_test::clearPrinted();
    ParameterizeCharts(atlas);
    // Even with the cost limit at 1000 and no iterations, each of the cube's six sides stays its
    // own planar chart.
    EXPECT_TRUE(printedContains("   6 planar charts, 0 ortho charts, 0 other\n"));
    EXPECT_TRUE(contextOf(atlas)->chartsParameterized);
    DestroyAtlas(atlas);
}

}  // namespace
