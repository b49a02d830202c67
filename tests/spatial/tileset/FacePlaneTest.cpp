// Flat ground lying exactly in the faces between octree cubes, converted by the program: each
// triangle is in the finest tiles once, and nodes that only touch the ground log no ERROR.
#include <array>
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

// A flat textured square of 41 x 41 vertices (3200 triangles) with its lower corner at (x0, y0, z).
struct Square {
    double x0, y0, z, size;
    double area() const { return size * size; }
    bool holds(const osg::Vec3d& p) const {
        const double e = 1e-3;
        return p.x() > x0 - e && p.x() < x0 + size + e && p.y() > y0 - e && p.y() < y0 + size + e &&
               std::abs(p.z() - z) < e;
    }
    void write(const char* name, std::string& obj, int& base) const {
        const int n = 41;
        char line[160];
        obj += std::string("o ") + name + "\n";
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                std::snprintf(line, sizeof line, "v %.4f %.4f %.4f\nvt %.5f %.5f\n", x0 + size * i / (n - 1),
                              y0 + size * j / (n - 1), z, double(i) / (n - 1), double(j) / (n - 1));
                obj += line;
            }
        for (int j = 0; j + 1 < n; ++j)
            for (int i = 0; i + 1 < n; ++i) {
                const int a = base + j * n + i + 1, b = a + 1, c = a + n, d = c + 1;  // OBJ counts from 1
                std::snprintf(line, sizeof line, "f %d/%d %d/%d %d/%d\nf %d/%d %d/%d %d/%d\n", a, a, b, b, d, d, a, a,
                              d, d, c, c);
                obj += line;
            }
        base += n * n;
    }
};

void writeScene(const fs::path& dir, const std::vector<Square>& squares) {
    writeGroundMaterial(dir);
    std::string obj = "mtllib scene.mtl\nusemtl ground\n";
    int base = 0;
    for (size_t k = 0; k < squares.size(); ++k) squares[k].write(("square" + std::to_string(k)).c_str(), obj, base);
    writeFile(dir / "scene.obj", obj);
}

json taskFor(const std::string& srs, const std::string& origin) {
    json input = {{"file", "scene.obj"}, {"srs", srs}, {"maxLevel", 19}};
    json index = {{"srs", srs}, {"minLevel", 17}, {"maxLevel", 19}};
    if (!origin.empty()) input["srsorigin"] = index["srsorigin"] = origin;
    return {{"inputs", json::array({input})},
            {"index", index},
            {"output", {{"path", "out"}}},
            {"cach", {{"enable", true}}}};
}

// The area of the finest tiles' triangles on the square, in the index frame.
double areaInFinestTiles(const fs::path& out, const Square& square) {
    const TileSet set = readTileSet(out);
    EXPECT_TRUE(set.problems.empty()) << ::testing::PrintToString(set.problems);
    std::vector<std::string> unparsed;
    const auto last = lastTiles(set, unparsed);
    EXPECT_TRUE(unparsed.empty()) << ::testing::PrintToString(unparsed);
    const osg::Matrixd toFrame = osg::Matrixd::inverse(set.rootFrame);
    SurfaceSums sums;
    for (const auto& finest : finestTiles(set))
        for (const TileMesh& mesh : last.at(finest.first)->meshes)
            for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
                const osg::Vec3d a = mesh.positions[mesh.indices[t]] * toFrame,
                                 b = mesh.positions[mesh.indices[t + 1]] * toFrame,
                                 c = mesh.positions[mesh.indices[t + 2]] * toFrame;
                if (square.holds((a + b + c) / 3.0)) sums.addTriangle(a, b, c);
            }
    return sums.area;
}

