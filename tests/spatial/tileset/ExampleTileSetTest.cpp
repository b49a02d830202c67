// The README's example converted by the program and read back as a client reads it.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <tuple>

#include <gtest/gtest.h>

#include "platform/cesium/TileFiles.h"
#include "spatial/tiling/SurfaceDistance.h"
#include "spatial/tileset/TileSetChecks.h"
#include "support/TestSupport.h"

namespace vantrel_test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr double kRootEdge = 40075016.68557849;

bool northArrowRed(const uint8_t* texel) { return texel[0] > 170 && texel[1] < 60 && texel[2] < 60; }

TEST(ExampleTileSet, ConvertsIntoATexturedValidTileSetFacingNorth) {
    TempDir dir{"example"};
    json task = json::parse(readFile(sourceDir() / "examples" / "block" / "task.json"));
    task["inputs"][0]["file"] = (sourceDir() / "examples" / "block" / "block.obj").string();
    task["output"]["path"] = (dir / "out").string();
    std::string output;
    ASSERT_EQ(convert(task, dir.path(), output), 0) << output;

    const TileSet set = readTileSet(dir / "out");
    EXPECT_TRUE(set.problems.empty()) << ::testing::PrintToString(set.problems);
    ASSERT_FALSE(set.tiles.empty());

    // Every content tile carries its texture; both trees have tiles.
    std::map<std::string, int> perTree;
    for (const ContentTile& tile : set.tiles) {
        ++perTree[tile.name.substr(0, 1)];
        ASSERT_FALSE(tile.meshes.empty()) << tile.name;
        for (const TileMesh& mesh : tile.meshes) {
            ASSERT_GE(mesh.image, 0) << tile.name;
            EXPECT_EQ(mesh.uvs.size(), mesh.positions.size()) << tile.name;
            EXPECT_FALSE(tile.images[size_t(mesh.image)].rgba.empty()) << tile.name;
        }
    }
    EXPECT_GT(perTree["o"], 0);
    EXPECT_GT(perTree["a"], 0);

    // Chains: base, base_2x, ..., base_src, each below the one before, with errors e0, e0/2, ...
    const int pixelSize = task["index"]["pixelSize"];
    std::map<std::string, std::map<int, const ContentTile*>> chains;
    for (const ContentTile& tile : set.tiles) {
        TileName name;
        ASSERT_TRUE(name.parse(tile.name)) << tile.name;
        chains[name.node][name.atlas] = &tile;
    }
    int withSource = 0;
    for (const auto& [node, chain] : chains) {
        TileName name;
        name.parse(node);
        const double e0 = float(kRootEdge / std::pow(2.0, name.level) * 16.0 * 0.5 / pixelSize);
        ASSERT_TRUE(chain.count(0)) << node;
        const int atlases = int(chain.size()) - int(chain.count(-1));
        for (const auto& [atlas, tile] : chain) {
            const int k = atlas < 0 ? atlases : atlas;
            ASSERT_LT(k, atlases + (atlas < 0 ? 1 : 0)) << tile->name << ": a gap in the chain";
            EXPECT_NEAR(tile->geometricError, e0 / std::pow(2.0, k), 1e-6 * e0) << tile->name;
            if (k > 0) EXPECT_EQ(tile->parent, chain.at(k - 1)->name);
        }
        withSource += int(chain.count(-1));
    }
    EXPECT_GT(withSource, 0);

    // Coarser tiles stand for the finest ones: each first tile's surface lies within its geometric
    // error of the finest tiles' surface.
    const osg::Matrixd toIndex = osg::Matrixd::inverse(set.rootFrame);
    const auto finest = finestTiles(set);
    std::vector<osg::Vec3d> finestVertices;
    std::vector<std::array<int64_t, 3>> finestTriangles;
    for (const auto& entry : finest)
        for (const TileMesh& mesh : entry.second->meshes) {
            const int64_t base = int64_t(finestVertices.size());
            for (const osg::Vec3d& p : mesh.positions) finestVertices.push_back(toIndex.preMult(p));
            for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3)
                finestTriangles.push_back(
                    {base + mesh.indices[t], base + mesh.indices[t + 1], base + mesh.indices[t + 2]});
        }
    double largestError = 0;
    for (const ContentTile& tile : set.tiles) largestError = std::max(largestError, tile.geometricError);
    const SurfaceDistance finestSurface(finestVertices, finestTriangles, largestError);
    std::map<int, size_t> mostVertices;
    int coarse = 0;
    for (const ContentTile& tile : set.tiles) {
        TileName name;
        name.parse(tile.name);
        if (name.atlas != 0 || finest.count(name.node)) continue;
        ++coarse;
        std::set<std::tuple<double, double, double>> distinct;
        double farthest = 0;
        for (const TileMesh& mesh : tile.meshes)
            for (const osg::Vec3d& p : mesh.positions) {
                const osg::Vec3d q = toIndex.preMult(p);
                distinct.emplace(std::round(q.x() * 1e3), std::round(q.y() * 1e3), std::round(q.z() * 1e3));
                farthest = std::max(farthest, finestSurface(q));
            }
        EXPECT_LE(farthest, tile.geometricError) << tile.name;
        mostVertices[name.level] = std::max(mostVertices[name.level], distinct.size());
    }
    EXPECT_GT(coarse, 0);
    // The coarser levels are rebuilt within the budget.
    const size_t budget = task["index"]["maxVertexCount"];
    for (const auto& [level, vertices] : mostVertices) {
        std::printf("level %d: at most %zu vertices per tile\n", level, vertices);
        EXPECT_LE(vertices, budget) << "level " << level;
    }

    // A few files per validator run: node cuts a long report short when it exits.
    for (size_t first = 0; first < set.contentFiles.size(); first += 8) {
        const std::vector<fs::path> files(set.contentFiles.begin() + first,
                                          set.contentFiles.begin() + std::min(first + 8, set.contentFiles.size()));
        std::string why;
        const json reports = validateGlb(files, why);
        ASSERT_FALSE(reports.is_null()) << why;
        for (const auto& file : files) EXPECT_EQ(reports[file.string()]["issues"]["numErrors"], 0) << file;
    }

    // The ground texture's red "N" (top-left of the image) lies north-west of the block (x < -60,
    // y > 60 of a 240 m block) in every tile that shows it: sample each textured triangle and map
    // the red samples to the index frame.
    int red = 0, redBaked = 0, misplaced = 0;
    for (const ContentTile& tile : set.tiles) {
        TileName name;
        name.parse(tile.name);
        if (name.prefix != "o") continue;
        for (const TileMesh& mesh : tile.meshes) {
            const TileImage& image = tile.images[size_t(mesh.image)];
            for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
                const uint32_t i[3] = {mesh.indices[t], mesh.indices[t + 1], mesh.indices[t + 2]};
                for (int a = 1; a < 8; ++a)
                    for (int b = 1; a + b < 8; ++b) {
                        const float w1 = a / 8.f, w2 = b / 8.f, w0 = 1 - w1 - w2;
                        const osg::Vec2f uv = mesh.uvs[i[0]] * w0 + mesh.uvs[i[1]] * w1 + mesh.uvs[i[2]] * w2;
                        if (!northArrowRed(image.at(uv.x(), uv.y()))) continue;
                        const osg::Vec3d p = toIndex.preMult(mesh.positions[i[0]] * w0 + mesh.positions[i[1]] * w1 +
                                                             mesh.positions[i[2]] * w2);
                        ++red;
                        redBaked += name.atlas >= 0;
                        // A rebuilt surface curls under the block's open border, and the views of
                        // those few triangles look in from the side.
                        const bool border = std::max(std::fabs(p.x()), std::fabs(p.y())) > 118;
                        misplaced += !(p.x() < -60 && p.y() > 60) && !border;
                    }
            }
        }
    }
    EXPECT_GT(redBaked, 0);
    EXPECT_GT(red, redBaked);  // the kept pieces' "_src" tiles show it too
    EXPECT_EQ(misplaced, 0) << "of " << red;
}

}  // namespace
}  // namespace vantrel_test
