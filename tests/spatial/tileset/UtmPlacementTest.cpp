// A model in a UTM zone converted by the program: its finest tiles must land where PROJ puts the
// input, vertex by vertex.
#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include "spatial/tileset/ProjPoints.h"
#include "spatial/tileset/TileSetChecks.h"
#include "support/TestSupport.h"

namespace vantrel_test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// UTM zone 32N easting, northing and ellipsoidal height added to the model's coordinates.
constexpr double kEasting = 691234.5, kNorthing = 5334567.25, kHeight = 512.75;

// vertices stay in model coordinates and triangles hold zero-based indices, so the expected
// surface can be built without going through the program.
struct Terrain {
    std::vector<osg::Vec3d> vertices;  // model coordinates
    std::vector<std::array<int, 3>> triangles;
};

// An n x n textured height field of `size` metres written as OBJ/MTL/PNG into `dir`.
Terrain writeTerrain(const fs::path& dir, int n, double size) {
    Terrain terrain;
    std::string obj = "mtllib terrain.mtl\nusemtl ground\n";
    char line[128];
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            // The grid spans -size/2 to size/2. With n = 21 and a size of 240, that is steps of 12
            // m from -120 to 120.
            const double x = size * i / (n - 1) - size / 2, y = size * j / (n - 1) - size / 2;
            // The bumps are up to 6 m high, and the 0.05 x tilt adds up to plus or minus 6 m at
            // the edges.
            const double z = 6.0 * std::sin(x / 23.0) * std::cos(y / 31.0) + 0.05 * x;
            terrain.vertices.emplace_back(x, y, z);
            std::snprintf(line, sizeof line, "v %.4f %.4f %.4f\nvt %.5f %.5f\n", x, y, z, double(i) / (n - 1),
                          double(j) / (n - 1));
            obj += line;
        }
    for (int j = 0; j + 1 < n; ++j)
        for (int i = 0; i + 1 < n; ++i) {
            // For i = j = 0 and n = 21, a = 1, b = 2, c = 22 and d = 23, the four corners of the
            // first cell.
            const int a = j * n + i + 1, b = a + 1, c = a + n, d = c + 1;  // OBJ counts from 1
            // These are the same two triangles, with the same winding as the "f" lines, shifted
            // back to count from 0.
            terrain.triangles.push_back({a - 1, b - 1, d - 1});
            terrain.triangles.push_back({a - 1, d - 1, c - 1});
            std::snprintf(line, sizeof line, "f %d/%d %d/%d %d/%d\nf %d/%d %d/%d %d/%d\n", a, a, b, b, d, d, a, a, d,
                          d, c, c);
            obj += line;
        }
    writeFile(dir / "terrain.obj", obj);
    writeFile(dir / "terrain.mtl", "newmtl ground\nKd 1 1 1\nmap_Kd ground.png\n");
    std::vector<unsigned char> rgb(128 * 128 * 3);
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x) {
            unsigned char* p = &rgb[size_t(y * 128 + x) * 3];
            p[0] = (unsigned char)(x * 2);
            p[1] = (unsigned char)(y * 2);
            // Red grows with x and green with y, and blue alternates between 200 and 40 in
            // 16-pixel squares.
            p[2] = ((x / 16 + y / 16) % 2) ? 200 : 40;
        }
    stbi_write_png((dir / "ground.png").c_str(), 128, 128, 3, rgb.data(), 128 * 3);
    return terrain;
}

TEST(UtmPlacement, FinestTilesLandWherePROJPutsTheInput) {
    TempDir dir{"utm"};
    const Terrain terrain = writeTerrain(dir.path(), 21, 240.0);
    const osg::Vec3d origin(kEasting, kNorthing, kHeight);

    // The index frame: east-north-up at a point near, not at, the model.
    const ProjPoints toGeographic("EPSG:32632", "EPSG:4979");
    ASSERT_TRUE(toGeographic.ok());
    // The index frame's origin sits 70 m east and 40 m south of the model's origin, so any offset
    // that is applied twice or left out moves the tiles.
    const osg::Vec3d lonLat = toGeographic(origin + osg::Vec3d(70, -40, 0));
    char enu[64];
    std::snprintf(enu, sizeof enu, "ENU:%.6f,%.6f", lonLat.y(), lonLat.x());
    char srsOrigin[96];
    std::snprintf(srsOrigin, sizeof srsOrigin, "%.3f,%.3f,%.3f", kEasting, kNorthing, kHeight);
    // A budget of 150 vertices makes the 441-vertex grid split into several finest tiles.
    const json task = json::parse(R"({
        "inputs": [{"file": "terrain.obj", "srs": "EPSG:32632", "srsorigin": ")" + std::string(srsOrigin) +
                                  R"(", "maxLevel": 19}],
        "index": {"srs": ")" + std::string(enu) + R"(", "srsorigin": "0,0,0", "minLevel": 17, "maxLevel": 19,
                  "pixelSize": 256, "maxVertexCount": 150, "maxTextureSize": 1024},
        "output": {"path": "out"},
        "cach": {"enable": true}
    })");
    std::string output;
    ASSERT_EQ(convert(task, dir.path(), output), 0) << output;

    const TileSet set = readTileSet(dir / "out");
    EXPECT_TRUE(set.problems.empty()) << ::testing::PrintToString(set.problems);
    const auto finest = finestTiles(set);
    // More than one finest tile shows that the model was split, so the sums below cover pieces
    // from several tiles.
    ASSERT_GT(finest.size(), 1u);
    SurfaceSums tiles;
    for (const auto& entry : finest)
        for (const TileMesh& mesh : entry.second->meshes)
            for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3)
                tiles.addTriangle(mesh.positions[mesh.indices[t]], mesh.positions[mesh.indices[t + 1]],
                                  mesh.positions[mesh.indices[t + 2]]);

    const ProjPoints toEcef("EPSG:32632", "EPSG:4978");
    ASSERT_TRUE(toEcef.ok());
    std::vector<osg::Vec3d> ecef;
    // The expected surface adds the same UTM origin to each vertex and lets PROJ take it to
    // Earth-centred coordinates (EPSG:4978).
    for (const osg::Vec3d& v : terrain.vertices) ecef.push_back(toEcef(v + origin));
    SurfaceSums input;
    for (const auto& t : terrain.triangles) input.addTriangle(ecef[size_t(t[0])], ecef[size_t(t[1])], ecef[size_t(t[2])]);

    // The centres must agree within 1 cm. The areas must agree within 1e-4 of a surface a little
    // over 240 x 240 = 57600 m², which is about 6 m².
    EXPECT_LT((tiles.centroid() - input.centroid()).length(), 0.01)
        << "tiles " << tiles.centroid().x() << " " << tiles.centroid().y() << " " << tiles.centroid().z();
    EXPECT_NEAR(tiles.area / input.area, 1.0, 1e-4);
}

}  // namespace
}  // namespace vantrel_test
