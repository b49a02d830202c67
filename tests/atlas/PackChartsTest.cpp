// PackCharts through the public interface: the state checks, the options it writes back,
// cancelling, repacking, the chart image and the output records.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "AtlasTestSupport.h"
#include "PackingFixtures.h"
#include "atlas/Atlas.h"
#include "atlas/Context.h"

using namespace atlas;
using atlas_test::AtlasTest;
using atlas_test::MeshData;

namespace {

// Fixture with no members of its own; each test gets AtlasTest's setup and teardown, and
// PackCharts is driven only through the public calls or the context it exposes.
class PackChartsTest : public AtlasTest {};

// Texture coordinates for a terrain grid: its plan, which any segmentation keeps valid.
std::vector<float> planUvs(const MeshData& mesh)
{
    // Uses each vertex's x and y as its uv, two floats per vertex in vertex order, matching the
    // 8-byte uv stride that inputOf sets; a vertex at (3, 5, 1.2) gets uv (3, 5).
    std::vector<float> uvs;
    for (uint32_t v = 0; v < mesh.vertexCount(); v++) {
        uvs.push_back(mesh.positions[v * 3]);
        uvs.push_back(mesh.positions[v * 3 + 1]);
    }
    return uvs;
}

// Without the closed cube, sheared plan coordinates are a valid flattening of every piece
// of componentsMesh.
std::vector<float> shearedPlanUvs(const MeshData& mesh)
{
    // Shifts x by 0.37 z and y by 0.61 z, so the upright half of componentsMesh's strip, where x
    // stays at 14 while z climbs, still gets nonzero uv area; strip vertex (14, 1, 2) maps to
    // (14.74, 2.22).
    std::vector<float> uvs;
    for (uint32_t v = 0; v < mesh.vertexCount(); v++) {
        uvs.push_back(mesh.positions[v * 3] + 0.37f * mesh.positions[v * 3 + 2]);
        uvs.push_back(mesh.positions[v * 3 + 1] + 0.61f * mesh.positions[v * 3 + 2]);
    }
    return uvs;
}

// Concatenates every output mesh's vertex uvs in mesh order, then vertex order, so two results
// compare equal only when the layout and every coordinate match exactly.
std::vector<float> outputUvs(const Atlas* atlas)
{
    std::vector<float> uvs;
    for (uint32_t m = 0; m < atlas->meshCount; m++) {
        for (uint32_t v = 0; v < atlas->meshes[m].vertexCount; v++) {
            uvs.push_back(atlas->meshes[m].vertices[v].uv[0]);
            uvs.push_back(atlas->meshes[m].vertices[v].uv[1]);
        }
    }
    return uvs;
}

TEST_F(PackChartsTest, EntryChecksPrintAndPackNothing)
{
    PackOptions options;
    // A null atlas gives the first message and nothing else.
    PackCharts(nullptr, options);
    Atlas* atlas = CreateAtlas();
    // An atlas with no meshes gives the second message.
    PackCharts(atlas, options);
    const MeshData mesh = packing_test::flatGridMesh(4);
    ASSERT_EQ(AddMesh(atlas, packing_test::inputOf(mesh)), AddMeshResult::Success);
    PackCharts(atlas, options);  // before the join: charts are not computed either
    AddMeshJoin(atlas);
    // After the join but before ComputeCharts, the same message repeats.
    PackCharts(atlas, options);
    ComputeCharts(atlas);
    // Charts exist but are not parameterized: the last of the five messages.
    PackCharts(atlas, options);
    EXPECT_EQ(atlas_test::printedLines(),
              (std::vector<std::string>{"PackCharts: atlas is null.\n",
                                        "PackCharts: No meshes. Call AddMesh or AddUvMesh first.\n",
                                        "PackCharts: ComputeCharts must be called first.\n",
                                        "PackCharts: ComputeCharts must be called first.\n",
                                        "PackCharts: ParameterizeCharts must be called first.\n"}));
    // None of the five calls produced output, so the atlas keeps zero width and no output meshes.
    EXPECT_EQ(atlas->width, 0u);
    EXPECT_EQ(atlas->meshCount, 0u);
    EXPECT_EQ(atlas->meshes, nullptr);
    DestroyAtlas(atlas);
}

TEST_F(PackChartsTest, NegativeTexelsPerUnitIsReportedAndEstimated)
{
    const MeshData mesh = packing_test::bumpyTerrainMesh(12);
    const std::vector<float> uvs = planUvs(mesh);
    PackOptions options = packing_test::bakePackOptions(mesh, 128);
    // The only out-of-range field in otherwise baked options.
    options.texelsPerUnit = -1.0f;
    Atlas* atlas = packing_test::buildAtlas(mesh, options, &uvs);
    EXPECT_TRUE(printedContains("PackCharts: PackOptions::texelsPerUnit is negative.\n"));
    // buildAtlas passes options by reference, so the 0 PackCharts writes back is visible here,
    // while the atlas records the positive density it estimated instead.
    EXPECT_EQ(options.texelsPerUnit, 0.0f);
    EXPECT_GT(atlas->texelsPerUnit, 0.0f);
    EXPECT_GT(atlas->width, 0u);
    // checkAtlas's density test divides by atlas->texelsPerUnit, so it checks the estimated value
    // rather than the zeroed option.
    packing_test::checkAtlas(atlas, mesh, options, {});
    DestroyAtlas(atlas);
}

// Counts every progress call through the int its user data points at, and returns false only for
// PackCharts progress, so packing stops at its first report.
bool cancelPacking(ProgressCategory category, int, void* calls)
{
    ++*static_cast<int*>(calls);
    return category != ProgressCategory::PackCharts;
}

TEST_F(PackChartsTest, CancelledPackingLeavesNoOutputs)
{
    const MeshData mesh = packing_test::bumpyTerrainMesh(8);
    const std::vector<float> uvs = planUvs(mesh);
    PackOptions options = packing_test::bakePackOptions(mesh, 64);
    Atlas* atlas = packing_test::buildAtlas(mesh, options, &uvs);
    ASSERT_GT(atlas->meshCount, 0u);
    int calls = 0;
    // The hooks are set on the internal context only after buildAtlas has packed once, so the
    // earlier stages ran uncancelled and outputs exist beforehand.
    internal::Context* context = internal::contextOf(atlas);
    context->progressFunc = cancelPacking;
    context->progressUserData = &calls;
    PackCharts(atlas, options);
    EXPECT_GT(calls, 0);
    // The cancelled pack leaves none of the earlier pack's outputs behind.
    EXPECT_EQ(atlas->meshCount, 0u);
    EXPECT_EQ(atlas->width, 0u);
    EXPECT_EQ(atlas->atlasCount, 0u);
    EXPECT_EQ(atlas->utilization, nullptr);
    DestroyAtlas(atlas);
}

TEST_F(PackChartsTest, RepackingGivesTheSameAtlas)
{
    const MeshData mesh = packing_test::bumpyTerrainMesh(16);
    const std::vector<float> uvs = planUvs(mesh);
    PackOptions options = packing_test::bakePackOptions(mesh, 128);
    Atlas* atlas = packing_test::buildAtlas(mesh, options, &uvs);
    const std::vector<float> first = outputUvs(atlas);
    const uint32_t width = atlas->width, height = atlas->height;
    // An empty first layout would make the equality below hold trivially.
    ASSERT_FALSE(first.empty());
    // The same options object packs again, as the first pack left it; the layout must come out
    // identical down to exact float equality.
    PackCharts(atlas, options);
    EXPECT_EQ(atlas->width, width);
    EXPECT_EQ(atlas->height, height);
    EXPECT_TRUE(outputUvs(atlas) == first);
    DestroyAtlas(atlas);
}

TEST_F(PackChartsTest, ChartImageMarksCoverageMarginAndPadding)
{
    // Several charts, one with slanted sides (a flat heptagon), so margins and padding show
    // between them.
    uint32_t zeroAreaFace = 0;
    MeshData mesh = packing_test::componentsMesh(&zeroAreaFace, false);
    // The heptagon's centre comes first and its seven rim vertices follow, so rim vertex k is
    // centre + 1 + k.
    const uint32_t centre = mesh.vertexCount();
    mesh.addVertex(-10.0f, -10.0f, 0.0f);
    for (uint32_t k = 0; k < 7; k++) {
        // 6.2831853 is two pi: seven equal steps round a circle of radius 4 centred at (-10, -10),
        // apart from the grid and strip.
        const float angle = 6.2831853f * static_cast<float>(k) / 7.0f;
        mesh.addVertex(-10.0f + 4.0f * std::cos(angle), -10.0f + 4.0f * std::sin(angle), 0.0f);
        // Fan triangle k joins rim k to rim k + 1, with the modulo wrapping rim 6 back to rim 0.
        mesh.addFace(centre, centre + 1 + k, centre + 1 + (k + 1) % 7);
    }
    const std::vector<float> uvs = shearedPlanUvs(mesh);
    PackOptions options = packing_test::bakePackOptions(mesh, 96);
    options.makeImage = true;
    options.padding = 2;
    Atlas* atlas = packing_test::buildAtlas(mesh, options, &uvs);
    ASSERT_NE(atlas->image, nullptr);
    const AtlasOutputMesh& out = atlas->meshes[0];
    // The texel under every face's centroid is covered by the face's chart.
    uint32_t wrong = 0;
    // Each face's uv centroid is truncated to a texel, and that texel's word must be the face's
    // chart index with only the top bit added.
    for (uint32_t f = 0; f < out.indexCount / 3; f++) {
        // The zero-area face is in no chart, so its chart index would be -1.
        if (f == zeroAreaFace)
            continue;
        float cx = 0.0f, cy = 0.0f;
        int32_t chart = -1;
        for (uint32_t k = 0; k < 3; k++) {
            const AtlasOutputVertex& v = out.vertices[out.indices[f * 3 + k]];
            cx += v.uv[0] / 3.0f;
            cy += v.uv[1] / 3.0f;
            // Every corner of a chart face carries the same chart index, so keeping the last one
            // read is enough.
            chart = v.chartIndex;
        }
        const uint32_t word = atlas->image[static_cast<uint32_t>(cy) * atlas->width + static_cast<uint32_t>(cx)];
        wrong += word != (static_cast<uint32_t>(chart) | 0x80000000u);
    }
    EXPECT_EQ(wrong, 0u);
    uint32_t kinds[4] = {0, 0, 0, 0};
    // Each texel is sorted by its top three bits: the top bit alone, the top bit with the second,
    // the top bit with the third, and any other pattern counted with the empty ones; each of the
    // three flagged kinds must appear.
    for (uint32_t i = 0; i < atlas->width * atlas->height; i++) {
        const uint32_t flags = atlas->image[i] & 0xE0000000u;
        kinds[flags == 0 ? 0 : flags == 0x80000000u ? 1 : flags == 0xC0000000u ? 2 : flags == 0xA0000000u ? 3 : 0]++;
    }
    EXPECT_GT(kinds[1], 0u);
    EXPECT_GT(kinds[2], 0u);
    EXPECT_GT(kinds[3], 0u);
    DestroyAtlas(atlas);
}

TEST_F(PackChartsTest, IgnoredFacesKeepTheirPlaces)
{
    uint32_t zeroAreaFace = 0;
    const MeshData mesh = packing_test::componentsMesh(&zeroAreaFace, false);
    const std::vector<float> uvs = shearedPlanUvs(mesh);
    PackOptions options = packing_test::bakePackOptions(mesh, 128);
    Atlas* atlas = packing_test::buildAtlas(mesh, options, &uvs);
    // The zero-area line face is the one face expected to stay outside every chart.
    const packing_test::AtlasReport report = packing_test::checkAtlas(atlas, mesh, options, {zeroAreaFace});
    EXPECT_EQ(report.ignoredFaces, 1u);
    const AtlasOutputMesh& out = atlas->meshes[0];
    for (uint32_t k = 0; k < 3; k++) {
        const AtlasOutputVertex& v = out.vertices[out.indices[zeroAreaFace * 3 + k]];
        // Though in no chart, the face still points at its own source vertices in their original
        // order, with no atlas index.
        EXPECT_EQ(v.sourceVertex, mesh.indices[zeroAreaFace * 3 + k]);
        EXPECT_EQ(v.atlasIndex, -1);
    }
    DestroyAtlas(atlas);
}

}  // namespace
