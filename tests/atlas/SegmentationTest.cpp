// Chart segmentation: chart counts of simple shapes, independence from the worker count,
// the hard limits of growth (normal deviation, normal seams, chart area) and subsets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "AtlasTestSupport.h"
#include "ChartFixtures.h"
#include "atlas/Atlas.h"
#include "atlas/ChartGroup.h"
#include "atlas/Context.h"
#include "atlas/Segmentation.h"
#include "atlas/TaskScheduler.h"

using namespace atlas;
using atlas_test::AtlasTest;
using atlas_test::MeshData;

namespace {

class SegmentationTest : public AtlasTest {
protected:
    void TearDown() override
    {
        internal::overrideHardwareThreads(-1);
        AtlasTest::TearDown();
    }
};

// Every face of the mesh is in exactly one chart.
void expectPartition(const atlas_test::ChartSnapshot& charts, uint32_t faceCount)
{
    std::vector<int> seen(faceCount, 0);
    for (const auto& chart : charts.faces) {
        EXPECT_FALSE(chart.empty());
        for (uint32_t f : chart)
            seen[f]++;
    }
    for (uint32_t f = 0; f < faceCount; f++)
        EXPECT_EQ(seen[f], 1) << "face " << f;
}

TEST_F(SegmentationTest, ChartCountsOfSimpleShapes)
{
    struct Case {
        const char* name;
        MeshData mesh;
        float growthCostLimit;
        size_t charts;
        int planar;  // -1: either
    };
    const Case cases[] = {
        {"one triangle", atlas_test::makeTriangle(), 0.0f, 1, 1},
        {"flat grid, bake limit", atlas_test::makeGrid(12), 0.0f, 1, 1},
        {"flat grid, default limit", atlas_test::makeGrid(12), 2.0f, 1, 1},
        // Rounding puts its vertices off the plane by more than the planarity test's epsilon.
        {"tilted flat grid, large limit", atlas_test::tiltedFlatGrid(12), 100.0f, 1, -1},
        {"welded cube", atlas_test::makeCube(true), 0.0f, 6, 1},
        {"unwelded cube", atlas_test::makeCube(false), 0.0f, 6, 1},
        {"cube, large limit", atlas_test::makeCube(true), 100.0f, 6, 1},
        // No two neighbours of the icosphere are coplanar, and at limit 0 a face that
        // shares one edge with a chart costs more than 0.
        {"icosphere", atlas_test::makeIcosphere(3), 0.0f, 1280, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChartGrowthOptions options = atlas_test::bakeGrowthOptions();
        options.growthCostLimit = c.growthCostLimit;
        Atlas* atlas = atlas_test::buildCharts(c.mesh, options, false);
        const atlas_test::ChartSnapshot charts = atlas_test::snapshotCharts(atlas);
        EXPECT_EQ(charts.faces.size(), c.charts);
        expectPartition(charts, static_cast<uint32_t>(c.mesh.indices.size() / 3));
        for (const internal::ChartGroup* group : internal::contextOf(atlas)->chartGroups) {
            for (uint32_t i = 0; i < group->chartCount(); i++) {
                if (c.planar >= 0) {
                    EXPECT_EQ(group->chart(i)->isPlanar(), c.planar != 0);
                }
                EXPECT_TRUE(group->chart(i)->isDisk());
            }
        }
        DestroyAtlas(atlas);
    }
}

TEST_F(SegmentationTest, ChartsDoNotDependOnTheWorkerCount)
{
    // Several face groups (three meshes) and enough faces for real growth.
    const MeshData terrain = atlas_test::makeGrid(24, atlas_test::bumpyHeight);
    const MeshData cap = atlas_test::makeSphericalCap(8, 24, 1.0f);
    const MeshData sphere = atlas_test::makeIcosphere(2);
    for (float limit : {0.0f, 2.0f}) {
        ChartGrowthOptions options = atlas_test::bakeGrowthOptions();
        options.growthCostLimit = limit;
        options.iterationCount = 2;
        std::vector<atlas_test::ChartSnapshot> runs;
        for (int workers : {1, 2, 8, 8}) {
            internal::overrideHardwareThreads(workers);
            Atlas* atlas = CreateAtlas();
            for (const MeshData* mesh : {&terrain, &cap, &sphere})
                ASSERT_EQ(AddMesh(atlas, atlas_test::inputOf(*mesh)), AddMeshResult::Success);
            ComputeCharts(atlas, options);
            ParameterizeCharts(atlas);
            runs.push_back(atlas_test::snapshotCharts(atlas));
            DestroyAtlas(atlas);
        }
        EXPECT_GT(runs[0].faces.size(), 3u);
        for (size_t i = 1; i < runs.size(); i++)
            EXPECT_TRUE(runs[i] == runs[0]) << "run " << i << " with limit " << limit;
    }
}

// Two unit quads meeting at an edge, the second turned about the x axis by `angle`.
MeshData foldedQuads(float angle)
{
    MeshData mesh;
    mesh.addVertex(0, 0, 0);
    mesh.addVertex(1, 0, 0);
    mesh.addVertex(1, 1, 0);
    mesh.addVertex(0, 1, 0);
    mesh.addVertex(0, -std::cos(angle), std::sin(angle));
    mesh.addVertex(1, -std::cos(angle), std::sin(angle));
    mesh.addFace(0, 1, 2);
    mesh.addFace(0, 2, 3);
    mesh.addFace(0, 4, 5);
    mesh.addFace(0, 5, 1);
    return mesh;
}

TEST_F(SegmentationTest, FaceTurnedFurtherThan60DegreesNeverJoinsByGrowth)
{
    ChartGrowthOptions options;
    options.growthCostLimit = 1000.0f;
    options.iterationCount = 3;
    // The fold turns the second quad's normal by 180 - angle degrees.
    for (float degrees : {100.0f, 90.0f}) {
        SCOPED_TRACE(degrees);
        Atlas* atlas = atlas_test::buildCharts(foldedQuads(degrees * 3.14159265f / 180.0f), options, false);
        EXPECT_EQ(atlas_test::snapshotCharts(atlas).faces.size(), 2u);
        DestroyAtlas(atlas);
    }
}

TEST_F(SegmentationTest, NormalSeamsBlockGrowthFromWeight1000)
{
    // Two triangles bent by 10 degrees along a split edge (each has its own vertices).
    const float bend = 10.0f * 3.14159265f / 180.0f;
    std::vector<float> positions = {0, 0, 0, 1, 0, 0, 0, 1, 0,
                                    1, 0, 0, 0, 1, 0, 1, 1, std::sin(bend)};
    MeshData mesh;
    mesh.positions = positions;
    mesh.indices = {0, 1, 2, 3, 5, 4};
    for (bool seamNormals : {true, false}) {
        SCOPED_TRACE(seamNormals);
        std::vector<float> normals(18, 0.0f);
        for (uint32_t v = 0; v < 6; v++)
            normals[v * 3 + 2] = 1.0f;
        if (seamNormals) {
            // Vertex 3 and its twin 1 differ.
            normals[3 * 3 + 1] = 0.6f;
            normals[3 * 3 + 2] = 0.8f;
        }
        AtlasMeshInput input = atlas_test::inputOf(mesh);
        input.normals = normals.data();
        input.normalStride = 12;
        for (float weight : {1000.0f, 4.0f}) {
            ChartGrowthOptions options;
            options.normalSeamWeight = weight;
            options.growthCostLimit = 100.0f;
            Atlas* atlas = CreateAtlas();
            ASSERT_EQ(AddMesh(atlas, input), AddMeshResult::Success);
            ComputeCharts(atlas, options);
            const size_t expected = seamNormals && weight >= 1000.0f ? 2u : 1u;
            EXPECT_EQ(atlas_test::snapshotCharts(atlas).faces.size(), expected) << "weight " << weight;
            DestroyAtlas(atlas);
        }
    }
}

float faceArea(const internal::AtlasMesh& mesh, const uint32_t* faces, uint32_t count)
{
    float area = 0.0f;
    for (uint32_t i = 0; i < count; i++)
        area += mesh.faceArea(faces[i]);
    return area;
}

TEST_F(SegmentationTest, SubsetIsCoveredAndChartAreaLimitHolds)
{
    const MeshData terrain = atlas_test::makeGrid(16, atlas_test::bumpyHeight);
    internal::AtlasMesh* mesh = atlas_test::makeAtlasMesh(terrain);
    mesh->buildColocalRings();
    mesh->buildOppositeEdges();
    mesh->linkBoundaryEdges();
    // Every third face and the whole left half.
    std::vector<uint32_t> subset;
    for (uint32_t f = 0; f < mesh->faceCount(); f++) {
        const float x = mesh->position(mesh->vertexAt(f * 3)).x;
        if (f % 3 == 0 || x < 8.0f)
            subset.push_back(f);
    }
    ChartGrowthOptions options;
    options.chartAreaLimit = 6.0f;
    options.growthCostLimit = 1000.0f;
    options.iterationCount = 3;
    internal::SegmentedCharts charts;
    internal::segmentCharts(*mesh, subset.data(), static_cast<uint32_t>(subset.size()), options, charts);
    std::multiset<uint32_t> covered;
    uint32_t grown = 0;
    for (uint32_t c = 0; c < charts.chartCount(); c++) {
        covered.insert(charts.faces(c), charts.faces(c) + charts.faceCount(c));
        // Growth stops at the limit; a chart never grows past it beyond its seed.
        EXPECT_LE(faceArea(*mesh, charts.faces(c), charts.faceCount(c)), options.chartAreaLimit * 1.0001f);
        grown += charts.faceCount(c) > 1 ? 1 : 0;
    }
    EXPECT_EQ(covered, std::multiset<uint32_t>(subset.begin(), subset.end()));
    EXPECT_GT(grown, 0u);
    // Without a subset every face is covered; the same input gives the same charts.
    internal::SegmentedCharts all, again;
    internal::segmentCharts(*mesh, nullptr, 0, options, all);
    internal::segmentCharts(*mesh, nullptr, 0, options, again);
    uint32_t total = 0;
    ASSERT_EQ(all.chartCount(), again.chartCount());
    for (uint32_t c = 0; c < all.chartCount(); c++) {
        total += all.faceCount(c);
        ASSERT_EQ(all.faceCount(c), again.faceCount(c));
        EXPECT_TRUE(std::equal(all.faces(c), all.faces(c) + all.faceCount(c), again.faces(c)));
    }
    EXPECT_EQ(total, mesh->faceCount());
    internal::destroy(mesh);
}

}  // namespace

TEST_F(SegmentationTest, FinelyTessellatedClosedBandIsNotOnePlanarRegion)
{
    // Neighbouring faces of a 720-segment tube differ by 0.5 degrees, well inside the planarity
    // tolerance; chained around the tube they would make one closed region that no projection
    // flattens.
    MeshData tube;
    const uint32_t segments = 720;
    for (uint32_t i = 0; i < segments; i++) {
        const float a = 6.2831853f * i / segments;
        tube.addVertex(std::cos(a), std::sin(a), 0.0f);
        tube.addVertex(std::cos(a), std::sin(a), 0.05f);
    }
    for (uint32_t i = 0; i < segments; i++) {
        const uint32_t a = 2 * i, b = 2 * ((i + 1) % segments);
        tube.indices.insert(tube.indices.end(), {a, b, b + 1, a, b + 1, a + 1});
    }
    Atlas* atlas = atlas_test::buildCharts(tube, atlas_test::bakeGrowthOptions(), true);
    const atlas_test::ChartSnapshot charts = atlas_test::snapshotCharts(atlas);
    EXPECT_GT(charts.faces.size(), 1u);
    expectPartition(charts, 2 * segments);
    for (const internal::ChartGroup* group : internal::contextOf(atlas)->chartGroups) {
        for (uint32_t i = 0; i < group->chartCount(); i++) {
            EXPECT_FALSE(group->chart(i)->isInvalid());
            EXPECT_TRUE(group->chart(i)->isDisk());
        }
    }
    DestroyAtlas(atlas);
}
