/*
 * Exercises the low-level PLY reader. Each test writes a file with writePly into a temporary
 * directory and reads it back through readPlyVerticesAndFaces with the colour-and-value vertex
 * layout. It then checks the vertices, polygons, file type and header comments. Shared helpers
 * turn a read into a ReadResult and the flat polygon list into nested vectors, so reads of ASCII
 * and both binary byte orders can be compared record by record. Other tests cover header parsing,
 * byte-order marks, refusal of damaged files with exactly one logged error, and the scalar
 * conversions get_ascii_item and store_item.
 */
#include "input/PlyFile.h"

#include <gtest/gtest.h>

#include "support/LogCapture.h"
#include "PlyWriter.h"
#include "support/TestSupport.h"

using namespace PELK;
using namespace vantrel_test;

namespace {

using ColorVertex = PlyColorAndValueVertex<float>;

// Everything one read yields: ok holds the reader's return value, and fileType receives one of the
// PLY_* format constants through its out-pointer.
struct ReadResult {
    bool ok = false;
    std::vector<ColorVertex> vertices;
    PlyPolygonList polygons;
    int fileType = 0;
    std::vector<std::string> comments;
};

// Uses the colour-and-value property table and collects the file type and header comments through
// their out-pointers, so every test reads the same way.
ReadResult readColored(const std::string& path) {
    ReadResult r;
    r.ok = readPlyVerticesAndFaces(path, r.vertices, r.polygons, plyColorAndValueVertexProperties(), &r.fileType,
                                   &r.comments);
    return r;
}

// The list keeps all corners in one flat indices vector plus size()+1 offsets, and polygon i is
// indices[offsets[i]..offsets[i+1]). With offsets {0, 3, 7} this yields a triangle followed by a
// four-corner polygon.
std::vector<std::vector<int>> polygonsOf(const PlyPolygonList& list) {
    std::vector<std::vector<int>> out;
    for (size_t i = 0; i < list.size(); ++i)
        out.emplace_back(list.indices.begin() + list.offsets[i], list.indices.begin() + list.offsets[i + 1]);
    return out;
}

// Vertices with properties in an unusual order, types other than the table's, extra properties,
// an element nobody asks for between vertices and faces, and faces of 3, 4 and 0 corners.
std::vector<PlyTestElement> sampleElements() {
    // Each row holds one value vector per property, in header order; scalars have one value and
    // lists any number. The x, y, z columns are float, int and double and come after z, so
    // positions must be matched by name and converted.
    PlyTestElement vertex{"vertex",
                          {{"z", "double"}, {"nx", "float"}, {"x", "float"}, {"y", "int"},
                           {"red", "uchar"}, {"green", "uchar"}, {"blue", "uchar"}, {"extra", "ushort", true}},
                          {}};
    // Row 0 gives point (1.25, -3, 0.5) because z comes first, and row 3 has z = 1e3, which
    // expectSample checks as 1000. The extra list has zero, two and one entries, which varies the
    // row lengths in the binary form.
    vertex.rows = {
        {{0.5}, {0.1}, {1.25}, {-3}, {255}, {0}, {17}, {}},
        {{-2.0}, {0.2}, {2.5}, {4}, {1}, {2}, {3}, {7, 8}},
        {{3.0}, {0.3}, {-1.0}, {0}, {10}, {20}, {30}, {9}},
        {{1e3}, {0.4}, {0.0}, {7}, {0}, {128}, {255}, {}},
    };
    // The edge element sits between vertices and faces and has a list with an int count, so the
    // reader must skip it using its own header description rather than stop there.
    PlyTestElement edge{"edge", {{"vertex1", "int"}, {"vertex2", "int"}, {"tags", "double", true, "int"}}, {}};
    edge.rows = {{{0}, {1}, {1.5, 2.5}}, {{2}, {3}, {}}};
    PlyTestElement face{"face", {{"flags", "uchar"}, {"vertex_indices", "int", true}}, {}};
    // The flags scalar precedes the list, and the last face has no corners; it must still appear
    // as an empty polygon.
    face.rows = {{{1}, {0, 1, 2}}, {{2}, {0, 1, 2, 3}}, {{3}, {}}};
    return {vertex, edge, face};
}

// Asserts the values sampleElements encodes, whatever the format: positions picked by name,
// colours unchanged because they are uchar, and the one header comment writePly always emits.
void expectSample(const ReadResult& r) {
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.vertices.size(), 4u);
    const float xyz[4][3] = {{1.25f, -3, 0.5f}, {2.5f, 4, -2}, {-1, 0, 3}, {0, 7, 1000}};
    const unsigned char rgb[4][3] = {{255, 0, 17}, {1, 2, 3}, {10, 20, 30}, {0, 128, 255}};
    for (int i = 0; i < 4; ++i) {
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(r.vertices[i].point[k], xyz[i][k]) << i << "," << k;
            EXPECT_EQ(r.vertices[i].color[k], rgb[i][k]) << i << "," << k;
        }
        EXPECT_EQ(r.vertices[i].value, 0.0f);  // not in the file
    }
    // The last polygon is empty, which shows that a zero-corner face keeps its slot in the list.
    EXPECT_EQ(polygonsOf(r.polygons), (std::vector<std::vector<int>>{{0, 1, 2}, {0, 1, 2, 3}, {}}));
    ASSERT_EQ(r.comments.size(), 1u);
    EXPECT_EQ(r.comments[0], "written by the test");
}

