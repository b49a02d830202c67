// A PLY with vertex colours, red on its western half and blue on its eastern half, converted by
// the program: every tile shows the colours, the baked atlases in their texels and the tiles of
// the kept pieces in COLOR_0.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <osg/Matrixd>

#include "input/PlyWriter.h"
#include "spatial/tileset/TileSetChecks.h"
#include "support/TestSupport.h"

namespace vantrel_test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Grid columns west of this x are red, east of it blue.
constexpr double kSplit = 0.0;
// There are 21 columns 5 m apart, so x runs from -50 to 50 and y from 40 to 140.
constexpr int kSide = 21;
constexpr double kStep = 5.0;

// columnX(10) = 0 is the split. Columns 0 to 9 are red, and column 10 and those east of it are
// blue, since the test below is a strict <.
double columnX(int i) { return -50.0 + kStep * i; }

std::string colouredGridPly() {
    PlyTestElement vertex{"vertex",
                          {{"x", "float"}, {"y", "float"}, {"z", "float"},
                           {"red", "uchar"}, {"green", "uchar"}, {"blue", "uchar"}},
                          {}};
    for (int j = 0; j < kSide; ++j)
        for (int i = 0; i < kSide; ++i) {
            const double x = columnX(i), y = 40.0 + kStep * j;
            const bool west = x < kSplit;
            // Heights stay within 0.5 m of 120, so the grid is nearly flat.
            vertex.rows.push_back({{x}, {y}, {120.0 + 0.5 * std::sin(0.3 * x) * std::cos(0.2 * y)},
                                   {west ? 255.0 : 0.0}, {0.0}, {west ? 0.0 : 255.0}});
        }
    PlyTestElement face{"face", {{"vertex_indices", "int", true, "uchar"}}, {}};
    for (int j = 0; j + 1 < kSide; ++j)
        for (int i = 0; i + 1 < kSide; ++i) {
            // Indices are built as doubles because the PLY rows hold doubles. Each cell gives
            // triangles (a, b, d) and (a, d, c).
            const double a = j * kSide + i, b = a + 1, c = a + kSide, d = c + 1;
            face.rows.push_back({{a, b, d}});
            face.rows.push_back({{a, d, c}});
        }
    return writePly({vertex, face}, PlyTestFormat::BinaryLittleEndian);
}

// -1 west of the split by more than a column, +1 east of it, 0 near it.
int sideOf(double x) {
    // Samples within one column of the split are skipped, because triangles there span both
    // colours. For example, x = -5 gives 0 and x = -5.01 gives -1.
    if (x < kSplit - kStep) return -1;
    if (x > kSplit + kStep) return 1;
    return 0;
}

// These thresholds allow some drift from pure red or blue in the baked texels.
bool looksRed(int r, int g, int b) { return r > 200 && g < 40 && b < 40; }
bool looksBlue(int r, int g, int b) { return b > 200 && r < 40 && g < 40; }

TEST(VertexColourTile, BakedAtlasesAndKeptPiecesShowTheVertexColours) {
    TempDir dir{"vertex-colour-tile"};
    writeFile(dir / "grid.ply", colouredGridPly());
    // The same frame is used for input and index, so a vertex taken back into the index frame has
    // an x that can be compared with the grid's.
    const std::string frame = "ENU:48.2,16.37";
    const json task = {
        {"inputs", {{{"file", "grid.ply"}, {"srs", frame}, {"maxLevel", 19}}}},
        {"index", {{"srs", frame}, {"minLevel", 17}, {"maxLevel", 19}, {"pixelSize", 64}}},
        {"output", {{"path", "out"}}},
        {"cach", {{"enable", true}}},
    };
    std::string output;
    ASSERT_EQ(convert(task, dir.path(), output), 0) << output;

    const TileSet set = readTileSet(dir / "out");
    EXPECT_TRUE(set.problems.empty()) << ::testing::PrintToString(set.problems);
    const osg::Matrixd toFrame = osg::Matrixd::inverse(set.rootFrame);
    // Per kind of tile (atlas, kept pieces): samples that show the right colour, and the wrong one.
    int atlasRight = 0, atlasWrong = 0, piecesRight = 0, piecesWrong = 0;
    size_t keptPieceTiles = 0;
    for (const ContentTile& tile : set.tiles) {
        SCOPED_TRACE(tile.name);
        TileName name;
        ASSERT_TRUE(name.parse(tile.name));
        // A negative atlas in the name marks a tile of kept pieces. These carry COLOR_0 and no
        // image.
        if (name.atlas < 0) ++keptPieceTiles;
        for (const TileMesh& mesh : tile.meshes) {
            if (name.atlas < 0) {
                EXPECT_LT(mesh.image, 0);
                ASSERT_EQ(mesh.colors.size(), mesh.positions.size());
                for (size_t v = 0; v < mesh.positions.size(); ++v) {
                    const int side = sideOf((mesh.positions[v] * toFrame).x());
                    if (side == 0) continue;
                    const osg::Vec3f& c = mesh.colors[v];
                    // Kept pieces must carry the input colours exactly, with 255 as 1.0.
                    const bool right = side < 0 ? c == osg::Vec3f(1, 0, 0) : c == osg::Vec3f(0, 0, 1);
                    ++(right ? piecesRight : piecesWrong);
                }
                continue;
            }
            ASSERT_GE(mesh.image, 0);
            ASSERT_EQ(mesh.uvs.size(), mesh.positions.size());
            const TileImage& image = tile.images[size_t(mesh.image)];
            for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
                const uint32_t* k = &mesh.indices[t];
                const int side = sideOf((mesh.positions[k[0]] * toFrame).x());
                // A triangle is sampled only if all three of its vertices lie clearly on the same
                // side.
                if (side == 0 || sideOf((mesh.positions[k[1]] * toFrame).x()) != side ||
                    sideOf((mesh.positions[k[2]] * toFrame).x()) != side)
                    continue;
                // The texel under the triangle's uv centroid stands for the triangle. at() wraps
                // coordinates that fall outside 0 to 1.
                const osg::Vec2f uv = (mesh.uvs[k[0]] + mesh.uvs[k[1]] + mesh.uvs[k[2]]) / 3.0f;
                const uint8_t* texel = image.at(uv.x(), uv.y());
                const bool right = side < 0 ? looksRed(texel[0], texel[1], texel[2])
                                            : looksBlue(texel[0], texel[1], texel[2]);
                ++(right ? atlasRight : atlasWrong);
            }
        }
    }
    // Both kinds of tile must occur. The counts above 100 make sure enough samples were checked on
    // each side, and no sample may show the wrong colour.
    EXPECT_GT(keptPieceTiles, 0u);
    EXPECT_GT(atlasRight, 100);
    EXPECT_EQ(atlasWrong, 0);
    EXPECT_GT(piecesRight, 100);
    EXPECT_EQ(piecesWrong, 0);
}

}  // namespace
}  // namespace vantrel_test
