// Two models side by side in one coarse, rebuilt node, converted by the program and sampled as a
// viewer samples the written tiles: bilinear samples at points inside every baked triangle, at
// every mip level the texture's sampler allows, show the colour of the triangle's own model, also
// where the node's atlas packs many small charts of both.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <osg/Matrixd>
#include <stb/stb_image_write.h>

#include "input/PlyWriter.h"
#include "platform/tiles/cesium/GltfConstants.h"
#include "spatial/tileset/TileSetChecks.h"
#include "support/TestSupport.h"

namespace vantrel_test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

using namespace PELK::Cesium::Gltf;

// Both spheres lie in the level-22 cube at the frame origin (9.55 m), 4.8 m apart, one in each
// half along x, so that cube holds both and its children one each.
constexpr double kRadius = 1.2;
const osg::Vec3d kCentres[2] = {{2.4, 4.5, 4.5}, {7.2, 4.5, 4.5}};
constexpr int kRings = 32, kSegments = 64;

struct Rgb {
    double r = 0, g = 0, b = 0;
};

// A bumpy sphere on a latitude-longitude grid whose seam column and poles repeat their positions,
// so every grid point has its own texture coordinates. Rings below `lastRing` are left out (a scan
// without its base).
struct Sphere {
    std::vector<osg::Vec3d> points;
    std::vector<osg::Vec2d> uvs;
    std::vector<std::array<int, 3>> triangles;

    Sphere(const osg::Vec3d& centre, int lastRing) {
        for (int i = 0; i <= kRings; ++i)
            for (int j = 0; j <= kSegments; ++j) {
                const double theta = M_PI * i / kRings, phi = 2.0 * M_PI * j / kSegments;
                const double r = kRadius * (1.0 + 0.06 * std::sin(6.0 * theta) * std::sin(5.0 * phi));
                points.push_back(centre + osg::Vec3d(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi),
                                                     std::cos(theta)) *
                                              r);
                uvs.emplace_back(double(j) / kSegments, 1.0 - double(i) / kRings);
            }
        auto at = [](int i, int j) { return i * (kSegments + 1) + j; };
        for (int i = 0; i < std::min(kRings, lastRing); ++i)
            for (int j = 0; j < kSegments; ++j) {
                if (i > 0) triangles.push_back({at(i, j), at(i + 1, j), at(i, j + 1)});
                if (i + 1 < kRings) triangles.push_back({at(i, j + 1), at(i + 1, j), at(i + 1, j + 1)});
            }
    }

    std::string ply(const std::array<int, 3>& colour) const {
        PlyTestElement vertex{"vertex",
                              {{"x", "float"}, {"y", "float"}, {"z", "float"},
                               {"red", "uchar"}, {"green", "uchar"}, {"blue", "uchar"}},
                              {}};
        for (const osg::Vec3d& p : points)
            vertex.rows.push_back({{p.x()}, {p.y()}, {p.z()}, {double(colour[0])}, {double(colour[1])},
                                   {double(colour[2])}});
        PlyTestElement face{"face", {{"vertex_indices", "int", true, "uchar"}}, {}};
        for (const auto& t : triangles) face.rows.push_back({{double(t[0]), double(t[1]), double(t[2])}});
        return writePly({vertex, face}, PlyTestFormat::BinaryLittleEndian);
    }

    std::string obj(const std::string& material) const {
        std::string text = "mtllib " + material + ".mtl\nusemtl " + material + "\n";
        char line[160];
        for (size_t k = 0; k < points.size(); ++k) {
            std::snprintf(line, sizeof line, "v %.5f %.5f %.5f\nvt %.5f %.5f\n", points[k].x(), points[k].y(),
                          points[k].z(), uvs[k].x(), uvs[k].y());
            text += line;
        }
        for (const auto& t : triangles) {
            std::snprintf(line, sizeof line, "f %d/%d %d/%d %d/%d\n", t[0] + 1, t[0] + 1, t[1] + 1, t[1] + 1,
                          t[2] + 1, t[2] + 1);
            text += line;
        }
        return text;
    }
};