// Compares whole vertex records byte for byte with memcmp, so two reads must agree exactly rather
// than within a tolerance. Polygons are then compared corner by corner.
bool sameRecords(const ReadResult& a, const ReadResult& b) {
    if (a.vertices.size() != b.vertices.size()) return false;
    for (size_t i = 0; i < a.vertices.size(); ++i)
        if (std::memcmp(&a.vertices[i], &b.vertices[i], sizeof(ColorVertex)) != 0) return false;
    return polygonsOf(a.polygons) == polygonsOf(b.polygons);
}

}  // namespace

// Every format and line-ending combination must give the same records as the first ASCII read and
// must report its own format constant. The CRLF cases check that header and ASCII lines may end in
// a carriage return plus newline.
TEST(PlyFile, AsciiAndBothBinaryByteOrdersGiveIdenticalRecords) {
    TempDir dir("ply");
    const struct {
        PlyTestFormat format;
        bool crlf;
        int fileType;
    } cases[] = {{PlyTestFormat::Ascii, false, PLY_ASCII},
                 {PlyTestFormat::Ascii, true, PLY_ASCII},
                 {PlyTestFormat::BinaryLittleEndian, false, PLY_BINARY_LE},
                 {PlyTestFormat::BinaryBigEndian, false, PLY_BINARY_BE},
                 {PlyTestFormat::BinaryBigEndian, true, PLY_BINARY_BE}};
    std::vector<ReadResult> results;
    int n = 0;
    for (const auto& c : cases) {
        const auto path = dir / ("sample" + std::to_string(n++) + ".ply");
        writeFile(path, writePly(sampleElements(), c.format, c.crlf));
        results.push_back(readColored(path.string()));
        SCOPED_TRACE(path.string());
        expectSample(results.back());
        EXPECT_EQ(results.back().fileType, c.fileType);
    }
    // Starts at 1 because results[0] is the reference.
    for (size_t i = 1; i < results.size(); ++i) EXPECT_TRUE(sameRecords(results[0], results[i])) << i;
}

