// A small, finely meshed object alone in its cube, converted by the program: its node's atlas
// packs, so the object is in the finest tiles, textured, beside a terrain in another cube.
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <osg/Matrixd>

#include "app/TaskFixture.h"
#include "spatial/tileset/TileSetChecks.h"
#include "support/TestSupport.h"

namespace vantrel_test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// A textured n x n height field of side `size` from (x0, y0) at height z0 (+- amp), appended to
// the OBJ text; `base` counts the vertices written so far. Returns its area.
struct Grid {
    int n;
    double x0, y0, size, z0, amp;
    osg::Vec3d point(int i, int j) const {
        const double x = x0 + size * i / (n - 1), y = y0 + size * j / (n - 1);
        return osg::Vec3d(x, y, z0 + amp * std::sin(x * 3.0) * std::cos(y * 2.0));
    }
    double write(const char* name, std::string& obj, int& base) const {
        char line[160];
        obj += std::string("o ") + name + "\n";
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                const osg::Vec3d p = point(i, j);
                std::snprintf(line, sizeof line, "v %.5f %.5f %.5f\nvt %.5f %.5f\n", p.x(), p.y(), p.z(),
                              double(i) / (n - 1), double(j) / (n - 1));
                obj += line;
            }
        double area = 0;
        for (int j = 0; j + 1 < n; ++j)
            for (int i = 0; i + 1 < n; ++i) {
                const int a = base + j * n + i + 1, b = a + 1, c = a + n, d = c + 1;  // OBJ counts from 1
                std::snprintf(line, sizeof line, "f %d/%d %d/%d %d/%d\nf %d/%d %d/%d %d/%d\n", a, a, b, b, d, d, a, a,
                              d, d, c, c);
                obj += line;
                const osg::Vec3d pa = point(i, j), pb = point(i + 1, j), pc = point(i, j + 1), pd = point(i + 1, j + 1);
                area += 0.5 * ((pb - pa) ^ (pd - pa)).length() + 0.5 * ((pd - pa) ^ (pc - pa)).length();
            }
        base += n * n;
        return area;
    }
    bool holds(const osg::Vec3d& p) const {
        const double margin = 1e-3 * size;
        return p.x() >= x0 - margin && p.x() <= x0 + size + margin && p.y() >= y0 - margin &&
               p.y() <= y0 + size + margin;
    }
};

TEST(SmallObjectTile, AFinelyMeshedObjectAloneInItsCubeIsInTheFinestTilesTextured) {
    // The level-17 cube at the frame origin spans about 306 m. The terrain: 100 m of 3200
    // triangles in it. The object: 2 m of 3200 triangles (5 cm edges) in the cube to its west, a
    // few thousandths of that cube across.
    const Grid terrain{41, 30.0, 30.0, 100.0, 120.0, 0.0};
    const Grid object{41, -160.0, 40.0, 2.0, 121.0, 0.1};
    struct Case {
        const char* name;
        int pixelSize;  // 0: the default
        bool withTerrain;
    } cases[] = {
        {"beside a terrain, pixelSize 32", 32, true},
        {"beside a terrain, pixelSize 256", 256, true},
        {"alone, default pixelSize", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir{"small-object-tile"};
        writeGroundMaterial(dir.path());
        std::string obj = "mtllib scene.mtl\nusemtl ground\n";
        int base = 0;
        const double terrainArea = c.withTerrain ? terrain.write("terrain", obj, base) : 0.0;
        const double objectArea = object.write("object", obj, base);
        writeFile(dir / "scene.obj", obj);

        const std::string frame = "ENU:48.2,16.37";
        json task = {
            {"inputs", {{{"file", "scene.obj"}, {"srs", frame}, {"maxLevel", 19}}}},
            {"index", {{"srs", frame}, {"minLevel", 17}, {"maxLevel", 19}}},
            {"output", {{"path", "out"}}},
            {"cach", {{"enable", true}}},
        };
        if (c.pixelSize > 0) task["index"]["pixelSize"] = c.pixelSize;
        std::string output;
        ASSERT_EQ(convert(task, dir.path(), output), 0) << output;
        const std::string log = infoLog(dir / "log");
        EXPECT_EQ(log.find("generate texture failed"), std::string::npos);
        EXPECT_EQ(log.find("texture not made"), std::string::npos);

        const TileSet set = readTileSet(dir / "out");
        EXPECT_TRUE(set.problems.empty()) << ::testing::PrintToString(set.problems);
        // The last tile of each finest node's chain covers its surface once.
        std::vector<std::string> unparsed;
        const auto last = lastTiles(set, unparsed);
        ASSERT_TRUE(unparsed.empty()) << ::testing::PrintToString(unparsed);
        const osg::Matrixd toFrame = osg::Matrixd::inverse(set.rootFrame);
        SurfaceSums onTerrain, onObject;
        bool objectTextured = false;
        for (const auto& finest : finestTiles(set)) {
            const ContentTile& tile = *last.at(finest.first);
            for (const TileMesh& mesh : tile.meshes) {
                bool onThisObject = false;
                for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
                    const osg::Vec3d a = mesh.positions[mesh.indices[t]] * toFrame,
                                     b = mesh.positions[mesh.indices[t + 1]] * toFrame,
                                     d = mesh.positions[mesh.indices[t + 2]] * toFrame;
                    const osg::Vec3d centre = (a + b + d) / 3.0;
                    if (object.holds(centre)) {
                        onObject.addTriangle(a, b, d);
                        onThisObject = true;
                    } else if (terrain.holds(centre)) {
                        onTerrain.addTriangle(a, b, d);
                    }
                }
                if (onThisObject && mesh.image >= 0 && !mesh.uvs.empty()) objectTextured = true;
            }
        }
        EXPECT_NEAR(onObject.area / objectArea, 1.0, 1e-4);
        if (c.withTerrain) {
            EXPECT_NEAR(onTerrain.area / terrainArea, 1.0, 1e-4);
        }
        EXPECT_TRUE(objectTextured);
    }
}

