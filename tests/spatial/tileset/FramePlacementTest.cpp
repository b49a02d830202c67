// A model converted into index frames that are not flat over it: each run either places every
// input vertex within 1 cm of where PROJ puts it, or is refused before the import, leaving nothing
// behind and naming an east-north-up frame that places the inputs, which then does.
#include <algorithm>
#include <cstdio>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PlyWriter.h"
#include "spatial/tileset/ProjPoints.h"
#include "spatial/tileset/TileSetChecks.h"
#include "support/TestSupport.h"

namespace vantrel_test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// A scan `half` metres either side of its origin: a 3 x 3 grid of heights, eight triangles,
// untextured.
std::vector<osg::Vec3d> scanVertices(double half) {
    const double z[9] = {0.0, 1.5, 0.5, 2.0, 4.0, 1.0, 0.5, 3.0, 0.0};
    std::vector<osg::Vec3d> vertices;
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) vertices.emplace_back(half * (i - 1), half * (j - 1), z[j * 3 + i]);
    return vertices;
}

const int kScanTriangles[8][3] = {{0, 1, 4}, {0, 4, 3}, {1, 2, 5}, {1, 5, 4},
                                   {3, 4, 7}, {3, 7, 6}, {4, 5, 8}, {4, 8, 7}};

// The scan's vertices moved by `offset`, as an OBJ file with its MTL, or as a PLY file (name ending
// in ".ply") with double coordinates.
void writeScan(const fs::path& file, const std::vector<osg::Vec3d>& vertices, const osg::Vec3d& offset) {
    if (file.extension() == ".ply") {
        PlyTestElement vertex{"vertex", {{"x", "double"}, {"y", "double"}, {"z", "double"}}, {}};
        for (const osg::Vec3d& v : vertices) {
            const osg::Vec3d p = v + offset;
            vertex.rows.push_back({{p.x()}, {p.y()}, {p.z()}});
        }
        PlyTestElement face{"face", {{"vertex_indices", "int", true}}, {}};
        for (const auto& t : kScanTriangles) face.rows.push_back({{double(t[0]), double(t[1]), double(t[2])}});
        writeFile(file, writePly({vertex, face}, PlyTestFormat::BinaryLittleEndian));
        return;
    }
    std::string obj = "mtllib scan.mtl\nusemtl grey\n";
    char line[96];
    for (const osg::Vec3d& v : vertices) {
        const osg::Vec3d p = v + offset;
        std::snprintf(line, sizeof line, "v %.4f %.4f %.4f\n", p.x(), p.y(), p.z());
        obj += line;
    }
    for (const auto& t : kScanTriangles) {
        std::snprintf(line, sizeof line, "f %d %d %d\n", t[0] + 1, t[1] + 1, t[2] + 1);  // OBJ counts from 1
        obj += line;
    }
    writeFile(file, obj);
    writeFile(file.parent_path() / "scan.mtl", "newmtl grey\nKd 0.6 0.6 0.6\n");
}

// The largest distance from an input vertex, where PROJ puts it, to the nearest vertex of the
// tile set; infinite without a tile vertex.
double largestDistanceFromProj(const fs::path& out, const char* srs, const std::vector<osg::Vec3d>& origins,
                               const std::vector<osg::Vec3d>& vertices) {
    const TileSet set = readTileSet(out);
    EXPECT_TRUE(set.problems.empty()) << ::testing::PrintToString(set.problems);
    const ProjPoints toEarth(srs, "EPSG:4978");
    EXPECT_TRUE(toEarth.ok());
    double largest = 0;
    for (const osg::Vec3d& origin : origins)
        for (const osg::Vec3d& v : vertices) {
            const osg::Vec3d expected = toEarth(v + origin);
            double nearest = std::numeric_limits<double>::infinity();
            for (const ContentTile& tile : set.tiles)
                for (const TileMesh& mesh : tile.meshes)
                    for (const osg::Vec3d& p : mesh.positions) nearest = std::min(nearest, (p - expected).length());
            largest = std::max(largest, nearest);
        }
    return largest;
}

// One input of `file` per origin; a file in raw coordinates is one input at the reference's own
// origin.
json taskFor(const char* file, const char* srs, const std::vector<osg::Vec3d>& origins, bool raw, const json& index,
             int level) {
    json task = {{"inputs", json::array()}, {"output", {{"path", "out"}}}, {"cach", {{"enable", true}}}};
    for (const osg::Vec3d& origin : raw ? std::vector<osg::Vec3d>{osg::Vec3d()} : origins) {
        char text[96];
        std::snprintf(text, sizeof text, "%.3f,%.3f,%.3f", origin.x(), origin.y(), origin.z());
        task["inputs"].push_back({{"file", file}, {"srs", srs}, {"srsorigin", text}, {"maxLevel", level}});
    }
    task["index"] = index;
    task["index"]["minLevel"] = level;
    task["index"]["maxLevel"] = level;
    return task;
}