// Each case is written in ASCII and in big-endian binary. A missing channel reads as 0, and the
// r/g/b and red/green/blue names may be mixed channel by channel.
TEST(PlyFile, ColourPropertiesAreFoundByEitherNameAndFloatColoursScale) {
    TempDir dir("ply");
    const struct {
        std::vector<PlyTestProperty> colour;
        std::vector<double> values;
        std::vector<int> expected;
    } cases[] = {
        {{{"r", "uchar"}, {"g", "uchar"}, {"b", "uchar"}}, {9, 99, 199}, {9, 99, 199}},
        {{{"red", "uchar"}, {"g", "uchar"}, {"blue", "uchar"}}, {1, 2, 3}, {1, 2, 3}},
        {{{"red", "uchar"}, {"green", "uchar"}}, {5, 6}, {5, 6, 0}},
        // Floating colours are 0..1 and become 0..255, clamped.
        {{{"red", "float"}, {"green", "float"}, {"blue", "double"}}, {0.5, 1.0, 0.0}, {128, 255, 0}},
        {{{"r", "float"}, {"g", "float"}, {"b", "float"}}, {2.0, -1.0, 0.25}, {255, 0, 64}},
        // Integer colours are fractions of their type's largest value.
        {{{"red", "int"}, {"green", "ushort"}, {"blue", "uchar"}}, {255, 256, 7}, {0, 1, 7}},
    };
    // Worked values: float 0.5 gives 0.5 × 255 = 127.5, rounded to 128, and 0.25 gives 63.75,
    // rounded to 64, while 2.0 and -1.0 clamp to 255 and 0. An int red of 255 is 255 / 2147483647
    // of full scale, so 0, and a ushort 256 is 256 / 65535 × 255 ≈ 0.996, so 1.
    int n = 0;
    for (const auto& c : cases) {
        for (auto format : {PlyTestFormat::Ascii, PlyTestFormat::BinaryBigEndian}) {
            // Positions come first, then the case's colour properties with one value each, giving
            // a single vertex row.
            PlyTestElement vertex{"vertex", {{"x", "float"}, {"y", "float"}, {"z", "float"}}, {}};
            std::vector<std::vector<double>> row = {{1}, {2}, {3}};
            for (size_t i = 0; i < c.colour.size(); ++i) {
                vertex.properties.push_back(c.colour[i]);
                row.push_back({c.values[i]});
            }
            vertex.rows = {row};
            const auto path = dir / ("c" + std::to_string(n++) + ".ply");
            writeFile(path, writePly({vertex}, format));
            ReadResult r = readColored(path.string());
            ASSERT_TRUE(r.ok) << path;
            ASSERT_EQ(r.vertices.size(), 1u);
            for (int k = 0; k < 3; ++k) EXPECT_EQ(r.vertices[0].color[k], c.expected[k]) << path << " channel " << k;
        }
    }
}

// 300 corners exceed what a uchar count can hold, so the count is written as int and the reader
// must keep every corner.
TEST(PlyFile, PolygonsKeepMoreThan255Corners) {
    TempDir dir("ply");
    std::vector<double> corners;
    // Corners cycle 0, 1, 2 over the three vertices, so every index is valid and corner 299 is 299
    // % 3 = 2.
    for (int i = 0; i < 300; ++i) corners.push_back(i % 3);
    PlyTestElement vertex{"vertex", {{"x", "float"}, {"y", "float"}, {"z", "float"}}, {{{0}, {0}, {0}}, {{1}, {0}, {0}}, {{0}, {1}, {0}}}};
    PlyTestElement face{"face", {{"vertex_indices", "uint", true, "int"}}, {{corners}}};
    for (auto format : {PlyTestFormat::Ascii, PlyTestFormat::BinaryLittleEndian}) {
        // The same path is rewritten for each format.
        const auto path = dir / "big.ply";
        writeFile(path, writePly({vertex, face}, format));
        ReadResult r = readColored(path.string());
        ASSERT_TRUE(r.ok);
        ASSERT_EQ(r.polygons.size(), 1u);
        // offsets[1] is the end of the only polygon, so it equals that polygon's corner count.
        EXPECT_EQ(r.polygons.offsets[1], 300u);
        EXPECT_EQ(r.polygons.indices[299], 2);
    }
}