TEST(FacePlane, GroundInTheFacesBetweenCubesIsInTheFinestTilesOnce) {
    // The input frame is the index frame: the ground at z = 0 lies exactly in the faces between the
    // cubes above and below it, and its 400 m cross the faces x = 0 and y = 0 of level 17; a
    // smaller square lies within one level-17 cube's x and y, wholly in the face z = 0.
    const Square ground{-150, -150, 0, 400};
    const Square raised{300, -150, 100, 400};
    struct Case {
        const char* name;
        std::vector<Square> squares;  // the first is the ground measured
    } cases[] = {
        {"beside a raised square", {ground, raised}},
        {"alone", {ground}},
        {"within one cube's x and y", {Square{10, 10, 0, 100}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir{"face-plane"};
        writeScene(dir.path(), c.squares);
        std::string output;
        ASSERT_EQ(convert(taskFor("EPSG:4978", "4085880,1200602,4732454"), dir.path(), output), 0) << output;
        const Square& measured = c.squares.front();
        EXPECT_NEAR(areaInFinestTiles(dir / "out", measured) / measured.area(), 1.0, 1e-4);
    }
}

TEST(FacePlane, GroundAtTheFrameOriginLogsNoError) {
    // In an east-north-up frame the ground at height 0 lies in the faces z = 0, x = 0 and y = 0 run
    // through it: the cubes below it and the ones that only reach it within the cut margin hold
    // nothing of it.
    const Square ground{-200, -200, 0, 400};
    TempDir dir{"face-plane-enu"};
    writeScene(dir.path(), {ground});
    std::string output;
    ASSERT_EQ(convert(taskFor("ENU:48.2,16.37", ""), dir.path(), output), 0) << output;
    const std::string log = infoLog(dir / "log");
    for (const std::string& line : errorLines(log)) ADD_FAILURE() << line;
    EXPECT_NEAR(areaInFinestTiles(dir / "out", ground) / ground.area(), 1.0, 1e-4);
}

// A textured square of n x n vertices with its corner at `origin` and edges `u` and `v`.
struct Quad {
    osg::Vec3d origin, u, v;
    int n;
    void write(std::string& obj, int& base) const {
        char line[200];
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                const osg::Vec3d p = origin + u * (double(i) / (n - 1)) + v * (double(j) / (n - 1));
                std::snprintf(line, sizeof line, "v %.9f %.9f %.9f\nvt %.5f %.5f\n", p.x(), p.y(), p.z(),
                              double(i) / (n - 1), double(j) / (n - 1));
                obj += line;
            }
        for (int j = 0; j + 1 < n; ++j)
            for (int i = 0; i + 1 < n; ++i) {
                const int a = base + j * n + i + 1, b = a + 1, c = a + n, d = c + 1;
                std::snprintf(line, sizeof line, "f %d/%d %d/%d %d/%d\nf %d/%d %d/%d %d/%d\n", a, a, b, b, d, d, a, a,
                              d, d, c, c);
                obj += line;
            }
        base += n * n;
    }
};

std::vector<Quad> boxAt(const osg::Vec3d& lo, double edge, int n) {
    const osg::Vec3d x(edge, 0, 0), y(0, edge, 0), z(0, 0, edge);
    return {{lo, y, x, n}, {lo + z, x, y, n}, {lo, x, z, n}, {lo + y, z, x, n}, {lo, z, y, n}, {lo + x, y, z, n}};
}

// The finest tiles' triangles in the index frame, with the grid coordinates of their tile's cube.
struct FinestTriangle {
    osg::Vec3d a, b, c;
    long cube[3];
};

std::vector<FinestTriangle> finestTriangles(const fs::path& out) {
    const TileSet set = readTileSet(out);
    EXPECT_TRUE(set.problems.empty()) << ::testing::PrintToString(set.problems);
    std::vector<std::string> unparsed;
    const auto last = lastTiles(set, unparsed);
    const osg::Matrixd toFrame = osg::Matrixd::inverse(set.rootFrame);
    std::vector<FinestTriangle> triangles;
    for (const auto& finest : finestTiles(set)) {
        TileName name;
        EXPECT_TRUE(name.parse(finest.first));
        for (const TileMesh& mesh : last.at(finest.first)->meshes)
            for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3)
                triangles.push_back({mesh.positions[mesh.indices[t]] * toFrame, mesh.positions[mesh.indices[t + 1]] * toFrame,
                                     mesh.positions[mesh.indices[t + 2]] * toFrame, {name.x, name.y, name.z}});
    }
    return triangles;
}

