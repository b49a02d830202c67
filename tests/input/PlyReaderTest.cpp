/*
 * Tests PLY loading through Model::load. Each test writes a file with writePly, loads it, and
 * inspects the single resulting Mesh for vertices, colours, fan-triangulated polygons and bounds.
 * The fixture calls installModelInputs once per suite and checks that every successful load
 * produces one mesh, held by a root node with no children. Tests cover format independence, colour
 * naming and scaling for every property type, and fans of long polygons. They also cover dropped
 * triangles for out-of-range corners and non-finite positions with their WARNING counts, and
 * failed loads with an ERROR naming the file.
 */
#include "input/ModelInputPly.h"

#include <gtest/gtest.h>

#include <limits>

#include "support/LogCapture.h"
#include "PlyWriter.h"
#include "core/Model.h"
#include "support/TestSupport.h"

using namespace PELK;
using namespace vantrel_test;

namespace {

class PlyReader : public ::testing::Test {
protected:
    // Runs once before the suite's first test rather than before each test.
    static void SetUpTestSuite() { installModelInputs(); }

    std::shared_ptr<Mesh> load(const std::string& name, const std::vector<PlyTestElement>& elements,
                               PlyTestFormat format = PlyTestFormat::Ascii) {
        return load(name, writePly(elements, format));
    }
    // Returns nullptr when the load fails, so tests can assert failure with EXPECT_FALSE. On
    // success the model must hold exactly one mesh, attached to a root node that has no children.
    std::shared_ptr<Mesh> load(const std::string& name, const std::string& bytes) {
        const auto path = dir / name;
        writeFile(path, bytes);
        Model model;
        if (!model.load(path.string())) return nullptr;
        EXPECT_EQ(model.meshes.size(), 1u);
        EXPECT_TRUE(model.root && model.root->meshes.size() == 1 && model.root->children.empty());
        return model.meshes.front();
    }

    // Each test gets its own temporary directory, created with the fixture.
    TempDir dir{"plyreader"};
};

// Five vertices: the unit square 0..3 at z = 0 and an apex 4 at (0.5, 2, 1), the only vertex with
// y = 2. Each extra property takes one vector from extraValues, holding its value for each of the
// five vertices in order.
PlyTestElement positions(std::vector<PlyTestProperty> extra = {}, std::vector<std::vector<double>> extraValues = {}) {
    PlyTestElement vertex{"vertex", {{"x", "float"}, {"y", "float"}, {"z", "float"}}, {}};
    for (auto& p : extra) vertex.properties.push_back(p);
    const double xyz[5][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5, 2, 1}};
    for (int i = 0; i < 5; ++i) {
        std::vector<std::vector<double>> row = {{xyz[i][0]}, {xyz[i][1]}, {xyz[i][2]}};
        for (auto& values : extraValues) row.push_back({values[i]});
        vertex.rows.push_back(row);
    }
    return vertex;
}

// Each polygon becomes one face row with a single list value; countType lets tests write counts
// wider than a uchar.
PlyTestElement faces(std::vector<std::vector<double>> polygons, const std::string& countType = "uchar") {
    PlyTestElement face{"face", {{"vertex_indices", "int", true, countType}}, {}};
    for (auto& p : polygons) face.rows.push_back({p});
    return face;
}

}  // namespace