// A name without an extension resolves to its .ply file, while a name already ending in .PLY opens
// as given and is recognised as binary little-endian.
TEST(PlyFile, OpeningAppendsPlyOnlyWhenTheExtensionIsMissing) {
    TempDir dir("ply");
    PlyTestElement vertex{"vertex", {{"x", "float"}, {"y", "float"}, {"z", "float"}}, {{{1}, {2}, {3}}}};
    writeFile(dir / "mesh.ply", writePly({vertex}, PlyTestFormat::Ascii));
    writeFile(dir / "UPPER.PLY", writePly({vertex}, PlyTestFormat::BinaryLittleEndian));
    EXPECT_TRUE(readColored((dir / "mesh").string()).ok);
    EXPECT_TRUE(readColored((dir / "mesh.ply").string()).ok);
    ReadResult upper = readColored((dir / "UPPER.PLY").string());
    EXPECT_TRUE(upper.ok);
    EXPECT_EQ(upper.fileType, PLY_BINARY_LE);
    EXPECT_FALSE(readColored((dir / "UPPER").string()).ok);  // UPPER.ply does not exist
}

// Faces must still be counted when no index list can be used: there is one empty polygon per face
// row and no indices at all, both for a scalar vertex_indices and for a list under an unrecognised
// name.
TEST(PlyFile, FacesWithoutAUsableIndexListGiveEmptyPolygons) {
    TempDir dir("ply");
    PlyTestElement vertex{"vertex", {{"x", "float"}, {"y", "float"}, {"z", "float"}}, {{{1}, {2}, {3}}}};
    // A scalar named like the list must not be taken for the list's pointer.
    PlyTestElement scalarFace{"face", {{"vertex_indices", "int"}}, {{{5}}, {{6}}}};
    PlyTestElement otherList{"face", {{"vertex_list", "int", true}}, {{{0, 0, 0}}}};
    int n = 0;
    for (const auto& face : {scalarFace, otherList}) {
        for (auto format : {PlyTestFormat::Ascii, PlyTestFormat::BinaryLittleEndian}) {
            const auto path = dir / ("f" + std::to_string(n++) + ".ply");
            writeFile(path, writePly({vertex, face}, format));
            ReadResult r = readColored(path.string());
            ASSERT_TRUE(r.ok) << path;
            EXPECT_EQ(r.polygons.size(), face.rows.size());
            EXPECT_TRUE(r.polygons.indices.empty());
        }
    }
}

// Common writers name the face list "vertex_index"; when a file has both names, "vertex_indices"
// is the list that is read.
TEST(PlyFile, VertexIndexIsTheFaceListToo) {
    TempDir dir("ply");
    PlyTestElement vertex{"vertex", {{"x", "float"}, {"y", "float"}, {"z", "float"}}, {{{1}, {2}, {3}}}};
    // Two polygons under vertex_index give the flat indices 0,1,2,2,1,0,3 with offsets 0, 3, 7.
    PlyTestElement common{"face", {{"vertex_index", "int", true}}, {{{0, 1, 2}}, {{2, 1, 0, 3}}}};
    // Both lists appear in one row, and the 7s under vertex_index must be ignored in favour of
    // vertex_indices.
    PlyTestElement both{"face", {{"vertex_index", "int", true}, {"vertex_indices", "int", true}}, {{{7, 7, 7}, {0, 1, 2}}}};
    int n = 0;
    for (auto format : {PlyTestFormat::Ascii, PlyTestFormat::BinaryLittleEndian, PlyTestFormat::BinaryBigEndian}) {
        SCOPED_TRACE(n);
        const auto path = dir / ("v" + std::to_string(n++) + ".ply");
        writeFile(path, writePly({vertex, common}, format));
        ReadResult r = readColored(path.string());
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.polygons.indices, (std::vector<int>{0, 1, 2, 2, 1, 0, 3}));
        EXPECT_EQ(r.polygons.offsets, (std::vector<uint64_t>{0, 3, 7}));

        // The same path is overwritten and read again.
        writeFile(path, writePly({vertex, both}, format));
        r = readColored(path.string());
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.polygons.indices, (std::vector<int>{0, 1, 2}));
    }
}