// A "photo": 256 x 256 grey noise of black and white blobs, 4 texels each.
void writePhotoMaterial(const fs::path& dir) {
    const int side = 256;
    std::vector<unsigned char> rgb(size_t(side) * side * 3);
    uint32_t state = 12345;
    std::vector<unsigned char> blob(size_t(side / 4) * (side / 4));
    for (unsigned char& b : blob) {
        state = state * 1664525u + 1013904223u;
        b = (state >> 24) & 1 ? 235 : 20;
    }
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            std::fill_n(&rgb[(size_t(y) * side + x) * 3], 3, blob[size_t(y / 4) * (side / 4) + x / 4]);
    stbi_write_png((dir / "photo.png").c_str(), side, side, 3, rgb.data(), side * 3);
    writeFile(dir / "photo.mtl", "newmtl photo\nKd 1 1 1\nmap_Kd photo.png\n");
}

// A model's colour check: how far a sample is from what the model shows, in levels of 255.
using Distance = std::function<double(const Rgb&)>;

Distance distanceTo(const std::array<int, 3>& c) {
    return [c](const Rgb& s) {
        return std::max({std::fabs(s.r - c[0]), std::fabs(s.g - c[1]), std::fabs(s.b - c[2])});
    };
}

// Grey noise: any grey is the photo's; a tint is not.
double chroma(const Rgb& s) { return std::max({s.r, s.g, s.b}) - std::min({s.r, s.g, s.b}); }

// One mip level: red, green, blue per texel, row 0 at v = 0.
struct Level {
    int width = 0, height = 0;
    std::vector<double> rgb;
    const double* at(int x, int y) const { return &rgb[(size_t(y) * width + x) * 3]; }
};

int wrapped(int i, int n, int mode) {
    if (mode == kRepeat) return ((i % n) + n) % n;
    if (mode == kMirroredRepeat) {
        const int period = ((i % (2 * n)) + 2 * n) % (2 * n);
        return period < n ? period : 2 * n - 1 - period;
    }
    return std::min(std::max(i, 0), n - 1);
}

// GL_LINEAR at texture coordinates (u, v) of one level.
Rgb bilinear(const Level& level, double u, double v, int wrapS, int wrapT) {
    const double x = u * level.width - 0.5, y = v * level.height - 0.5;
    const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
    const double fx = x - x0, fy = y - y0;
    double out[3] = {0, 0, 0};
    for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx) {
            const double w = (dx ? fx : 1 - fx) * (dy ? fy : 1 - fy);
            const double* t = level.at(wrapped(x0 + dx, level.width, wrapS), wrapped(y0 + dy, level.height, wrapT));
            for (int c = 0; c < 3; ++c) out[c] += w * t[c];
        }
    return {out[0], out[1], out[2]};
}

bool powerOfTwo(int n) { return n > 0 && (n & (n - 1)) == 0; }

int nextPowerOfTwo(int n) {
    int p = 1;
    while (p < n) p *= 2;
    return p;
}