// nx alone must not yield normals, and the edge element between vertices and faces is skipped in
// every format.
TEST_F(PlyReader, SameDataInEveryFormatGivesIdenticalMeshes) {
    PlyTestElement vertex = positions({{"nx", "double"}, {"red", "uchar"}, {"green", "uchar"}, {"blue", "uchar"}},
                                      {{1, 1, 1, 1, 1}, {255, 0, 10, 20, 30}, {0, 255, 11, 21, 31}, {0, 0, 12, 22, 32}});
    PlyTestElement edge{"edge", {{"a", "int"}, {"b", "int"}}, {{{0}, {1}}, {{1}, {2}}}};
    const auto elements = std::vector<PlyTestElement>{vertex, edge, faces({{0, 1, 2, 3}, {1, 2, 4}})};
    std::vector<std::shared_ptr<Mesh>> meshes;
    int n = 0;
    for (auto format : {PlyTestFormat::Ascii, PlyTestFormat::BinaryLittleEndian, PlyTestFormat::BinaryBigEndian})
        meshes.push_back(load("same" + std::to_string(n++) + ".ply", elements, format));
    for (const auto& mesh : meshes) {
        ASSERT_TRUE(mesh);
        EXPECT_EQ(mesh->vertices, meshes[0]->vertices);
        EXPECT_EQ(mesh->colors, meshes[0]->colors);
        EXPECT_EQ(mesh->triangles, meshes[0]->triangles);
        EXPECT_TRUE(mesh->normals.empty() && mesh->uvs.empty() && !mesh->material);
    }
    const Mesh& m = *meshes[0];
    ASSERT_EQ(m.vertices.size(), 5u);
    EXPECT_EQ(m.vertices[4], osg::Vec3f(0.5f, 2, 1));
    ASSERT_EQ(m.colors.size(), 5u);
    // Vertex 0 has red 255, green 0 and blue 0, so (1, 0, 0), and vertex 2 keeps 10, 11, 12, each
    // divided by 255.
    EXPECT_EQ(m.colors[0], osg::Vec3f(1, 0, 0));
    EXPECT_EQ(m.colors[1], osg::Vec3f(0, 1, 0));
    EXPECT_EQ(m.colors[2], osg::Vec3f(10 / 255.0f, 11 / 255.0f, 12 / 255.0f));
    // The quad 0,1,2,3 fans from its first corner into (0,1,2) and (0,2,3), and the triangle
    // follows unchanged.
    EXPECT_EQ(m.triangles, (std::vector<osg::Vec3ui>{{0, 1, 2}, {0, 2, 3}, {1, 2, 4}}));
    // yMax comes from the apex, vertex 4.
    EXPECT_EQ(m.bound.yMax(), 2.0);
}

TEST_F(PlyReader, ColoursNeedAllThreeChannelsUnderEitherName) {
    const struct {
        std::vector<PlyTestProperty> properties;
        bool colored;
        osg::Vec3f first;
    } cases[] = {
        {{{"red", "uchar"}, {"green", "uchar"}, {"blue", "uchar"}}, true, {1, 0, 0}},
        {{{"r", "uchar"}, {"g", "uchar"}, {"b", "uchar"}}, true, {1, 0, 0}},
        {{{"red", "uchar"}, {"g", "uchar"}, {"blue", "uchar"}}, true, {1, 0, 0}},
        {{{"red", "uchar"}, {"green", "uchar"}}, false, {}},
        // Floating colours are 0..1 already.
        {{{"red", "float"}, {"green", "float"}, {"blue", "float"}}, true, {1, 0, 0}},
    };
    // One row of five vertex values per channel; only vertex 0 has a non-zero red.
    const std::vector<std::vector<double>> values = {{1, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}};
    int n = 0;
    for (const auto& c : cases) {
        // Takes one value vector per colour property, so the two-channel case gets two.
        std::vector<std::vector<double>> v(values.begin(), values.begin() + c.properties.size());
        // An integer red is raised to 255 so that vertex 0 is full red for uchar, just as float
        // 1.0 is.
        if (c.properties[0].type == "uchar") v[0][0] = 255;
        const auto mesh = load("colour" + std::to_string(n++) + ".ply", {positions(c.properties, v), faces({{0, 1, 2}})});
        ASSERT_TRUE(mesh);
        EXPECT_EQ(!mesh->colors.empty(), c.colored) << n;
        if (c.colored) {
            EXPECT_EQ(mesh->colors[0], c.first) << n;
        }
    }
}

