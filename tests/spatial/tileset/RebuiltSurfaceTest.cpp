// Walls in the faces of cubes on ground that crosses them, over the budget at their only level:
// each leaf is rebuilt, keeps its pieces in a _src tile and gets two atlases of the rebuilt
// surface. A rebuild that drops a wall is replaced by the pieces simplified; what the rebuild
// accepts, the tile set check accepts in every atlas, and the run publishes its tile set.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <osg/Vec3d>
#include <stb/stb_image_write.h>

#include "app/TaskFixture.h"
#include "spatial/tileset/TileSetChecks.h"
#include "support/TestSupport.h"

namespace vantrel_test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// A textured grid of n x n vertices with its corner at `origin` and edges `u` and `v`.
struct Grid {
    osg::Vec3d origin, u, v;
    int n;
};

// The scene as OBJ with one material whose 512 x 512 texture is large enough for a second atlas.
void writeScene(const fs::path& dir, const std::vector<Grid>& grids) {
    std::vector<unsigned char> rgb(512 * 512 * 3);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = (unsigned char)((i * 7919) % 251);
    stbi_write_png((dir / "ground.png").c_str(), 512, 512, 3, rgb.data(), 512 * 3);
    writeFile(dir / "scene.mtl", "newmtl ground\nKd 1 1 1\nmap_Kd ground.png\n");
    std::string obj = "mtllib scene.mtl\nusemtl ground\n";
    char line[200];
    int base = 0;
    for (const Grid& g : grids) {
        for (int j = 0; j < g.n; ++j)
            for (int i = 0; i < g.n; ++i) {
                const osg::Vec3d p = g.origin + g.u * (double(i) / (g.n - 1)) + g.v * (double(j) / (g.n - 1));
                std::snprintf(line, sizeof line, "v %.9f %.9f %.9f\nvt %.5f %.5f\n", p.x(), p.y(), p.z(),
                              double(i) / (g.n - 1), double(j) / (g.n - 1));
                obj += line;
            }
        for (int j = 0; j + 1 < g.n; ++j)
            for (int i = 0; i + 1 < g.n; ++i) {
                const int a = base + j * g.n + i + 1, b = a + 1, c = a + g.n, d = c + 1;
                std::snprintf(line, sizeof line, "f %d/%d %d/%d %d/%d\nf %d/%d %d/%d %d/%d\n", a, a, b, b, d, d, a, a,
                              d, d, c, c);
                obj += line;
            }
        base += g.n * g.n;
    }
    writeFile(dir / "scene.obj", obj);
}

TEST(RebuiltSurface, WallsInTheFacesOfCubesOnGroundCrossingThemArePublished) {
    // Faces of a level-17 cube, of a level-19 cube, and of a level-18 cube with a wall 0.1 m to
    // either side of it; the ground crosses the face, the 100 x 40 m walls stand on it.
    const double level19 = 76.43702828517625;
    const struct {
        const char* name;
        double face;
        std::vector<double> walls;  // their offsets from the face
    } cases[] = {
        {"a wall in a level-17 face", 4 * level19, {0.0}},
        {"a wall in a level-19 face", 3 * level19, {0.0}},
        {"two walls 0.2 m apart about a level-18 face", 2 * level19, {-0.1, 0.1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir{"rebuilt-surface"};
        std::vector<Grid> grids = {{{c.face - 75, 80, 0}, {150, 0, 0}, {0, 145, 0}, 31}};
        for (const double offset : c.walls) grids.push_back({{c.face + offset, 100, 0}, {0, 100, 0}, {0, 0, 40}, 41});
        writeScene(dir.path(), grids);
        const std::string enu = "ENU:48.2,16.37";
        const json task = {
            {"inputs", json::array({{{"file", "scene.obj"}, {"srs", enu}, {"srsorigin", "0,0,0"}, {"maxLevel", 19}}})},
            {"index",
             {{"srs", enu}, {"srsorigin", "0,0,0"}, {"minLevel", 19}, {"maxLevel", 19}, {"pixelSize", 32},
              {"maxVertexCount", 100}}},
            {"output", {{"path", "out"}}},
            {"cach", {{"enable", true}}}};
        std::string output;
        ASSERT_EQ(convert(task, dir.path(), output), 0) << output;
        const std::string log = infoLog(dir / "log");
        for (const std::string& line : errorLines(log)) ADD_FAILURE() << line;
        // Leaves got a second atlas, which the check measured, and kept their pieces.
        const TileSet set = readTileSet(dir / "out");
        EXPECT_TRUE(set.problems.empty()) << ::testing::PrintToString(set.problems);
        size_t atlases = 0, kept = 0;
        for (const ContentTile& tile : set.tiles) {
            TileName name;
            if (!name.parse(tile.name)) continue;
            atlases += name.atlas == 1;
            kept += name.atlas == -1;
        }
        EXPECT_GT(atlases, 0u);
        EXPECT_GT(kept, 0u);
    }
}

}  // namespace
}  // namespace vantrel_test