// The hand-written header has a double space and a tab inside obj_info, which come back joined by
// single spaces. It also has an unknown line among the vertex properties, which must be skipped
// without breaking that element's property list.
TEST(PlyFile, HeaderWithUnknownLinesAndObjInfoIsAccepted) {
    TempDir dir("ply");
    const std::string text =
        "ply\nformat ascii 1.0\nobj_info  made\tby hand\nelement vertex 1\nproperty float x\n"
        "somethingelse 1 2 3\nproperty float y\nproperty float z\nelement face 0\n"
        "property list uchar int vertex_indices\nend_header\n1 2 3\n";
    writeFile(dir / "h.ply", text);
    // Opens the header alone, exposing the parsed objInfo and elements; the face element counts
    // even though it has zero rows.
    auto file = ply_open_for_reading((dir / "h.ply").string());
    ASSERT_TRUE(file);
    ASSERT_EQ(file->objInfo.size(), 1u);
    EXPECT_EQ(file->objInfo[0], "made by hand");
    ASSERT_EQ(file->elements.size(), 2u);
    EXPECT_EQ(file->elements[0].properties.size(), 3u);
    ReadResult r = readColored((dir / "h.ply").string());
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.vertices[0].point[2], 3.0f);
}

// Some Windows tools start a text file with a UTF-8 byte-order mark: the header is read as if it
// were not there, in any format.
TEST(PlyFile, HeaderMayStartWithAByteOrderMark) {
    TempDir dir("ply");
    const PlyTestFormat formats[] = {PlyTestFormat::Ascii, PlyTestFormat::BinaryLittleEndian,
                                     PlyTestFormat::BinaryBigEndian};
    int n = 0;
    for (const PlyTestFormat format : formats) {
        SCOPED_TRACE(n);
        const auto plain = dir / ("plain" + std::to_string(n) + ".ply");
        const auto marked = dir / ("marked" + std::to_string(n++) + ".ply");
        const std::string bytes = writePly(sampleElements(), format);
        writeFile(plain, bytes);
        // Prefixes the mark to otherwise identical bytes, so the read must match the unmarked file
        // exactly.
        writeFile(marked, "\xEF\xBB\xBF" + bytes);
        const ReadResult r = readColored(marked.string());
        expectSample(r);
        EXPECT_TRUE(sameRecords(r, readColored(plain.string())));
    }
}