// The levels a viewer samples: the image alone, or with a sampler that asks for mipmaps, the
// chain of 2 x 2 box averages down to 1 x 1. A sampler that repeats or mirrors makes CesiumJS
// resample an image whose sides are not powers of two to the next powers of two first.
std::vector<Level> viewerLevels(const TileImage& image, bool mipmaps, int wrapS, int wrapT) {
    std::vector<Level> levels(1);
    Level& base = levels[0];
    base.width = image.width;
    base.height = image.height;
    for (size_t k = 0; k < size_t(image.width) * image.height; ++k)
        for (int c = 0; c < 3; ++c) base.rgb.push_back(image.rgba[k * 4 + c]);
    const bool repeats = wrapS != kClampToEdge || wrapT != kClampToEdge;
    if (repeats && (!powerOfTwo(base.width) || !powerOfTwo(base.height))) {
        Level resized;
        resized.width = nextPowerOfTwo(base.width);
        resized.height = nextPowerOfTwo(base.height);
        for (int y = 0; y < resized.height; ++y)
            for (int x = 0; x < resized.width; ++x) {
                const Rgb s = bilinear(base, (x + 0.5) / resized.width, (y + 0.5) / resized.height, kClampToEdge,
                                       kClampToEdge);
                resized.rgb.insert(resized.rgb.end(), {s.r, s.g, s.b});
            }
        base = std::move(resized);
    }
    while (mipmaps && (levels.back().width > 1 || levels.back().height > 1)) {
        const Level& up = levels.back();
        Level down;
        down.width = std::max(1, up.width / 2);
        down.height = std::max(1, up.height / 2);
        down.rgb.resize(size_t(down.width) * down.height * 3);
        for (int y = 0; y < down.height; ++y)
            for (int x = 0; x < down.width; ++x)
                for (int c = 0; c < 3; ++c) {
                    double sum = 0;
                    int n = 0;
                    for (int dy = 0; dy < 2; ++dy)
                        for (int dx = 0; dx < 2; ++dx) {
                            const int ux = std::min(2 * x + dx, up.width - 1), uy = std::min(2 * y + dy, up.height - 1);
                            sum += up.at(ux, uy)[c];
                            ++n;
                        }
                    down.rgb[(size_t(y) * down.width + x) * 3 + c] = sum / n;
                }
        levels.push_back(std::move(down));
    }
    return levels;
}

// Barycentric points inside a triangle: its centre, near its corners and near its edges.
const double kPoints[][3] = {{1 / 3.0, 1 / 3.0, 1 / 3.0}, {0.8, 0.1, 0.1}, {0.1, 0.8, 0.1}, {0.1, 0.1, 0.8},
                             {0.45, 0.45, 0.1}, {0.1, 0.45, 0.45}, {0.45, 0.1, 0.45}, {0.6, 0.35, 0.05},
                             {0.05, 0.6, 0.35}, {0.35, 0.05, 0.6}};

struct Tally {
    size_t samples = 0, off = 0;
};

// The task of the models' files in one frame, down to level 23, into "out" without a cache.
json colourTask(const std::vector<std::string>& files, int minLevel, int maxVertexCount) {
    const std::string frame = "ENU:48.2,16.37";
    json inputs = json::array();
    for (const std::string& file : files) inputs.push_back({{"file", file}, {"srs", frame}, {"maxLevel", 23}});
    return {
        {"inputs", inputs},
        {"index",
         {{"srs", frame}, {"minLevel", minLevel}, {"maxLevel", 23}, {"pixelSize", 64}, {"maxVertexCount", maxVertexCount}}},
        {"output", {{"path", "out"}}},
        {"cach", {{"enable", false}}},
    };
}