TEST(FacePlane, WallsGroundAndBoxesInTheFacesOfCubesAreInTheFinestTilesOnce) {
    // The planes x = 0, y = 0 and z = 0 of the index frame are faces of cubes at every level, and so
    // is y = 305.748113140705, between level-17 cubes (read from the OBJ as a float, just below
    // it). An input in the index's own frame keeps them; surfaces in them cross the other faces.
    // Over the budget, the cubes beside a wall get pieces that reach them only through the cut's
    // margin: they are not rebuilt and must show nothing.
    const double between = 305.748113140705;
    const std::string enu = "ENU:48.2,16.37";
    struct Case {
        const char* name;
        std::vector<Quad> quads;
        std::string srs, origin;
        int level;            // minLevel = maxLevel
        int maxVertexCount;   // 0: the default
        int holderAxis;       // the axis of the planes through the origin the surface lies in (3:
                              // all three, -1: none): the cubes above them (grid coordinate 0),
                              // whose lower faces they are, hold what lies there
    } cases[] = {
        {"wall in y = 0, over the budget", {{{-30, 0, -30}, {60, 0, 0}, {0, 0, 60}, 21}}, enu, "", 19, 64, 1},
        {"ground in z = 0 beside the wall", {{{-30, -30, 0}, {0, 60, 0}, {60, 0, 0}, 11}, {{-30, 0, -30}, {60, 0, 0}, {0, 0, 60}, 11}},
         enu, "", 17, 0, 2},
        {"box at the origin", boxAt({0, 0, 0}, 20, 6), enu, "", 17, 0, 3},
        {"box between level-17 cubes, UTM", boxAt({0, between, 0}, 20, 6), "EPSG:32633", "601000,5340000,180", 17, 0, -1},
        {"wall between level-17 cubes", {{{-30, between, -30}, {60, 0, 0}, {0, 0, 60}, 21}}, enu, "", 17, 0, -1},
        // Its faces meant for the planes of its cube lie a rounding beside them: the neighbours
        // hold either a whole face or only slivers along it, which are no surface.
        {"box one level-19 cube wide on a level-18 cube's corner",
         boxAt({between / 2, 1.5 * between, between / 2}, between / 4, 6), enu, "", 19, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir{"face-plane-surfaces"};
        writeGroundMaterial(dir.path());
        std::string obj = "mtllib scene.mtl\nusemtl ground\n";
        int base = 0;
        double area = 0;
        for (const Quad& q : c.quads) {
            q.write(obj, base);
            area += (q.u ^ q.v).length();
        }
        writeFile(dir / "scene.obj", obj);
        json task = taskFor(c.srs, c.origin);
        for (json* level : {&task["inputs"][0], &task["index"]}) (*level)["maxLevel"] = c.level;
        task["index"]["minLevel"] = c.level;
        task["index"]["pixelSize"] = 64;
        if (c.maxVertexCount > 0) task["index"]["maxVertexCount"] = c.maxVertexCount;
        std::string output;
        ASSERT_EQ(convert(task, dir.path(), output), 0) << output;
        const std::string log = infoLog(dir / "log");
        for (const std::string& line : errorLines(log)) ADD_FAILURE() << line;

        SurfaceSums sums;
        std::map<std::array<long, 3>, SurfaceSums> tiles;
        for (const FinestTriangle& t : finestTriangles(dir / "out")) {
            sums.addTriangle(t.a, t.b, t.c);
            tiles[{t.cube[0], t.cube[1], t.cube[2]}].addTriangle(t.a, t.b, t.c);
            for (int axis = 0; axis < 3; ++axis) {
                if (c.holderAxis != axis && c.holderAxis != 3) continue;
                const bool inPlane = std::abs(t.a[axis]) < 1e-3 && std::abs(t.b[axis]) < 1e-3 && std::abs(t.c[axis]) < 1e-3;
                if (inPlane) EXPECT_EQ(t.cube[axis], 0) << "axis " << axis;
            }
        }
        EXPECT_NEAR(sums.area / area, 1.0, 1e-4);
        // No tile is written for a node that shows nothing.
        for (const auto& tile : tiles)
            EXPECT_GT(tile.second.area, 1e-6 * area) << tile.first[0] << " " << tile.first[1] << " " << tile.first[2];
    }
}


// Two houses whose walls lie in the faces of cubes at every level, on ground that reaches beyond
// them: one in the planes x = 0 and y = 0, exact in float32, and one in x = 152.8740565703525 and
// y = 305.748113140705, read from the OBJ as floats a few micrometres inside the cubes below them.
// Their walls at x + 20 and y + 12 lie within the cubes. Every level's tiles show every wall, the
// ground and the roof once, within that level's geometric error.
TEST(FacePlane, EveryLevelShowsTheWallsInTheFacesOfItsCubes) {
    // Walls 9 m high, gables at x and x + 20 to 13 m; n x n grids of about 1 m.
    struct Plane {
        std::string name;
        int axis;          // the plane's normal axis
        osg::Vec3d lo, hi;  // the box of its surface
        double area;
        bool outside = false;  // only outside the house: no view sees the floor within it
    };
    const osg::Vec3d houses[] = {{0, 0, 0}, {152.8740565703525, 305.748113140705, 0}};
    std::vector<Plane> planes;
    for (const osg::Vec3d& o : houses) {
        const std::string at = " of the house at x " + std::to_string(o.x());
        planes.push_back({"wall x" + at, 0, o, o + osg::Vec3d(0, 12, 13), 12 * 9 + 24});
        planes.push_back({"wall x + 20" + at, 0, o + osg::Vec3d(20, 0, 0), o + osg::Vec3d(20, 12, 13), 12 * 9 + 24});
        planes.push_back({"wall y" + at, 1, o, o + osg::Vec3d(20, 0, 9), 20 * 9});
        planes.push_back({"wall y + 12" + at, 1, o + osg::Vec3d(0, 12, 0), o + osg::Vec3d(20, 12, 9), 20 * 9});
        planes.push_back({"ground" + at, 2, o + osg::Vec3d(-8, -8, 0), o + osg::Vec3d(28, 20, 0), 36 * 28 - 20 * 12, true});
    }
    TempDir dir{"face-plane-house"};
    writeGroundMaterial(dir.path());
    writeFile(dir / "scene.mtl", "newmtl ground\nKd 1 1 1\nmap_Kd ground.png\nnewmtl roof\nKd 0.6 0.2 0.1\n");
    std::string obj = "mtllib scene.mtl\n";
    int base = 0;
    const osg::Vec3d x(1, 0, 0), y(0, 1, 0), z(0, 0, 1);
    for (const osg::Vec3d& o : houses) {
        obj += "usemtl ground\n";
        for (const Quad& q : std::vector<Quad>{{o + y * 12, -y * 12, z * 9, 13},
                                               {o + x * 20, y * 12, z * 9, 13},
                                               {o, x * 20, z * 9, 21},
                                               {o + x * 20 + y * 12, -x * 20, z * 9, 21},
                                               {o - x * 8 - y * 8, x * 36, y * 28, 37}})
            q.write(obj, base);
        // The gables: triangles of rows of about 1 m, in the planes x (facing -x) and x + 20.
        char line[200];
        for (const double gx : {0.0, 20.0}) {
            const int rows = 4;
            int first = base;
            std::vector<std::vector<int>> row(rows + 1);
            for (int r = 0; r <= rows; ++r) {
                const int count = 2 * (rows - r);
                for (int i = 0; i <= count; ++i) {
                    const double half = 6.0 * (rows - r) / rows, gy = 6 - half + (count ? 2 * half * i / count : 0);
                    std::snprintf(line, sizeof line, "v %.13f %.13f %.13f\nvt %.5f %.5f\n", o.x() + gx, o.y() + gy,
                                  9.0 + r, gy / 12, 0.5);
                    obj += line;
                    row[r].push_back(++first);
                }
            }
            auto face = [&](int a, int b, int c) {
                if (gx == 0) std::swap(b, c);
                std::snprintf(line, sizeof line, "f %d/%d %d/%d %d/%d\n", a, a, b, b, c, c);
                obj += line;
            };
            // Upper vertex j lies above lower vertex j + 1: a triangle at each end, quads between.
            for (int r = 0; r < rows; ++r) {
                const std::vector<int>&lower = row[r], &upper = row[r + 1];
                const size_t n = lower.size();
                face(lower[0], lower[1], upper[0]);
                face(lower[n - 2], lower[n - 1], upper[n - 3]);
                for (size_t j = 0; j + 3 < n; ++j) {
                    face(lower[j + 1], lower[j + 2], upper[j + 1]);
                    face(lower[j + 1], upper[j + 1], upper[j]);
                }
            }
            base = first;
        }
        obj += "usemtl roof\n";
        for (const Quad& q : std::vector<Quad>{{o + z * 9, x * 20, osg::Vec3d(0, 6, 4), 11},
                                               {o + x * 20 + y * 12 + z * 9, -x * 20, osg::Vec3d(0, -6, 4), 11}})
            q.write(obj, base);
    }
    writeFile(dir / "scene.obj", obj);

    const std::string enu = "ENU:48.20519,16.35938";
    json task = taskFor(enu, "0,0,0");
    task["inputs"][0]["maxLevel"] = 21;
    task["index"]["minLevel"] = 20;
    task["index"]["maxLevel"] = 21;
    task["index"]["pixelSize"] = 128;
    task["index"]["maxVertexCount"] = 300;
    std::string output;
    ASSERT_EQ(convert(task, dir.path(), output), 0) << output;
    const std::string log = infoLog(dir / "log");
    for (const std::string& line : errorLines(log)) ADD_FAILURE() << line;

    // Per level, the first tile of each node: the area of its triangles that lie within the
    // level's geometric error of a plane, facing along its normal, within its surface's box.
    const TileSet set = readTileSet(dir / "out");
    ASSERT_TRUE(set.problems.empty()) << ::testing::PrintToString(set.problems);
    const osg::Matrixd toFrame = osg::Matrixd::inverse(set.rootFrame);
    std::map<int, std::vector<double>> shown;  // level: area per plane
    std::map<int, double> errors;
    for (const ContentTile& tile : set.tiles) {
        TileName name;
        if (!name.parse(tile.name) || name.atlas != 0) continue;
        errors[name.level] = tile.geometricError;
        std::vector<double>& areas = shown[name.level];
        areas.resize(planes.size());
        for (const TileMesh& mesh : tile.meshes)
            for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
                const osg::Vec3d a = mesh.positions[mesh.indices[t]] * toFrame,
                                 b = mesh.positions[mesh.indices[t + 1]] * toFrame,
                                 c = mesh.positions[mesh.indices[t + 2]] * toFrame;
                osg::Vec3d normal = (b - a) ^ (c - a);
                const double area = normal.normalize() * 0.5;
                for (size_t p = 0; p < planes.size(); ++p) {
                    const Plane& plane = planes[p];
                    const double e = tile.geometricError;
                    bool near = std::abs(normal[plane.axis]) > 0.7;
                    for (const osg::Vec3d& v : {a, b, c})
                        for (int k = 0; k < 3; ++k)
                            near = near && v[k] >= plane.lo[k] - e && v[k] <= plane.hi[k] + e;
                    const osg::Vec3d centre = (a + b + c) / 3.0;
                    const osg::Vec3d inHouse = centre - plane.lo - osg::Vec3d(8, 8, 0);
                    if (plane.outside && inHouse.x() > 0 && inHouse.x() < 20 && inHouse.y() > 0 && inHouse.y() < 12)
                        continue;
                    if (near) areas[p] += area;
                }
            }
    }
    ASSERT_GE(shown.size(), 2u);
    for (const auto& [level, areas] : shown)
        for (size_t p = 0; p < planes.size(); ++p)
            EXPECT_NEAR(areas[p] / planes[p].area, 1.0, 0.1)
                << "level " << level << " (error " << errors[level] << " m), " << planes[p].name << ": " << areas[p]
                << " of " << planes[p].area << " m2";
}

}  // namespace
}  // namespace vantrel_test
