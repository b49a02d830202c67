// The whole atlas with the bake's settings on a table of meshes: every invariant of the
// output, the true coverage, and the same atlas on any number of threads.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "AtlasTestSupport.h"
#include "PackingFixtures.h"
#include "atlas/Atlas.h"
#include "atlas/TaskScheduler.h"

using namespace atlas;
using atlas_test::AtlasTest;
using atlas_test::MeshData;

namespace {

class AtlasFixtureTest : public AtlasTest {
protected:
    // Sets the thread count back to -1 after each test, so a count forced by one test does not
    // carry into the next.
    void TearDown() override
    {
        internal::overrideHardwareThreads(-1);
        AtlasTest::TearDown();
    }
};

// One row of the table: ignored holds source faces handed to checkAtlas as ignored, and
// minCoverage is the least coverage expected, where 0.0 asks for none.
struct Fixture {
    std::string name;
    MeshData mesh;
    std::set<uint32_t> ignored;
    double minCoverage;
};

std::vector<Fixture> fixtures()
{
    std::vector<Fixture> table;
    table.push_back({"cube", packing_test::cubeMesh(), {}, 0.90});
    table.push_back({"icosphere", packing_test::icosphereMesh(3), {}, 0.40});
    table.push_back({"flat grid", packing_test::flatGridMesh(16), {}, 0.95});
    table.push_back({"bumpy terrain", packing_test::bumpyTerrainMesh(32), {}, 0.0});
    // componentsMesh writes the index of its zero-area face here, and that face becomes the row's
    // only ignored face.
    uint32_t zeroAreaFace = 0;
    MeshData components = packing_test::componentsMesh(&zeroAreaFace);
    table.push_back({"components", components, {zeroAreaFace}, 0.0});
    return table;
}

TEST_F(AtlasFixtureTest, InvariantsAndCoverage)
{
    // Each mesh is built with the bake's options at size 256, and SCOPED_TRACE names the mesh in
    // any failure.
    for (const Fixture& fixture : fixtures()) {
        SCOPED_TRACE(fixture.name);
        PackOptions options = packing_test::bakePackOptions(fixture.mesh, 256);
        Atlas* atlas = packing_test::buildAtlas(fixture.mesh, options);
        ASSERT_GT(atlas->width, 0u);
        const packing_test::AtlasReport report = packing_test::checkAtlas(atlas, fixture.mesh, options, fixture.ignored);
        EXPECT_GE(report.coverage, fixture.minCoverage);
        // The printed row is for reading only; nothing checks it.
        std::printf("%-14s %5zu faces %4u charts (%u planar or ortho) %4ux%-4u coverage %.3f utilization %.3f\n",
                    fixture.name.c_str(), fixture.mesh.indices.size() / 3, report.charts, report.orthoOrPlanarCharts,
                    atlas->width, atlas->height, report.coverage, atlas->utilization[0]);
        DestroyAtlas(atlas);
    }
}

TEST_F(AtlasFixtureTest, CubeCornersAppearOncePerChart)
{
    const MeshData mesh = packing_test::cubeMesh();
    PackOptions options = packing_test::bakePackOptions(mesh, 128);
    Atlas* atlas = packing_test::buildAtlas(mesh, options);
    const AtlasOutputMesh& out = atlas->meshes[0];
    EXPECT_EQ(out.chartCount, 6u);
    // Each corner is shared by three sides: three output vertices, three different places.
    std::vector<std::set<std::pair<float, float>>> places(8);
    std::vector<std::set<int32_t>> charts(8);
    // Both vectors are indexed by source vertex and sized 8, so the cube must give its eight
    // corners as the only source vertices.
    for (uint32_t v = 0; v < out.vertexCount; v++) {
        places[out.vertices[v].sourceVertex].insert({out.vertices[v].uv[0], out.vertices[v].uv[1]});
        charts[out.vertices[v].sourceVertex].insert(out.vertices[v].chartIndex);
    }
    // Six sides of four corners each give 24 output vertices.
    EXPECT_EQ(out.vertexCount, 24u);
    for (uint32_t corner = 0; corner < 8; corner++) {
        EXPECT_EQ(places[corner].size(), 3u);
        EXPECT_EQ(charts[corner].size(), 3u);
    }
    DestroyAtlas(atlas);
}

TEST_F(AtlasFixtureTest, SameAtlasOnAnyThreadCount)
{
    // For each mesh the first run, on one thread, is the reference, and the runs on 2 and 8
    // threads must match it exactly, float for float.
    const MeshData meshes[2] = {packing_test::bumpyTerrainMesh(24), packing_test::icosphereMesh(3)};
    for (const MeshData& mesh : meshes) {
        std::vector<float> reference;
        for (int threads : {1, 2, 8}) {
            internal::overrideHardwareThreads(threads);
            PackOptions options = packing_test::bakePackOptions(mesh, 256);
            Atlas* atlas = packing_test::buildAtlas(mesh, options);
            // The run is flattened as width and height, then u, v and source vertex of each output
            // vertex in order, so a change in vertex order also fails the comparison.
            std::vector<float> run = {static_cast<float>(atlas->width), static_cast<float>(atlas->height)};
            const AtlasOutputMesh& out = atlas->meshes[0];
            for (uint32_t v = 0; v < out.vertexCount; v++) {
                run.push_back(out.vertices[v].uv[0]);
                run.push_back(out.vertices[v].uv[1]);
                run.push_back(static_cast<float>(out.vertices[v].sourceVertex));
            }
            DestroyAtlas(atlas);
            if (reference.empty())
                reference = run;
            else
                EXPECT_TRUE(run == reference) << threads << " threads";
        }
    }
}

}  // namespace