// Every colour type gives 0..1: unsigned integers as fractions of their type's largest value,
// signed ones of their positive largest value (negative is 0), floating values as they are,
// clamped.
TEST_F(PlyReader, ColoursOfEveryTypeAreFractionsOfFullIntensity) {
    const struct {
        std::vector<const char*> types;  // spellings of one type
        double values[3];
        int expected[3];  // 0..255
    } cases[] = {
        {{"uchar", "uint8"}, {255, 128, 0}, {255, 128, 0}},
        {{"char", "int8"}, {127, 64, -5}, {255, 129, 0}},
        {{"ushort", "uint16"}, {32768, 16384, 49151}, {128, 64, 191}},
        {{"short", "int16"}, {32767, 16384, -32768}, {255, 128, 0}},
        {{"uint", "uint32"}, {4294967295.0, 2147483648.0, 0}, {255, 128, 0}},
        {{"int", "int32"}, {2147483647, 1073741824, -1}, {255, 128, 0}},
        {{"float", "float32"}, {1.0, 0.5, -0.5}, {255, 128, 0}},
        {{"double", "float64"}, {0.25, 1.5, 0.0}, {64, 255, 0}},
    };
    const PlyTestFormat formats[] = {PlyTestFormat::Ascii, PlyTestFormat::BinaryLittleEndian,
                                     PlyTestFormat::BinaryBigEndian};
    // Worked values: ushort 32768 / 65535 × 255 ≈ 127.5 rounds to 128, and 49151 gives 191.25, so
    // 191. A char 64 / 127 × 255 ≈ 128.5 gives 129 and -5 gives 0, while double 1.5 clamps to 255.
    int n = 0;
    for (const auto& c : cases)
        for (const char* type : c.types)
            for (auto format : formats) {
                SCOPED_TRACE(std::string(type) + " format " + std::to_string(int(format)));
                // All five vertices share each channel's value, so any vertex could be checked;
                // the test checks the last one.
                const std::vector<std::vector<double>> channels = {
                    std::vector<double>(5, c.values[0]), std::vector<double>(5, c.values[1]),
                    std::vector<double>(5, c.values[2])};
                const auto mesh = load("type" + std::to_string(n++) + ".ply",
                                       {positions({{"red", type}, {"green", type}, {"blue", type}}, channels),
                                        faces({{0, 1, 2}})},
                                       format);
                ASSERT_TRUE(mesh);
                ASSERT_EQ(mesh->colors.size(), 5u);
                for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(mesh->colors[4][k], c.expected[k] / 255.0f) << k;
            }
}

// The five-corner polygon gives 3 triangles, the two-corner and empty ones give none, and the
// 300-corner one gives 298, so 301 in all. Every fan pivots on its polygon's first corner.
TEST_F(PlyReader, PolygonsAreFannedWhole) {
    std::vector<double> many;
    // Corners cycle through the five vertices and many[0] is 0, so the last triangle is (0,
    // many[298], many[299]).
    for (int i = 0; i < 300; ++i) many.push_back(i % 5);
    const auto mesh = load("fan.ply", {positions(), faces({{0, 1, 2, 3, 4}, {3, 4}, {}, many}, "int")},
                           PlyTestFormat::BinaryLittleEndian);
    ASSERT_TRUE(mesh);
    ASSERT_EQ(mesh->triangles.size(), 3u + 298u);
    EXPECT_EQ(mesh->triangles[0], osg::Vec3ui(0, 1, 2));
    EXPECT_EQ(mesh->triangles[1], osg::Vec3ui(0, 2, 3));
    EXPECT_EQ(mesh->triangles[2], osg::Vec3ui(0, 3, 4));
    EXPECT_EQ(mesh->triangles.back(), osg::Vec3ui(0, 298 % 5, 299 % 5));
}

TEST_F(PlyReader, DamagedFilesFailTheLoadWithAnErrorNamingTheFile) {
    // One capture spans every load here, so each check looks for the newest path rather than
    // counting errors.
    LogCapture log;
    // Only corners beyond the vertices: no triangle is left.
    EXPECT_FALSE(load("index.ply", {positions(), faces({{0, 1, 5}})}));
    EXPECT_TRUE(log.hasAll(google::GLOG_ERROR, {(dir / "index.ply").string()}));
    // The only polygon has a negative corner, so again no triangle is left.
    EXPECT_FALSE(load("negative.ply", {positions(), faces({{0, -1, 2}})}, PlyTestFormat::BinaryBigEndian));
    EXPECT_TRUE(log.hasAll(google::GLOG_ERROR, {(dir / "negative.ply").string()}));
    // Cut in the middle of the faces.
    std::string bytes = writePly({positions(), faces({{0, 1, 2}, {0, 2, 3}})}, PlyTestFormat::BinaryLittleEndian);
    writeFile(dir / "cut.ply", bytes.substr(0, bytes.size() - 6));
    Model model;
    EXPECT_FALSE(model.load((dir / "cut.ply").string()));
    EXPECT_TRUE(log.hasAll(google::GLOG_ERROR, {(dir / "cut.ply").string()}));
    // Removing both faces' 26 bytes and 7 more cuts inside the last 12-byte vertex.
    writeFile(dir / "cutvertices.ply", bytes.substr(0, bytes.size() - 2 * 13 - 7));
    EXPECT_FALSE(model.load((dir / "cutvertices.ply").string()));
    EXPECT_TRUE(log.hasAll(google::GLOG_ERROR, {(dir / "cutvertices.ply").string()}));
}