TEST(SharedNodeColour, BakedTrianglesShowTheirOwnModelAtEveryMipLevelTheSamplerAllows) {
    const std::array<int, 3> red{220, 30, 30}, blue{30, 30, 220}, green{40, 200, 60};
    struct Model {
        const char* file;
        Distance distance;
    };
    struct Case {
        const char* name;
        Model models[2];  // around kCentres[0] and kCentres[1]
    } cases[] = {
        {"a red and a blue vertex-coloured sphere", {{"red.ply", distanceTo(red)}, {"blue.ply", distanceTo(blue)}}},
        {"a photo-textured scan without its base beside a painted sphere",
         {{"photo.obj", chroma}, {"paint.obj", distanceTo(green)}}},
    };
    // A sample is off when it is this far from its model's colour (the JPEG's own error on a flat
    // colour is a few levels).
    const double kOff = 40.0;
    const double kShareOn = 0.99;
    const size_t kFewest = 200;  // samples of a model in a tile and level below which it is not judged

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir{"shared-node-colour"};
        writeFile(dir / "red.ply", Sphere(kCentres[0], kRings).ply(red));
        writeFile(dir / "blue.ply", Sphere(kCentres[1], kRings).ply(blue));
        writePhotoMaterial(dir.path());
        writeFile(dir / "photo.obj", Sphere(kCentres[0], kRings - 4).obj("photo"));
        writeFile(dir / "paint.mtl", "newmtl paint\nKd 0.157 0.785 0.236\n");
        writeFile(dir / "paint.obj", Sphere(kCentres[1], kRings).obj("paint"));

        std::vector<std::string> files;
        for (const Model& m : c.models) files.push_back(m.file);
        const json task = colourTask(files, 22, 1500);
        std::string output;
        ASSERT_EQ(convert(task, dir.path(), output), 0) << output;
        const TileSet set = readTileSet(dir / "out");
        EXPECT_TRUE(set.problems.empty()) << ::testing::PrintToString(set.problems);
        const osg::Matrixd toFrame = osg::Matrixd::inverse(set.rootFrame);

        // Per tile, model and level.
        std::map<std::string, std::map<int, std::vector<Tally>>> tallies;
        bool sharedTileSeen = false;
        for (const ContentTile& tile : set.tiles) {
            TileName name;
            ASSERT_TRUE(name.parse(tile.name)) << tile.name;
            if (name.atlas < 0) continue;
            std::vector<Tally> perModel[2];
            for (const TileMesh& mesh : tile.meshes) {
                if (mesh.image < 0 || mesh.uvs.size() != mesh.positions.size()) continue;
                const bool mipmaps = mesh.minFilter != kNearest && mesh.minFilter != kLinear;
                const std::vector<Level> levels =
                    viewerLevels(tile.images[size_t(mesh.image)], mipmaps, mesh.wrapS, mesh.wrapT);
                for (auto& t : perModel) t.resize(std::max(t.size(), levels.size()));
                for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
                    const uint32_t* k = &mesh.indices[t];
                    // A triangle with two equal corners covers no pixel.
                    if (mesh.positions[k[0]] == mesh.positions[k[1]] || mesh.positions[k[1]] == mesh.positions[k[2]] ||
                        mesh.positions[k[2]] == mesh.positions[k[0]])
                        continue;
                    const osg::Vec3d centre =
                        (mesh.positions[k[0]] + mesh.positions[k[1]] + mesh.positions[k[2]]) / 3.0 * toFrame;
                    const int model = (centre - kCentres[0]).length() < (centre - kCentres[1]).length() ? 0 : 1;
                    for (const auto& w : kPoints) {
                        const osg::Vec2f uv = mesh.uvs[k[0]] * w[0] + mesh.uvs[k[1]] * w[1] + mesh.uvs[k[2]] * w[2];
                        for (size_t l = 0; l < levels.size(); ++l) {
                            const Rgb s = bilinear(levels[l], uv.x(), uv.y(), mesh.wrapS, mesh.wrapT);
                            Tally& tally = perModel[model][l];
                            ++tally.samples;
                            if (c.models[model].distance(s) > kOff) ++tally.off;
                        }
                    }
                }
            }
            if (!perModel[0].empty() && !perModel[1].empty() && perModel[0][0].samples >= kFewest &&
                perModel[1][0].samples >= kFewest)
                sharedTileSeen = true;
            for (int m = 0; m < 2; ++m)
                if (!perModel[m].empty()) tallies[tile.name][m] = perModel[m];
        }
        EXPECT_TRUE(sharedTileSeen) << "no tile holds both models";

        std::ostringstream failures;
        for (const auto& [tile, models] : tallies)
            for (const auto& [model, levels] : models)
                for (size_t l = 0; l < levels.size(); ++l) {
                    const Tally& t = levels[l];
                    if (t.samples < kFewest) continue;
                    const double on = 1.0 - double(t.off) / double(t.samples);
                    if (on < kShareOn)
                        failures << tile << " " << c.models[model].file << " level " << l << ": " << t.off << " of "
                                 << t.samples << " samples off\n";
                }
        EXPECT_TRUE(failures.str().empty()) << failures.str();
    }
}