// A node whose only faces are needles (three corners on a line) has no surface: it gets no tile,
// not an empty one, and no atlas is tried for it, so the log has an INFO line and no ERROR.
TEST(SmallObjectTile, ANodeOfNeedlesOnlyGetsNoTileAndLogsNoError) {
    TempDir dir{"needle-node"};
    writeGroundMaterial(dir.path());
    std::string obj = "mtllib scene.mtl\nusemtl ground\n";
    int base = 0;
    const Grid terrain{11, 30.0, 30.0, 100.0, 120.0, 0.0};
    terrain.write("terrain", obj, base);
    const int needles = 20;
    obj += "o needles\n";
    char line[160];
    for (int k = 0; k < needles; ++k) {
        const double x = -160.0 + 0.1 * k;
        std::snprintf(line, sizeof line, "v %.3f 40 121\nv %.3f 40 121\nv %.3f 40 121\nvt 0 0\nvt 0.5 0\nvt 1 0\n", x,
                      x + 0.05, x + 0.1);
        obj += line;
    }
    for (int k = 0; k < needles; ++k) {
        const int a = base + 3 * k + 1;
        std::snprintf(line, sizeof line, "f %d/%d %d/%d %d/%d\n", a, a, a + 1, a + 1, a + 2, a + 2);
        obj += line;
    }
    writeFile(dir / "scene.obj", obj);

    const std::string frame = "ENU:48.2,16.37";
    const json task = {
        {"inputs", {{{"file", "scene.obj"}, {"srs", frame}, {"maxLevel", 19}}}},
        {"index", {{"srs", frame}, {"minLevel", 17}, {"maxLevel", 19}, {"pixelSize", 64}}},
        {"output", {{"path", "out"}}},
        {"cach", {{"enable", true}}},
    };
    std::string output;
    ASSERT_EQ(convert(task, dir.path(), output), 0) << output;
    const std::string log = infoLog(dir / "log");
    EXPECT_NE(log.find("] no surface within the cube, no tile: node:o_17_-1_0_0\n"), std::string::npos);
    for (const std::string& line : errorLines(log)) ADD_FAILURE() << line;
    EXPECT_EQ(log.find("texture not made"), std::string::npos);

    const TileSet set = readTileSet(dir / "out");
    EXPECT_TRUE(set.problems.empty()) << ::testing::PrintToString(set.problems);
    for (const ContentTile& tile : set.tiles) EXPECT_NE(tile.name.rfind("o/17/-1/0/0", 0), 0u) << tile.name;
}

}  // namespace
}  // namespace vantrel_test
