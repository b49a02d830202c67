// A leaf that cannot split and holds more than the budget, converted by the program: its rebuilt
// surface must not replace its input triangles in the finest tiles.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include "app/TaskFixture.h"
#include "spatial/tileset/TileSetChecks.h"
#include "support/TestSupport.h"

namespace vantrel_test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Vertex (i, j) of an n x n height field inside the level-17 cube at the frame origin (about 306 m).
osg::Vec3d terrainPoint(int i, int j, int n) {
    const double x = 30.0 + 240.0 * i / (n - 1), y = 30.0 + 240.0 * j / (n - 1);
    return osg::Vec3d(x, y, 120.0 + 8.0 * std::sin(x / 19.0) * std::cos(y / 27.0));
}

// The height field, textured: terrain.obj, terrain.mtl and ground.png in `dir`. Returns its area.
double writeTerrain(const fs::path& dir, int n) {
    std::string obj = "mtllib terrain.mtl\nusemtl ground\n";
    char line[128];
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const osg::Vec3d p = terrainPoint(i, j, n);
            std::snprintf(line, sizeof line, "v %.4f %.4f %.4f\nvt %.5f %.5f\n", p.x(), p.y(), p.z(),
                          double(i) / (n - 1), double(j) / (n - 1));
            obj += line;
        }
    double area = 0;
    for (int j = 0; j + 1 < n; ++j)
        for (int i = 0; i + 1 < n; ++i) {
            const int a = j * n + i + 1, b = a + 1, c = a + n, d = c + 1;  // OBJ counts from 1
            std::snprintf(line, sizeof line, "f %d/%d %d/%d %d/%d\nf %d/%d %d/%d %d/%d\n", a, a, b, b, d, d, a, a, d,
                          d, c, c);
            obj += line;
            const osg::Vec3d pa = terrainPoint(i, j, n), pb = terrainPoint(i + 1, j, n),
                             pc = terrainPoint(i, j + 1, n), pd = terrainPoint(i + 1, j + 1, n);
            area += 0.5 * ((pb - pa) ^ (pd - pa)).length() + 0.5 * ((pd - pa) ^ (pc - pa)).length();
        }
    writeFile(dir / "terrain.obj", obj);
    writeFile(dir / "terrain.mtl", "newmtl ground\nKd 1 1 1\nmap_Kd ground.png\n");
    std::vector<unsigned char> rgb(256 * 256 * 3);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            unsigned char* p = &rgb[size_t(y * 256 + x) * 3];
            p[0] = (unsigned char)x;
            p[1] = (unsigned char)y;
            p[2] = ((x / 32 + y / 32) % 2) ? 200 : 40;
        }
    stbi_write_png((dir / "ground.png").c_str(), 256, 256, 3, rgb.data(), 256 * 3);
    return area;
}

// The last tile of the one finest node's chain: its kept pieces where it has them, else its
// largest atlas. Its triangle count and area go to the arguments.
std::string lastFinestTile(const TileSet& set, size_t& triangles, double& area) {
    std::vector<std::string> unparsed;
    const auto last = lastTiles(set, unparsed);
    EXPECT_TRUE(unparsed.empty()) << ::testing::PrintToString(unparsed);
    const auto finest = finestTiles(set);
    EXPECT_EQ(finest.size(), 1u);
    if (finest.empty()) return std::string();
    const ContentTile& tile = *last.at(finest.begin()->first);
    triangles = 0;
    SurfaceSums sums;
    for (const TileMesh& mesh : tile.meshes)
        for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3, ++triangles)
            sums.addTriangle(mesh.positions[mesh.indices[t]], mesh.positions[mesh.indices[t + 1]],
                             mesh.positions[mesh.indices[t + 2]]);
    area = sums.area;
    return tile.name;
}

std::vector<std::string> tileNames(const TileSet& set) {
    std::vector<std::string> names;
    for (const ContentTile& tile : set.tiles) names.push_back(tile.name);
    std::sort(names.begin(), names.end());
    return names;
}