// Two dense, bumpy, untextured scans in one coarse node: an open ground patch and a closed
// mound, each with tens of thousands of small triangles, so the coarse atlases pack many small
// charts of both side by side.
struct DenseScan {
    std::vector<osg::Vec3d> points;
    std::vector<std::array<int, 3>> triangles;

    std::string obj(const std::string& material) const {
        std::string text = "mtllib " + material + ".mtl\nusemtl " + material + "\n";
        char line[160];
        for (const osg::Vec3d& p : points) {
            std::snprintf(line, sizeof line, "v %.5f %.5f %.5f\n", p.x(), p.y(), p.z());
            text += line;
        }
        for (const auto& t : triangles) {
            std::snprintf(line, sizeof line, "f %d %d %d\n", t[0] + 1, t[1] + 1, t[2] + 1);
            text += line;
        }
        return text;
    }
};

// A ground patch of side `side` around `centre` on an n x n grid, rippled in height.
DenseScan groundPatch(const osg::Vec3d& centre, double side, int n) {
    DenseScan scan;
    for (int i = 0; i <= n; ++i)
        for (int j = 0; j <= n; ++j) {
            const double x = side * (double(j) / n - 0.5), y = side * (double(i) / n - 0.5);
            const double z = 0.15 * std::sin(4.1 * x) * std::cos(3.3 * y) + 0.05 * std::sin(17.0 * x + 11.0 * y);
            scan.points.push_back(centre + osg::Vec3d(x, y, z));
        }
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const int a = i * (n + 1) + j;
            scan.triangles.push_back({a, a + 1, a + n + 2});
            scan.triangles.push_back({a, a + n + 2, a + n + 1});
        }
    return scan;
}

// A closed, bumpy mound of radius `radius` around `centre` on a latitude-longitude grid.
DenseScan mound(const osg::Vec3d& centre, double radius, int rings, int segments) {
    DenseScan scan;
    scan.points.push_back(centre + osg::Vec3d(0, 0, radius));
    for (int i = 1; i < rings; ++i)
        for (int j = 0; j < segments; ++j) {
            const double theta = M_PI * i / rings, phi = 2.0 * M_PI * j / segments;
            const double r = radius * (1.0 + 0.08 * std::sin(7.0 * theta) * std::sin(9.0 * phi) +
                                       0.03 * std::sin(23.0 * theta + 19.0 * phi));
            scan.points.push_back(centre + osg::Vec3d(std::sin(theta) * std::cos(phi),
                                                      std::sin(theta) * std::sin(phi), std::cos(theta)) *
                                               r);
        }
    scan.points.push_back(centre + osg::Vec3d(0, 0, -radius));
    const int south = int(scan.points.size()) - 1;
    auto at = [&](int i, int j) { return 1 + (i - 1) * segments + (j % segments); };
    for (int j = 0; j < segments; ++j) {
        scan.triangles.push_back({0, at(1, j), at(1, j + 1)});
        scan.triangles.push_back({south, at(rings - 1, j + 1), at(rings - 1, j)});
    }
    for (int i = 1; i + 1 < rings; ++i)
        for (int j = 0; j < segments; ++j) {
            scan.triangles.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
            scan.triangles.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
        }
    return scan;
}