// A polygon with a corner outside the vertices makes no triangle, the others stay, and one
// WARNING counts the triangles of its fan; an index past the int range is outside like any other
// and does not wrap onto vertex 1.
TEST_F(PlyReader, PolygonsWithACornerOutsideTheVerticesAreDroppedAndCounted) {
    // The index type varies, uint in ASCII and double in ASCII and binary, so that 4294967297 can
    // be written into the file.
    const struct {
        const char* name;
        const char* itemType;
        PlyTestFormat format;
    } cases[] = {
        {"ascii uint", "uint", PlyTestFormat::Ascii},
        {"ascii double", "double", PlyTestFormat::Ascii},
        {"binary double", "double", PlyTestFormat::BinaryLittleEndian},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The second polygon has a corner beyond the int range, and the third has corner 7, past
        // the five vertices. That fan, (1,2,3) and (1,3,7), is dropped whole, valid first triangle
        // included, so 1 + 2 = 3 triangles are counted and (0,1,2) and (0,2,3) remain.
        PlyTestElement face{"face",
                            {{"vertex_indices", c.itemType, true}},
                            {{{0, 1, 2}}, {{0, 1, 4294967297.0}}, {{1, 2, 3, 7}}, {{0, 2, 3}}}};
        LogCapture log;
        const std::string name = "wrap" + std::to_string(n++) + ".ply";
        const auto mesh = load(name, {positions(), face}, c.format);
        ASSERT_TRUE(mesh);
        EXPECT_EQ(mesh->triangles, (std::vector<osg::Vec3ui>{{0, 1, 2}, {0, 2, 3}}));
        EXPECT_EQ(log.count(google::GLOG_WARNING, "dropped:3 file:" + (dir / name).string()), 1u);
    }
}