TEST(OverBudgetLeaf, EveryInputTriangleIsInTheFinestTileThatCoversIt) {
    TempDir dir{"over-budget-leaf"};
    const int n = 61;
    const double inputArea = writeTerrain(dir.path(), n);
    // One node: minimum and maximum level 17, 3721 vertices against a budget of 1000 (a rebuild
    // from its pieces). One atlas of 64 texels, so no rule of the atlases asks for the pieces' tile.
    const std::string frame = "ENU:48.2,16.37";
    const json task = {
        {"inputs", {{{"file", "terrain.obj"}, {"srs", frame}, {"maxLevel", 17}}}},
        {"index",
         {{"srs", frame},
          {"minLevel", 17},
          {"maxLevel", 17},
          {"pixelSize", 64},
          {"maxTextureSize", 64},
          {"maxVertexCount", 1000}}},
        {"output", {{"path", "out"}}},
        {"cach", {{"enable", true}}},
    };
    std::string output;
    ASSERT_EQ(convert(task, dir.path(), output), 0) << output;
    EXPECT_NE(infoLog(dir / "log").find("reach maxlevel but vCount > options.maxVertexCount:3721 node:o_17_0_0_0 "
                                        "budget:1000, the node's tile of its kept pieces exceeds the budget"),
              std::string::npos);

    const TileSet set = readTileSet(dir / "out");
    EXPECT_TRUE(set.problems.empty()) << ::testing::PrintToString(set.problems);
    size_t triangles = 0;
    double area = 0;
    EXPECT_EQ(lastFinestTile(set, triangles, area), "o/17/0/0/0_src");
    EXPECT_EQ(triangles, size_t(2 * (n - 1) * (n - 1)));
    EXPECT_NEAR(area / inputArea, 1.0, 1e-4);
}

// Reloads of the stored trees that leave passes out, whole or in part, keep the nodes' stored work,
// their kept pieces too: the tile set has the first run's tiles, and the finest tile every input
// triangle. Skips on a run that imports its inputs are refused before it starts.
TEST(OverBudgetLeaf, ReloadsThatSkipPassesKeepEveryInputTriangle) {
    TempDir dir{"skipping-reloads"};
    const int n = 101;  // 20,000 triangles, 10,201 vertices in one level-17 node
    const double inputArea = writeTerrain(dir.path(), n);
    const std::string frame = "ENU:48.2,16.37";
    const auto task = [&](int budget, const json& skips) {
        json t = {
            {"inputs", {{{"file", "terrain.obj"}, {"srs", frame}, {"maxLevel", 17}}}},
            {"index",
             {{"srs", frame}, {"minLevel", 17}, {"maxLevel", 17}, {"pixelSize", 64}, {"maxVertexCount", budget}}},
            {"output", {{"path", "out"}}},
            {"cach", {{"enable", true}}},
        };
        t["index"].merge_patch(skips);
        return t;
    };
    const json reload = {{"import", {{"skip", -1}}}};
    const struct {
        const char* name;
        int budget;  // 4000: the node is rebuilt and keeps its pieces; 15000: it keeps them as they are
        json skips;
    } cases[] = {
        {"first run, rebuilt", 4000, json::object()},
        {"rebuild pass left out", 4000, {{"opaque", {{"geometry", {{"skipGpReconCuted", -1}}}}}}},
        {"rebuild pass's first node left out", 4000, {{"opaque", {{"geometry", {{"skipGpReconCuted", 1}}}}}}},
        {"every pass left out", 4000,
         {{"opaque",
           {{"geometry", {{"skipGpCuted", -1}, {"skipGpReconCuted", -1}, {"skipGpReconChildren", -1}}},
            {"texture", {{"skipTpCuted", -1}, {"skipTpChildren", -1}}}}}}},
        {"texture pass left out", 4000, {{"opaque", {{"texture", {{"skipTpCuted", -1}}}}}}},
        {"first run, kept", 15000, json::object()},
        {"keeping pass's nodes left out", 15000, {{"opaque", {{"geometry", {{"skipGpCuted", 2}}}}}}},
        {"keeping and texture passes left out", 15000,
         {{"opaque", {{"geometry", {{"skipGpCuted", -1}}}, {"texture", {{"skipTpCuted", -1}}}}}}},
    };
    std::vector<std::string> firstTiles;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool first = c.skips.empty();
        json skips = c.skips;
        if (!first) skips.merge_patch(reload);
        std::string output;
        ASSERT_EQ(convert(task(c.budget, skips), dir.path(), output), 0) << output;
        const TileSet set = readTileSet(dir / "out");
        EXPECT_TRUE(set.problems.empty()) << ::testing::PrintToString(set.problems);
        if (first) firstTiles = tileNames(set);
        EXPECT_EQ(tileNames(set), firstTiles);
        size_t triangles = 0;
        double area = 0;
        EXPECT_EQ(lastFinestTile(set, triangles, area), "o/17/0/0/0_src");
        EXPECT_EQ(triangles, size_t(2 * (n - 1) * (n - 1)));
        EXPECT_NEAR(area / inputArea, 1.0, 1e-4);
    }

    // The same skips on a run that reads its inputs: refused, naming the pass; the tile set stays.
    const std::string before = readFile(dir / "out" / "tileset.json");
    std::string output;
    EXPECT_NE(convert(task(4000, cases[1].skips), dir.path(), output), 0);
    EXPECT_NE(output.find("index.opaque.geometry.skipGpReconCuted = -1 leaves out the gpReconFromCuted pass"),
              std::string::npos)
        << output;
    EXPECT_EQ(readFile(dir / "out" / "tileset.json"), before);
}