TEST(SharedNodeColour, DenseScansKeepTheirOwnColourInTheCoarseAtlasesTheyShare) {
    // Untextured materials: the bake draws their colours, which reach the tile as sRGB bytes.
    const std::array<int, 3> red{230, 26, 26}, blue{26, 51, 230};
    // Both lie in the level-21 cube at the frame origin (19.1 m), in different level-22 cubes.
    const osg::Vec3d centres[2] = {{4.5, 4.5, 3.0}, {14.0, 4.5, 3.0}};
    TempDir dir{"dense-scan-colour"};
    writeFile(dir / "red.mtl", "newmtl red\nKd 0.9 0.1 0.1\n");
    writeFile(dir / "blue.mtl", "newmtl blue\nKd 0.1 0.2 0.9\n");
    writeFile(dir / "red.obj", groundPatch(centres[0], 6.0, 120).obj("red"));
    writeFile(dir / "blue.obj", mound(centres[1], 2.2, 80, 128).obj("blue"));

    const json task = colourTask({"red.obj", "blue.obj"}, 20, 3000);
    std::string output;
    ASSERT_EQ(convert(task, dir.path(), output), 0) << output;
    const TileSet set = readTileSet(dir / "out");
    EXPECT_TRUE(set.problems.empty()) << ::testing::PrintToString(set.problems);
    const osg::Matrixd toFrame = osg::Matrixd::inverse(set.rootFrame);
    const Distance distance[2] = {distanceTo(red), distanceTo(blue)};

    // Per tile level: samples inside every baked triangle, at the levels the sampler allows.
    std::map<int, Tally> perLevel;
    bool sharedTileSeen = false;
    for (const ContentTile& tile : set.tiles) {
        TileName name;
        ASSERT_TRUE(name.parse(tile.name)) << tile.name;
        bool models[2] = {false, false};
        for (const TileMesh& mesh : tile.meshes) {
            if (mesh.image < 0 || mesh.uvs.size() != mesh.positions.size()) continue;
            const bool mipmaps = mesh.minFilter != kNearest && mesh.minFilter != kLinear;
            const std::vector<Level> levels =
                viewerLevels(tile.images[size_t(mesh.image)], mipmaps, mesh.wrapS, mesh.wrapT);
            for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
                const uint32_t* k = &mesh.indices[t];
                if (mesh.positions[k[0]] == mesh.positions[k[1]] || mesh.positions[k[1]] == mesh.positions[k[2]] ||
                    mesh.positions[k[2]] == mesh.positions[k[0]])
                    continue;
                const osg::Vec3d centre =
                    (mesh.positions[k[0]] + mesh.positions[k[1]] + mesh.positions[k[2]]) / 3.0 * toFrame;
                const int model = (centre - centres[0]).length() < (centre - centres[1]).length() ? 0 : 1;
                models[model] = true;
                for (const auto& w : kPoints) {
                    const osg::Vec2f uv = mesh.uvs[k[0]] * w[0] + mesh.uvs[k[1]] * w[1] + mesh.uvs[k[2]] * w[2];
                    for (const Level& level : levels) {
                        Tally& tally = perLevel[name.level];
                        ++tally.samples;
                        if (distance[model](bilinear(level, uv.x(), uv.y(), mesh.wrapS, mesh.wrapT)) > 40.0)
                            ++tally.off;
                    }
                }
            }
        }
        sharedTileSeen = sharedTileSeen || (models[0] && models[1]);
    }
    EXPECT_TRUE(sharedTileSeen) << "no atlas holds both models";

    // A sample is off when it is more than 40 levels from its model's colour; a few in a thousand
    // are visible as a tint of the other model.
    const double kMostOff = 0.001;
    std::ostringstream table;
    bool fine = true;
    for (const auto& [level, tally] : perLevel) {
        const double share = tally.samples ? double(tally.off) / double(tally.samples) : 0.0;
        table << "level " << level << ": " << tally.off << " of " << tally.samples << " samples off ("
              << 100.0 * share << "%)\n";
        fine = fine && share <= kMostOff;
    }
    EXPECT_TRUE(fine) << table.str();
}

}  // namespace
}  // namespace vantrel_test