// A vertex whose position is not finite makes no triangle and leaves the mesh with its colour;
// the other vertices keep their order and colours, and one WARNING counts the triangles.
TEST_F(PlyReader, NonFiniteVerticesMakeNoTriangle) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double written = 7.25;  // stands for the text of an ASCII case
    const struct {
        const char* name;
        double x;  // of vertex 1
        PlyTestFormat format;
        const char* text = nullptr;  // x as written in an ASCII file, for `written`
    } cases[] = {
        {"ascii nan", nan, PlyTestFormat::Ascii},
        {"ascii -inf", -inf, PlyTestFormat::Ascii},
        {"binary inf", inf, PlyTestFormat::BinaryBigEndian},
        {"binary beyond the float range", 1e300, PlyTestFormat::BinaryLittleEndian},
        // Old Microsoft C libraries' spellings, which C reads as 1 or -1.
        {"ascii 1.#QNAN0", written, PlyTestFormat::Ascii, "1.#QNAN0"},
        {"ascii -1.#IND00", written, PlyTestFormat::Ascii, "-1.#IND00"},
        {"ascii 1.#INF00", written, PlyTestFormat::Ascii, "1.#INF00"},
        {"ascii -1.#INF00", written, PlyTestFormat::Ascii, "-1.#INF00"},
        {"ascii 1.#SNAN", written, PlyTestFormat::Ascii, "1.#SNAN"},
        // The same with an exponent, and rounded to fewer decimals like digits.
        {"ascii 1.#QNAN0e+000", written, PlyTestFormat::Ascii, "1.#QNAN0e+000"},
        {"ascii -1.#IND00e+000", written, PlyTestFormat::Ascii, "-1.#IND00e+000"},
        {"ascii 1.#INF00e+000", written, PlyTestFormat::Ascii, "1.#INF00e+000"},
        {"ascii 1.#SNAN0E+000", written, PlyTestFormat::Ascii, "1.#SNAN0E+000"},
        {"ascii 1.#J", written, PlyTestFormat::Ascii, "1.#J"},
        {"ascii -1.#J", written, PlyTestFormat::Ascii, "-1.#J"},
        {"ascii -1.#IO", written, PlyTestFormat::Ascii, "-1.#IO"},
        {"ascii 1.#R", written, PlyTestFormat::Ascii, "1.#R"},
        {"ascii 1.#QO", written, PlyTestFormat::Ascii, "1.#QO"},
        {"ascii 1.#QNB", written, PlyTestFormat::Ascii, "1.#QNB"},
        {"ascii 1.#T", written, PlyTestFormat::Ascii, "1.#T"},
        {"ascii 1.$", written, PlyTestFormat::Ascii, "1.$"},
        {"ascii -1.#Je+000", written, PlyTestFormat::Ascii, "-1.#Je+000"},
        {"ascii exponent past the double range", written, PlyTestFormat::Ascii, "1e99999999999"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Red values 0, 51, 102, 153 and 204 tag the vertices, showing which colour follows which
        // vertex once vertex 1 is removed.
        PlyTestElement vertex = positions({{"red", "uchar"}, {"green", "uchar"}, {"blue", "uchar"}},
                                          {{0, 51, 102, 153, 204}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}});
        // x becomes double so every case can be written as given; 1e300 is finite as a double but
        // lies beyond the float range.
        vertex.properties[0].type = "double";
        vertex.rows[1][0] = {c.x};
        LogCapture log;
        const std::string name = "nonfinite" + std::to_string(n++) + ".ply";
        // Triangles (0,1,2) and (1,2,4) use vertex 1 and are dropped, 2 in all. (0,2,3) and
        // (3,2,4) survive, and once the indices above 1 shift down by one they become (0,1,2) and
        // (2,1,3).
        std::string bytes = writePly({vertex, faces({{0, 1, 2, 3}, {1, 2, 4}, {3, 2, 4}})}, c.format);
        if (c.text) {
            // Vertex 1's ASCII line starts with x, written as 7.25; the four characters after the
            // newline are swapped for the case's text.
            const size_t at = bytes.find("\n7.25 ");
            ASSERT_NE(at, std::string::npos);
            bytes.replace(at + 1, 4, c.text);
        }
        const auto mesh = load(name, bytes);
        ASSERT_TRUE(mesh);
        EXPECT_EQ(mesh->vertices, (std::vector<osg::Vec3f>{{0, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5f, 2, 1}}));
        ASSERT_EQ(mesh->colors.size(), 4u);
        EXPECT_EQ(mesh->colors[1], osg::Vec3f(102 / 255.0f, 0, 0));
        EXPECT_EQ(mesh->triangles, (std::vector<osg::Vec3ui>{{0, 1, 2}, {2, 1, 3}}));
        // xMax is 1 because the removed vertex no longer contributes to the bound.
        EXPECT_EQ(mesh->bound.xMax(), 1.0);
        EXPECT_EQ(log.count(google::GLOG_WARNING, "dropped:2 file:" + (dir / name).string()), 1u);
    }
    // Nothing left to draw fails the load.
    PlyTestElement vertex = positions();
    // Vertex 0 is used by the only triangle, so nothing remains to draw.
    vertex.rows[0][0] = {nan};
    LogCapture log;
    EXPECT_FALSE(load("nothing.ply", {vertex, faces({{0, 1, 2}})}));
    EXPECT_TRUE(log.hasAll(google::GLOG_ERROR, {(dir / "nothing.ply").string()}));
}

// model.path records the name exactly as given, upper-case extension included.
TEST_F(PlyReader, UpperCaseExtensionOpensAsItIs) {
    writeFile(dir / "MESH.PLY", writePly({positions(), faces({{0, 1, 2}})}, PlyTestFormat::Ascii));
    Model model;
    ASSERT_TRUE(model.load((dir / "MESH.PLY").string()));
    EXPECT_EQ(model.meshes.front()->triangles.size(), 1u);
    EXPECT_EQ(model.path, (dir / "MESH.PLY").string());
}
