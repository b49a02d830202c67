// Untextured surfaces converted by the program, each of one colour: a PLY's ushort vertex colours,
// an OBJ material's Kd, an OBJ material whose texture file is missing and an OBJ's vertex colours.
// Every tile, baked atlas or kept pieces, displays the input's colour as a glTF viewer shows it,
// and is unlit.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <osg/Matrixd>

#include "input/PlyWriter.h"
#include "spatial/tileset/TileSetChecks.h"
#include "support/TestSupport.h"
#include "support/ViewerColour.h"

namespace vantrel_test {
namespace {

using json = nlohmann::json;

// One grid of kSide x kSide vertices a region, 40 m wide, the regions 20 m apart along x.
constexpr int kSide = 6;
constexpr double kStep = 8.0;
constexpr double kWidth = kStep * (kSide - 1);

struct Region {
    const char* what;
    double x0;
    osg::Vec3d colour;  // sRGB, 0..1
};

const Region kRegions[] = {
    {"ply ushort vertex colours", -120.0, {32768 / 65535.0, 16384 / 65535.0, 49151 / 65535.0}},
    {"obj Kd", -60.0, {0.8, 0.7, 0.6}},
    {"obj texture file missing", 0.0, {1.0, 1.0, 1.0}},
    {"obj vertex colours", 60.0, {0.9, 0.3, 0.1}},
};

// The region holding x, or -1.
int regionOf(double x) {
    for (int k = 0; k < int(std::size(kRegions)); ++k)
        if (x > kRegions[k].x0 - 1.0 && x < kRegions[k].x0 + kWidth + 1.0) return k;
    return -1;
}

osg::Vec3d gridPoint(const Region& region, int i, int j) {
    const double x = region.x0 + kStep * i, y = 40.0 + kStep * j;
    return {x, y, 120.0 + 0.5 * std::sin(0.3 * x) * std::cos(0.2 * y)};
}

// Corner indices (from 0) of the grid's triangles.
std::vector<std::array<int, 3>> gridTriangles() {
    std::vector<std::array<int, 3>> out;
    for (int j = 0; j + 1 < kSide; ++j)
        for (int i = 0; i + 1 < kSide; ++i) {
            const int a = j * kSide + i, b = a + 1, c = a + kSide, d = c + 1;
            out.push_back({a, b, d});
            out.push_back({a, d, c});
        }
    return out;
}

std::string plyRegion(const Region& region) {
    PlyTestElement vertex{"vertex",
                          {{"x", "float"}, {"y", "float"}, {"z", "float"},
                           {"red", "ushort"}, {"green", "ushort"}, {"blue", "ushort"}},
                          {}};
    for (int j = 0; j < kSide; ++j)
        for (int i = 0; i < kSide; ++i) {
            const osg::Vec3d p = gridPoint(region, i, j);
            vertex.rows.push_back({{p.x()}, {p.y()}, {p.z()}, {std::round(region.colour.x() * 65535)},
                                   {std::round(region.colour.y() * 65535)}, {std::round(region.colour.z() * 65535)}});
        }
    PlyTestElement face{"face", {{"vertex_indices", "int", true, "uchar"}}, {}};
    for (const auto& t : gridTriangles()) face.rows.push_back({{double(t[0]), double(t[1]), double(t[2])}});
    return writePly({vertex, face}, PlyTestFormat::BinaryLittleEndian);
}

// OBJ lines of a region's grid; its vertices are numbered from `base` + 1 and carry `colour`
// when it is given.
std::string objRegion(const Region& region, int base, const osg::Vec3d* colour) {
    std::string obj;
    char line[160];
    for (int j = 0; j < kSide; ++j)
        for (int i = 0; i < kSide; ++i) {
            const osg::Vec3d p = gridPoint(region, i, j);
            std::snprintf(line, sizeof line, "v %.6f %.6f %.6f", p.x(), p.y(), p.z());
            obj += line;
            if (colour) {
                std::snprintf(line, sizeof line, " %.6f %.6f %.6f", colour->x(), colour->y(), colour->z());
                obj += line;
            }
            obj += "\n";
        }
    for (const auto& t : gridTriangles())
        obj += "f " + std::to_string(base + t[0] + 1) + " " + std::to_string(base + t[1] + 1) + " " +
               std::to_string(base + t[2] + 1) + "\n";
    return obj;
}

TEST(DisplayedColour, EveryTileShowsTheInputColourUnlit) {
    TempDir dir{"displayed-colour"};
    writeFile(dir / "ushort.ply", plyRegion(kRegions[0]));
    writeFile(dir / "materials.mtl", "newmtl kd\nKd 0.8 0.7 0.6\nnewmtl lost\nKd 1 1 1\nmap_Kd lost.png\n");
    writeFile(dir / "materials.obj", "mtllib materials.mtl\nusemtl kd\n" + objRegion(kRegions[1], 0, nullptr) +
                                         "usemtl lost\n" + objRegion(kRegions[2], kSide * kSide, nullptr));
    writeFile(dir / "coloured.obj", objRegion(kRegions[3], 0, &kRegions[3].colour));
    const std::string frame = "ENU:48.2,16.37";
    json inputs = json::array();
    for (const char* file : {"ushort.ply", "materials.obj", "coloured.obj"})
        inputs.push_back({{"file", file}, {"srs", frame}, {"maxLevel", 19}});
    const json task = {
        {"inputs", inputs},
        {"index", {{"srs", frame}, {"minLevel", 17}, {"maxLevel", 19}, {"pixelSize", 256}}},
        {"output", {{"path", "out"}}},
        {"cach", {{"enable", true}}},
    };
    std::string output;
    ASSERT_EQ(convert(task, dir.path(), output), 0) << output;

    const TileSet set = readTileSet(dir / "out");
    EXPECT_TRUE(set.problems.empty()) << ::testing::PrintToString(set.problems);
    const osg::Matrixd toFrame = osg::Matrixd::inverse(set.rootFrame);
    // Per region and kind of tile (atlas, kept pieces): the differences of the displayed channels
    // from the input's, in 8-bit steps.
    constexpr size_t kRegionCount = std::size(kRegions);
    std::vector<double> differences[kRegionCount][2];
    int lit = 0;
    // What a viewer displays: texel (sRGB) x factor x COLOR_0 (linear), sRGB-encoded.
    const auto check = [&](int region, bool atlas, const TileMesh& mesh, const uint8_t* texel, size_t vertex) {
        for (int c = 0; c < 3; ++c) {
            double linear = mesh.factor[c] * (texel ? srgbDecoded(texel[c] / 255.0) : 1.0);
            if (!mesh.colors.empty()) linear *= mesh.colors[vertex][c];
            differences[region][atlas].push_back(std::abs(displayed8(linear) - 255.0 * kRegions[region].colour[c]));
        }
    };
    for (const ContentTile& tile : set.tiles) {
        SCOPED_TRACE(tile.name);
        TileName name;
        ASSERT_TRUE(name.parse(tile.name));
        for (const TileMesh& mesh : tile.meshes) {
            if (!mesh.unlit) ++lit;
            ASSERT_TRUE(mesh.colors.empty() || mesh.colors.size() == mesh.positions.size());
            if (name.atlas < 0) {
                EXPECT_LT(mesh.image, 0);
                for (size_t v = 0; v < mesh.positions.size(); ++v) {
                    const int region = regionOf((mesh.positions[v] * toFrame).x());
                    if (region >= 0) check(region, false, mesh, nullptr, v);
                }
                continue;
            }
            ASSERT_GE(mesh.image, 0);
            ASSERT_EQ(mesh.uvs.size(), mesh.positions.size());
            const TileImage& image = tile.images[size_t(mesh.image)];
            for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
                const uint32_t* k = &mesh.indices[t];
                const int region = regionOf((mesh.positions[k[0]] * toFrame).x());
                if (region < 0) continue;
                const osg::Vec2f uv = (mesh.uvs[k[0]] + mesh.uvs[k[1]] + mesh.uvs[k[2]]) / 3.0f;
                check(region, true, mesh, image.at(uv.x(), uv.y()), k[0]);
            }
        }
    }
    EXPECT_EQ(lit, 0);
    for (size_t region = 0; region < kRegionCount; ++region) {
        SCOPED_TRACE(kRegions[region].what);
        for (int atlas : {1, 0}) {
            SCOPED_TRACE(atlas ? "baked atlas" : "kept pieces");
            std::vector<double>& d = differences[region][atlas];
            ASSERT_GT(d.size(), 60u);
            std::sort(d.begin(), d.end());
            // 8-bit rounding; in the atlases JPEG too, which moves a few texels at chart seams further.
            EXPECT_LE(d[d.size() / 2], 2.0);
            EXPECT_LE(d.back(), atlas ? 12.0 : 1.0);
        }
    }
}

}  // namespace
}  // namespace vantrel_test