TEST(FramePlacement, EveryVertexIsWithinOneCentimetreOfPROJOrTheFrameIsRefused) {
    const osg::Vec3d vienna(601000, 5340000, 180), beijing(440000, 4420000, 50);
    // Where single precision has half-metre steps.
    const osg::Vec3d beijingRaw(440000.137, 4420000.291, 50.113);
    const json enuAtBeijing = {{"srs", "ENU:39.927985,116.297834"}};
    struct Case {
        const char* name;
        const char* srs;  // the inputs'
        std::vector<osg::Vec3d> origins;
        json index;
        double half;  // the scan's half width
        int level;
        bool placed;  // in the frame given; otherwise refused
        const char* file = "scan.obj";
        bool raw = false;  // the file holds the reference's coordinates, the input's origin is 0,0,0
    } cases[] = {
        {"two copies 5 km apart, UTM 33N at the first", "EPSG:32633", {vienna, vienna + osg::Vec3d(5000, 0, 0)},
         {{"srs", "EPSG:32633"}, {"srsorigin", "601000,5340000,180"}}, 20, 15, false},
        {"a scan in UTM 50N, its frame at 0,0,0", "EPSG:32650", {beijing}, {{"srs", "EPSG:32650"}}, 20, 17, false},
        {"a scan in UTM 50N, geocentric frame at 0,0,0", "EPSG:32650", {beijing}, {{"srs", "EPSG:4978"}}, 20, 17, false},
        {"a scan in UTM 50N, its frame at the scan", "EPSG:32650", {beijing},
         {{"srs", "EPSG:32650"}, {"srsorigin", "440000,4420000,50"}}, 20, 17, true},
        // Its origin is placed, its reach only known once it is read.
        {"a scan 5 km wide in UTM 50N, its frame at the scan's origin", "EPSG:32650", {beijing},
         {{"srs", "EPSG:32650"}, {"srsorigin", "440000,4420000,50"}}, 2500, 13, false},
        {"an OBJ in raw UTM 50N coordinates, ENU frame at it", "EPSG:32650", {beijingRaw}, enuAtBeijing, 4, 17, true,
         "scan.obj", true},
        {"a PLY of doubles in raw UTM 50N coordinates, ENU frame at it", "EPSG:32650", {beijingRaw}, enuAtBeijing, 4, 17,
         true, "scan.ply", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir{"frame-placement"};
        const std::vector<osg::Vec3d> scan = scanVertices(c.half);
        writeScan(dir / c.file, scan, c.raw ? c.origins[0] : osg::Vec3d());
        std::string output;
        const int code = convert(taskFor(c.file, c.srs, c.origins, c.raw, c.index, c.level), dir.path(), output);
        if (c.placed) {
            ASSERT_EQ(code, 0) << output;
            EXPECT_LT(largestDistanceFromProj(dir / "out", c.srs, c.origins, scan), 0.01);
            continue;
        }
        // Refused before the import, or as the input is read: no tile set, no cache, not even the
        // output folder.
        EXPECT_EQ(code, 255) << output;
        EXPECT_FALSE(fs::exists(dir / "out")) << output;
        const std::string frame = c.index["srs"].get<std::string>() +
                                  (c.index.contains("srsorigin") ? ", srsorigin " + c.index["srsorigin"].get<std::string>()
                                                                 : std::string());
        EXPECT_NE(output.find("index frame " + frame + " would place the inputs up to "), std::string::npos) << output;
        std::smatch suggested;
        const std::regex frameThatPlaces(
            R"re(an east-north-up frame at the inputs' centre places them within [^:]+: "index": \{"srs": "(ENU:-?[0-9.]+,-?[0-9.]+)", "srsorigin": "0,0,0"\})re");
        ASSERT_TRUE(std::regex_search(output, suggested, frameThatPlaces)) << output;

        // The frame the line names places them.
        const json enu = {{"srs", suggested[1].str()}, {"srsorigin", "0,0,0"}};
        output.clear();
        ASSERT_EQ(convert(taskFor(c.file, c.srs, c.origins, c.raw, enu, c.level), dir.path(), output), 0) << output;
        EXPECT_LT(largestDistanceFromProj(dir / "out", c.srs, c.origins, scan), 0.01) << suggested[1];
    }
}

}  // namespace
}  // namespace vantrel_test