// Every damaged file is refused with one ERROR line naming it; nothing ends the process.
TEST(PlyFile, DamagedFilesAreRefusedWithAnErrorNamingTheFile) {
    TempDir dir("ply");
    const std::string vertexHeader = "element vertex 2\nproperty float x\nproperty float y\nproperty float z\n";
    const std::string faceHeader = "element face 1\nproperty list uchar int vertex_indices\n";
    const std::string le = "ply\nformat binary_little_endian 1.0\n";
    const std::string ascii = "ply\nformat ascii 1.0\n";
    // Both binary headers describe three float positions per vertex, so two vertices take 2 × 3 ×
    // 4 = 24 bytes, which this string supplies as zeros.
    std::string twoVertices(24, '\0');
    // The cases cover the magic line, the format line, element and property syntax, truncated
    // binary and ASCII bodies, list counts out of range, and row counts far larger than the data
    // that follows. For example, 17 bytes stop inside the second 12-byte vertex.
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"not_ply", "plyx\nformat ascii 1.0\nend_header\n"},
        {"bad_format", "ply\nformat binary_middle_endian 1.0\nend_header\n"},
        {"format_words", "ply\nformat ascii\nend_header\n"},
        {"no_format", "ply\nelement vertex 0\nend_header\n"},
        {"property_first", "ply\nformat ascii 1.0\nproperty float x\nend_header\n"},
        {"element_short", "ply\nformat ascii 1.0\nelement vertex\nend_header\n"},
        {"element_negative", "ply\nformat ascii 1.0\nelement vertex -3\nend_header\n"},
        {"element_text", "ply\nformat ascii 1.0\nelement vertex many\nend_header\n"},
        {"unknown_type", "ply\nformat ascii 1.0\nelement vertex 1\nproperty float128 x\nend_header\n1\n"},
        {"list_short", "ply\nformat ascii 1.0\nelement face 1\nproperty list uchar vertex_indices\nend_header\n0\n"},
        {"binary_cut_in_vertices", le + vertexHeader + "end_header\n" + twoVertices.substr(0, 17)},
        {"binary_vertex_count_huge", le + "element vertex 1000000000000\nproperty float x\nend_header\n" + twoVertices},
        {"binary_list_too_long", le + vertexHeader + faceHeader + "end_header\n" + twoVertices + "\xC8" + std::string(12, '\0')},
        {"binary_list_negative", le + vertexHeader +
             "element face 1\nproperty list int int vertex_indices\nend_header\n" + twoVertices + "\xFB\xFF\xFF\xFF"},
        {"binary_other_element_cut", le + "element edge 3\nproperty int a\nend_header\n" + std::string(10, '\0')},
        {"ascii_cut", ascii + vertexHeader + "end_header\n1 2 3\n"},
        {"ascii_blank_line", ascii + vertexHeader + "end_header\n1 2 3\n\n4 5 6\n"},
        {"ascii_too_few_words", ascii + vertexHeader + "end_header\n1 2 3\n4 5\n"},
        {"ascii_list_too_long", ascii + vertexHeader + faceHeader + "end_header\n0 0 0\n1 1 1\n4 0 1 2\n"},
        {"ascii_list_negative", ascii + vertexHeader + faceHeader + "end_header\n0 0 0\n1 1 1\n-1 0\n"},
        {"ascii_count_huge", ascii + "element vertex 99999999\nproperty float x\nend_header\n1\n2\n"},
    };
    // Each case gets its own LogCapture, so the single ERROR, which must contain the full path, is
    // counted per file.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = (dir / (std::string(c.name) + ".ply")).string();
        writeFile(path, c.bytes);
        LogCapture log;
        EXPECT_FALSE(readColored(path).ok);
        EXPECT_TRUE(log.hasAll(google::GLOG_ERROR, {path}));
        EXPECT_EQ(log.count(google::GLOG_ERROR), 1u);
    }
}

TEST(PlyFile, ValueConversionsAreDefinedForEveryInput) {
    // Truncation toward zero and narrowing of floating values out of range or not a number.
    PlyValue v;
    // NaN read as a float gives 0 in the integer field.
    ASSERT_TRUE(get_ascii_item("nan", PLY_FLOAT, &v));
    EXPECT_EQ(v.i, 0);
    // Storing 1e300 into a 32-bit int must report success; the stored value itself is not checked.
    ASSERT_TRUE(get_ascii_item("1e300", PLY_DOUBLE, &v));
    int32_t i32 = 0;
    EXPECT_TRUE(store_item(&i32, PLY_INT, v));
    ASSERT_TRUE(get_ascii_item("-2.75", PLY_FLOAT, &v));
    EXPECT_EQ(v.i, -2);
    // Integer text beyond the int range saturates at the largest int instead of wrapping.
    ASSERT_TRUE(get_ascii_item("99999999999999999999", PLY_INT, &v));
    EXPECT_EQ(v.i, 2147483647);
    // A uint above the int range must survive into uint32_t unchanged.
    ASSERT_TRUE(get_ascii_item("4000000000", PLY_UINT, &v));
    uint32_t u32 = 0;
    EXPECT_TRUE(store_item(&u32, PLY_UINT, v));
    EXPECT_EQ(u32, 4000000000u);
    // An invalid type fails reading, and an out-of-range type code fails storing.
    EXPECT_FALSE(get_ascii_item("1", PLY_INVALID, &v));
    EXPECT_FALSE(store_item(&u32, 99, v));
}