// Contents the skip count leaves unwritten are checked from the output folder: into a folder without
// them the run fails, naming the skip and the missing files, and publishes nothing; over an earlier
// run's tiles it finishes.
TEST(SkippedTiles, AreCheckedFromTheFolderAndFailTheRunWhereMissing) {
    TempDir dir{"skipped-tiles"};
    writeTerrain(dir.path(), 41);  // 3,200 triangles in one level-17 node, kept as they are
    const std::string frame = "ENU:48.2,16.37";
    json task = {
        {"inputs", {{{"file", "terrain.obj"}, {"srs", frame}, {"maxLevel", 17}}}},
        {"index",
         {{"srs", frame}, {"minLevel", 17}, {"maxLevel", 17}, {"pixelSize", 64}, {"maxVertexCount", 15000}}},
        {"output", {{"path", "out"}, {"skip", 2}}},
        {"cach", {{"enable", true}}},
    };
    std::string output;
    EXPECT_NE(convert(task, dir.path(), output), 0);
    EXPECT_NE(output.find("tile set check: node o_17_0_0_0: its finest tile "), std::string::npos) << output;
    EXPECT_NE(output.find("of its meshes not read (skipped by \"output\".\"skip\": 2, missing from the output folder)"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("tile set check: \"output\".\"skip\": 2 left 2 tiles unwritten that the output folder "),
              std::string::npos)
        << output;
    EXPECT_NE(output.find(" does not hold: o/17/0/0/0.b3dm, o/17/0/0/0_"), std::string::npos) << output;
    EXPECT_EQ(output.find("not in the tile set index"), std::string::npos) << output;
    EXPECT_FALSE(fs::exists(dir / "out" / "tileset.json"));
    EXPECT_FALSE(fs::exists(dir / "out" / "o"));

    task["output"].erase("skip");
    output.clear();
    ASSERT_EQ(convert(task, dir.path(), output), 0) << output;
    task["output"]["skip"] = 2;
    output.clear();
    EXPECT_EQ(convert(task, dir.path(), output), 0) << output;
}

}  // namespace
}  // namespace vantrel_test
