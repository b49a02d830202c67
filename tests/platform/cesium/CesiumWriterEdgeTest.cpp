// Failure handling and edge cases of the tile writer.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "platform/cesium/CesiumFixtures.h"
#include "platform/cesium/TileFiles.h"
#include "platform/tiles/cesium/AtomicFile.h"
#include "platform/tiles/cesium/CesiumTile.h"
#include "platform/tiles/cesium/GltfConstants.h"
#include "platform/tiles/cesium/TextureEncoder.h"
#include "support/TestSupport.h"
#include "support/ViewerColour.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using PELK::Matrixd;
using namespace PELK::Cesium;
using namespace vantrel_test;

// gridMesh gives each mesh this same frame as its matrix, and tileWith gives each tile this frame
// as its transform, so mesh coordinates are already tile coordinates.
const Matrixd kFrame = enuFrame(-73.98, 40.75, 10.0);

// An empty mesh list leaves the tile without content, which is how the roots here are made. The
// inverse is stored beside the transform.
std::shared_ptr<CesiumTile> tileWith(const std::string& name, float error, std::vector<std::shared_ptr<Mesh>> meshes) {
    auto tile = std::make_shared<CesiumTile>();
    tile->name = name;
    tile->geometricError = error;
    tile->transform = kFrame;
    tile->inverse = Matrixd::inverse(kFrame);
    if (!meshes.empty()) {
        tile->content = std::make_shared<CesiumB3dm>();
        tile->content->meshes = std::move(meshes);
    }
    return tile;
}

// Two cells give 3 x 3 = 9 vertices and 8 triangles (24 indices), with normals but no texture
// coordinates or texture; gridMesh still attaches a material.
std::shared_ptr<Mesh> smallMesh() { return gridMesh({0, 0, 0}, 10, 2, true, false, nullptr, kFrame); }

// Encodes the meshes as one content in kFrame (`box` grows by it) and parses its glb.
testing::AssertionResult encodeGlb(const std::vector<std::shared_ptr<Mesh>>& meshes, osg::BoundingBoxd& box,
                                   std::string& bytes, GlbFile& glb) {
    // The box is passed through, so callers can check that encoding grew it.
    CesiumB3dm content;
    content.meshes = meshes;
    if (!content.toBytes(kFrame, box, 90, bytes)) return testing::AssertionFailure() << "content not encoded";
    B3dmFile b3dm;
    std::string why;
    // The b3dm wrapper is parsed first and its embedded glb second. Either failure returns the
    // parser's reason in the assertion message.
    if (!parseB3dm(bytes, b3dm, why) || !parseGlb(b3dm.glb, glb, why)) return testing::AssertionFailure() << why;
    return testing::AssertionSuccess();
}

bool configure(CesiumOutput& output, const fs::path& folder) {
    // The folder goes under "output"."path" in the task JSON, the shape loadConfig reads.
    json task = {{"output", {{"path", folder.string()}}}};
    return output.loadConfig(task);
}

// Walks the folder recursively and returns every file whose name contains ".tmp" anywhere. Tests
// expect this to be empty after failed and replaced writes.
std::vector<fs::path> leftovers(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.path().filename().string().find(".tmp") != std::string::npos) found.push_back(e.path());
    return found;
}

// Per the table, only relative names with no empty, "." or ".." segments get "<name>.b3dm". A
// backslash, space, "?", "#" or drive-like "C:" yields an empty path. "root" and "" also yield an
// empty path.
TEST(CesiumTileNames, OnlySafeRelativeNamesGetContent) {
    const struct {
        const char* name;
        const char* path;
    } cases[] = {
        {"o/16/1/2/3", "o/16/1/2/3.b3dm"}, {"o/16/1/2/3_2x", "o/16/1/2/3_2x.b3dm"}, {"a/1/0/0/0_src", "a/1/0/0/0_src.b3dm"},
        {"tile-1.v2~x", "tile-1.v2~x.b3dm"}, {"root", ""}, {"", ""}, {"../escape", ""}, {"a/../../b", ""},
        {"/absolute", ""}, {"a//b", ""}, {"a/./b", ""}, {"a/", ""}, {"a\\b", ""}, {"a b", ""}, {"a?b#c", ""},
        {"C:/x", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(CesiumTile::contentPath(c.name), c.path) << c.name;
}

TEST(CesiumTileSave, UnusableNameWithContentFailsAndWritesNothing) {
    TempDir dir("cesium-name");
    CesiumOutput output;
    ASSERT_TRUE(configure(output, dir.path()));
    auto root = tileWith("root", 10, {});
    root->children = {tileWith("../outside", 1, {smallMesh()}), tileWith("ok/1", 1, {smallMesh()})};
    // One bad child makes the whole save report failure, yet the loop still writes the sibling, as
    // the next check shows.
    EXPECT_FALSE(CesiumTile::saveContent(root, &output));
    EXPECT_TRUE(fs::exists(dir / "ok/1.b3dm"));  // the other tiles are still written
    // "../outside" would resolve one level above the temporary folder, so that is where a stray
    // file would appear.
    EXPECT_FALSE(fs::exists(dir.path().parent_path() / "outside.b3dm"));
    // The refused tile is marked as having no content, which is what the index later uses to leave
    // it out.
    EXPECT_EQ(root->children[0]->contentState(), CesiumTile::ContentState::None);
}

TEST(CesiumTileSave, FailedWritesAreReportedAndLeaveNoPartialFiles) {
    TempDir dir("cesium-fail");
    CesiumOutput output;
    ASSERT_TRUE(configure(output, dir.path()));
    // A plain file named "blocked" makes it impossible to create the folder that "blocked/1.b3dm"
    // needs.
    writeFile(dir / "blocked", "a file where a folder is needed");
    auto root = tileWith("root", 10, {});
    root->children = {tileWith("blocked/1", 1, {smallMesh()}), tileWith("free/1", 1, {smallMesh()})};
    EXPECT_FALSE(CesiumTile::saveContent(root, &output));
    EXPECT_EQ(root->children[0]->contentState(), CesiumTile::ContentState::None);
    EXPECT_EQ(root->children[1]->contentState(), CesiumTile::ContentState::Written);
    // The failed write must not leave any ".tmp" file behind.
    EXPECT_TRUE(leftovers(dir.path()).empty());

    // The index leaves the unwritten tile out; a blocked index file fails the save.
    ASSERT_TRUE(CesiumTile::saveIndex(root, &output));
    // A child of the root that has content is referenced through its own tile-set file,
    // "free/1.json". The unwritten "blocked/1" has no entry at all.
    const json doc = json::parse(readFile(dir / "tileset.json"));
    ASSERT_EQ(doc["root"]["children"].size(), 1u);
    EXPECT_EQ(doc["root"]["children"][0]["content"]["uri"], "free/1.json");

    fs::remove(dir / "tileset.json");
    // A directory at the index's path makes the file write fail. The same is then done to the
    // child's tile-set file, which must also fail saveIndex.
    fs::create_directories(dir / "tileset.json" / "x");  // a folder in the way of the file
    EXPECT_FALSE(CesiumTile::saveIndex(root, &output));
    fs::remove(dir / "free/1.json");
    fs::create_directories(dir / "free/1.json/x");
    EXPECT_FALSE(CesiumTile::saveIndex(root, &output));
    // Neither failed index write leaves a ".tmp" file.
    EXPECT_TRUE(leftovers(dir.path()).empty());
}

// The second, shorter write must replace the 100,000-byte file entirely, leaving no trailing
// bytes. Missing parent folders "a/b" are created.
TEST(AtomicFile, ReplacesWholeFilesAndCreatesFolders) {
    TempDir dir("cesium-atomic");
    const fs::path file = dir / "a/b/c.bin";
    ASSERT_TRUE(writeFileAtomic(file, std::string(100000, 'x')));
    ASSERT_TRUE(writeFileAtomic(file, "short"));
    EXPECT_EQ(readFile(file), "short");
    EXPECT_TRUE(leftovers(dir.path()).empty());
    // Writing under a path that is a regular file fails and leaves that file as it was.
    EXPECT_FALSE(writeFileAtomic(dir / "a/b/c.bin/d", "under a file"));
    EXPECT_EQ(readFile(file), "short");
}

// Per the cases, a string path is taken and created. A sqlite path wins over "path", and its
// file's parent folder is used. A non-string path, a missing path, an output that is not an
// object, or a path naming an existing file all fail.
TEST(CesiumOutputConfig, FolderComesFromPathOrBesideTheSqliteFile) {
    TempDir dir("cesium-config");
    writeFile(dir / "plainfile", "x");
    const struct {
        json output;
        bool ok;
        fs::path folder;
    } cases[] = {
        {json::object({{"path", (dir / "tiles").string()}}), true, dir / "tiles"},
        {json::object({{"sqlite", {{"path", (dir / "db/set.db").string()}}}, {"path", (dir / "x").string()}}), true,
         dir / "db"},
        {json::object({{"path", 42}}), false, {}},
        {json::object(), false, {}},
        {json("out"), false, {}},
        {json::object({{"path", (dir / "plainfile").string()}}), false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output.dump());
        json task = {{"output", c.output}};
        CesiumOutput output;
        EXPECT_EQ(output.loadConfig(task), c.ok);
        if (c.ok) {
            EXPECT_EQ(output.outputPath(), c.folder);
            // A successful load must have created the folder.
            EXPECT_TRUE(fs::is_directory(c.folder));
        }
    }
    // A task with no "output" key fails. An output left unconfigured refuses every write instead
    // of guessing a folder.
    json noOutput = {{"inputs", json::array()}};
    CesiumOutput output;
    EXPECT_FALSE(output.loadConfig(noOutput));
    EXPECT_FALSE(output.writeFile("x.b3dm", "bytes"));  // unconfigured outputs write nothing
}

// Only a whole number in range is taken. 0, 101, -5, the string "80", 80.5 and a non-object config
// all fall back to 90.
TEST(CesiumTileConfig, JpegQualityIsTakenOnlyWhenValid) {
    const struct {
        json value;
        int quality;
    } cases[] = {{nullptr, 90}, {{{"jpegQuality", 75}}, 75}, {{{"jpegQuality", 0}}, 90}, {{{"jpegQuality", 101}}, 90},
                 {{{"jpegQuality", -5}}, 90}, {{{"jpegQuality", "80"}}, 90}, {{{"jpegQuality", 80.5}}, 90}, {json(3), 90}};
    for (const auto& c : cases) {
        // _Config sets state shared by every CesiumTile, which config() then reports.
        CesiumTile::_Config(c.value);
        EXPECT_EQ(CesiumTile::config().jpegQuality, c.quality) << c.value.dump();
    }
    // Resets the shared config to its defaults so later tests see quality 90.
    CesiumTile::_Config(nullptr);
}

TEST(CesiumTileSave, SkippedTilesAreIndexedWhenTheirFileExists) {
    // A subclass that leaves the write out for some tiles, as a resumed run does.
    struct SkippingTile : CesiumTile {
        bool skip = false;
        // A skipped tile reports success without writing anything.
        bool saveThis(CesiumOutput* output) override { return skip || CesiumTile::saveThis(output); }
    };
    TempDir dir("cesium-skip");
    CesiumOutput output;
    ASSERT_TRUE(configure(output, dir.path()));
    auto make = [](const std::string& name, bool skip) {
        auto t = std::make_shared<SkippingTile>();
        t->name = name;
        t->geometricError = 1;
        t->transform = kFrame;
        // Each tile gets a fixed 10 m box, the same for the written and the skipped ones.
        t->box = osg::BoundingBoxd(0, 0, 0, 10, 10, 10);
        t->content = std::make_shared<CesiumB3dm>();
        t->content->meshes = {smallMesh()};
        t->skip = skip;
        return t;
    };
    // Only "s/earlier" has a file on disk, so of the two skipped children only it can be indexed.
    // "s/never" has none and must be left out.
    writeFile(dir / "s/earlier.b3dm", "written by an earlier run");
    auto root = tileWith("root", 10, {});
    auto top = make("s/top", false);
    // "s/top" is written and becomes the tile-set file "s/top.json" that holds its two children.
    top->children = {make("s/earlier", true), make("s/never", true)};
    root->children = {top};
    ASSERT_TRUE(CesiumTile::saveContent(root, &output));
    ASSERT_TRUE(CesiumTile::saveIndex(root, &output));
    const json sub = json::parse(readFile(dir / "s/top.json"));
    ASSERT_EQ(sub["root"]["children"].size(), 1u);
    // The child's URI is relative to "s/top.json", so "s/earlier.b3dm" becomes "earlier.b3dm".
    EXPECT_EQ(sub["root"]["children"][0]["content"]["uri"], "earlier.b3dm");
}

// Each mesh is dropped for a different reason: a NaN position, a null pointer, its only triangle
// pointing at vertex 99 of 9, or no data. Only "mended" reaches the glb, after repairs.
TEST(CesiumB3dmEncode, UnusableMeshesAreLeftOutAndBrokenDataMended) {
    auto nanMesh = smallMesh();
    nanMesh->positions[4] = std::nanf("");
    auto noTriangles = smallMesh();
    noTriangles->indices = {0, 1, 99};  // out of range
    auto empty = std::make_shared<Mesh>();
    auto mended = smallMesh();  // 9 vertices
    // This gives 28 indices: the 24 good ones, a triangle {0, 1, 50} reaching past the 9 vertices,
    // and a lone trailing 2.
    mended->indices.insert(mended->indices.end(), {0, 1, 50, 2});  // a bad triangle and a stray index
    mended->normals[0] = std::nanf("");
    mended->texcoords = {0.5f};  // count mismatch: ignored
    mended->material->texture = splitTexture(4, 4, 3, 255);  // no texture coordinates: left out

    osg::BoundingBoxd box;
    std::string bytes;
    GlbFile glb;
    ASSERT_TRUE(encodeGlb({nanMesh, nullptr, noTriangles, empty, mended}, box, bytes, glb));
    ASSERT_EQ(glb.doc["meshes"].size(), 1u);
    const auto& primitive = glb.doc["meshes"][0]["primitives"][0];
    // The 24 indices are the grid's 8 good triangles; the bad triangle and the stray index are
    // gone.
    EXPECT_EQ(readIndices(glb, primitive["indices"].get<int>()).size(), 24u);
    EXPECT_FALSE(primitive["attributes"].contains("TEXCOORD_0"));
    // Dropping the texture coordinates also drops the texture, so no image is embedded.
    EXPECT_FALSE(glb.doc.contains("images"));
    const auto n = readFloats(glb, primitive["attributes"]["NORMAL"].get<int>());
    // The NaN normal is replaced by a unit-length vector, not copied through.
    EXPECT_NEAR(n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 1.0, 1e-6);
    EXPECT_TRUE(box.valid());  // grew by the content

    // Nothing usable: no bytes, no failure; a tile like that gets no file and no index entry.
    CesiumB3dm nothing;
    nothing.meshes = {nanMesh, empty};
    // When every mesh is dropped, encoding succeeds with empty bytes. That is the signal to write
    // no file.
    ASSERT_TRUE(nothing.toBytes(kFrame, box, 90, bytes));
    EXPECT_TRUE(bytes.empty());
    // A frame scaled by 0 along x cannot be inverted, and that, unlike unusable meshes, is a
    // failure.
    EXPECT_FALSE(nothing.toBytes(Matrixd::scale(0, 1, 1), box, 90, bytes));  // singular tile frame
}

TEST(CesiumB3dmEncode, LargeMeshesUse32BitIndicesAndPassTheValidator) {
    TempDir dir("cesium-large");
    // 260 cells give 261 x 261 = 68,121 vertices, past the 65,535 a 16-bit index can reach, so the
    // indices must be unsigned 32-bit.
    auto mesh = gridMesh({0, 0, 0}, 500, 260, true, true, splitTexture(8, 8, 3, 255), kFrame);  // 68121 vertices
    ASSERT_GT(mesh->vertexCount(), 65535u);
    osg::BoundingBoxd box;
    std::string bytes;
    GlbFile glb;
    ASSERT_TRUE(encodeGlb({mesh}, box, bytes, glb));
    writeFile(dir / "large.b3dm", bytes);
    const int indices = glb.doc["meshes"][0]["primitives"][0]["indices"].get<int>();
    EXPECT_EQ(glb.doc["accessors"][indices]["componentType"], PELK::Cesium::Gltf::kUnsignedInt);
    EXPECT_EQ(readIndices(glb, indices), mesh->indices);

    std::string why;
    // validateGlb runs the glTF validator over the written file. A null report means it could not
    // run, and `why` says why.
    const json reports = validateGlb({dir / "large.b3dm"}, why);
    ASSERT_FALSE(reports.is_null()) << why;
    EXPECT_EQ(reports[(dir / "large.b3dm").string()]["issues"]["numErrors"], 0);
    EXPECT_EQ(reports[(dir / "large.b3dm").string()]["issues"]["numWarnings"], 0);
}

// A viewer resamples a repeating texture to powers of two, mixing an atlas's charts: a texture
// sampled only within 0..1 clamps; one that any mesh samples beyond repeats.
TEST(CesiumB3dmEncode, TexturesSampledWithinTheUnitSquareClampAndOthersRepeat) {
    const struct {
        const char* name;
        std::vector<float> scales;  // texture coordinates of one mesh per entry, scaled from 0..1
        int wrap;
    } cases[] = {
        {"one mesh within 0..1", {1.0f}, Gltf::kClampToEdge},
        {"one mesh beyond 1", {3.0f}, Gltf::kRepeat},
        {"two meshes, the second beyond 1", {1.0f, 2.0f}, Gltf::kRepeat},
    };
    // All meshes in a case share one texture, so the wrap mode is decided over every mesh that
    // samples it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto texture = splitTexture(6, 5, 3, 255);
        std::vector<std::shared_ptr<Mesh>> meshes;
        for (float scale : c.scales) {
            meshes.push_back(gridMesh({0, 0, 0}, 10, 2, true, true, texture, kFrame));
            // Scaling the grid's 0..1 coordinates, e.g. by 3, makes them span 0..3.
            for (float& t : meshes.back()->texcoords) t *= scale;
        }
        osg::BoundingBoxd box;
        std::string bytes;
        GlbFile glb;
        ASSERT_TRUE(encodeGlb(meshes, box, bytes, glb));
        // One shared texture must yield exactly one glTF texture entry.
        ASSERT_EQ(glb.doc["textures"].size(), 1u);
        const json& sampler = glb.doc["samplers"][glb.doc["textures"][0]["sampler"].get<int>()];
        EXPECT_EQ(sampler["wrapS"], c.wrap);
        EXPECT_EQ(sampler["wrapT"], c.wrap);
    }
}

TEST(CesiumB3dmEncode, ColourFactorsAreKeptWithinRange) {
    auto mesh = smallMesh();
    // NaN is expected to become 1, 2.0 to clamp to 1 and -0.5 to clamp to 0, while alpha 0.25 is
    // kept.
    mesh->material->color = {std::nanf(""), 2.0f, -0.5f, 0.25f};
    osg::BoundingBoxd box;
    std::string bytes;
    GlbFile glb;
    ASSERT_TRUE(encodeGlb({mesh}, box, bytes, glb));
    const json& material = glb.doc["materials"][0];
    EXPECT_EQ(material["pbrMetallicRoughness"]["baseColorFactor"], json::array({1.0, 1.0, 0.0, 0.25}));
    // An alpha below 1 makes the material blend.
    EXPECT_EQ(material["alphaMode"], "BLEND");
}

// Colours come in sRGB, as texels do; a viewer shows a factor and COLOR_0 through the sRGB encoding,
// so each displays the 8-bit value it was given, across both pieces of the transfer curve.
TEST(CesiumB3dmEncode, ColourFactorsAndVertexColoursDisplayTheirSrgbValues) {
    // 10 and 11 lie on either side of the sRGB breakpoint, 0.04045 x 255 ≈ 10.3, so both the
    // linear and the power piece of the curve are exercised.
    const int values[] = {0, 1, 5, 10, 11, 64, 128, 204, 255};
    const size_t n = std::size(values);
    std::vector<std::shared_ptr<Mesh>> meshes;
    auto coloured = smallMesh();  // 9 vertices, white material
    ASSERT_EQ(coloured->vertexCount(), n);
    for (size_t i = 0; i < n; ++i)
        for (size_t c = 0; c < 3; ++c) coloured->colors.push_back(values[(i + 3 * c) % n] / 255.0f);
    meshes.push_back(coloured);
    for (size_t i = 0; i < n; ++i) {
        auto tinted = smallMesh();
        // Mesh i + 1 takes values i, i + 3 and i + 6 for red, green and blue, so each channel
        // again covers every value.
        tinted->material->color = {values[i] / 255.0f, values[(i + 3) % n] / 255.0f, values[(i + 6) % n] / 255.0f,
                                   0.5f};
        meshes.push_back(tinted);
    }
    osg::BoundingBoxd box;
    std::string bytes;
    GlbFile glb;
    ASSERT_TRUE(encodeGlb(meshes, box, bytes, glb));

    // The glb's first mesh holds the vertex-coloured grid. Material i + 1 belongs to tinted mesh
    // i.
    const json& attributes = glb.doc["meshes"][0]["primitives"][0]["attributes"];
    const std::vector<double> colours = readFloats(glb, attributes["COLOR_0"].get<int>());
    ASSERT_EQ(colours.size(), 3 * n);
    for (size_t k = 0; k < colours.size(); ++k)
        EXPECT_NEAR(displayed8(colours[k]), 255.0f * coloured->colors[k], 1e-3) << k;
    for (size_t i = 0; i < n; ++i) {
        const json& factor = glb.doc["materials"][i + 1]["pbrMetallicRoughness"]["baseColorFactor"];
        ASSERT_EQ(factor.size(), 4u) << i;
        for (size_t c = 0; c < 3; ++c)
            EXPECT_NEAR(displayed8(factor[c].get<double>()), 255.0f * meshes[i + 1]->material->color[c], 1e-3) << i;
        EXPECT_EQ(factor[3], 0.5);  // alpha is linear coverage already
    }
}

TEST(CesiumB3dmEncode, VertexColoursAreWrittenAsColor0AndPassTheValidator) {
    TempDir dir("cesium-colours");
    auto coloured = smallMesh();  // 9 vertices, white material
    for (size_t i = 0; i < coloured->vertexCount(); ++i)
        coloured->colors.insert(coloured->colors.end(), {i % 2 ? 1.0f : 0.0f, 0.25f, i % 2 ? 0.0f : 1.0f});
    coloured->colors[1] = std::nanf("");  // white
    coloured->colors[4] = 1.5f;           // kept within range
    auto mismatched = smallMesh();
    // Three values cover one vertex of nine, so the counts do not match and the mesh gets no
    // COLOR_0.
    mismatched->colors = {1.0f, 0.0f, 0.0f};  // one vertex's worth: left out
    osg::BoundingBoxd box;
    std::string bytes;
    GlbFile glb;
    ASSERT_TRUE(encodeGlb({coloured, mismatched}, box, bytes, glb));
    writeFile(dir / "coloured.b3dm", bytes);
    const json& attributes = glb.doc["meshes"][0]["primitives"][0]["attributes"];
    ASSERT_TRUE(attributes.contains("COLOR_0"));
    const int accessor = attributes["COLOR_0"].get<int>();
    EXPECT_EQ(glb.doc["accessors"][accessor]["type"], "VEC3");
    std::vector<float> expected = coloured->colors;
    // The NaN is expected back as white (1) and 1.5 as 1, as the comments above say.
    expected[1] = 1.0f;
    expected[4] = 1.0f;
    const std::vector<double> colours = readFloats(glb, accessor);
    ASSERT_EQ(colours.size(), expected.size());
    // srgbEncoded turns the stored linear value back into the sRGB value that was given.
    for (size_t i = 0; i < colours.size(); ++i) EXPECT_NEAR(srgbEncoded(colours[i]), expected[i], 1e-5) << i;
    // Unlit, as every material: coloured like a baked atlas or plain white.
    EXPECT_TRUE(glb.doc["materials"][0].contains("extensions"));
    EXPECT_FALSE(glb.doc["meshes"][1]["primitives"][0]["attributes"].contains("COLOR_0"));
    EXPECT_TRUE(glb.doc["materials"][1].contains("extensions"));

    std::string why;
    const json reports = validateGlb({dir / "coloured.b3dm"}, why);
    ASSERT_FALSE(reports.is_null()) << why;
    EXPECT_EQ(reports[(dir / "coloured.b3dm").string()]["issues"]["numErrors"], 0);
    EXPECT_EQ(reports[(dir / "coloured.b3dm").string()]["issues"]["numWarnings"], 0);
}

TEST(TextureEncoder, AlphaDecidesBetweenPngAndJpeg) {
    const struct {
        int format;
        unsigned char alpha;
        const char* mime;
        bool blend;
    } cases[] = {{3, 255, "image/jpeg", false}, {4, 255, "image/jpeg", false}, {4, 100, "image/png", true},
                 {2, 0, "image/png", true},     {1, 255, "image/jpeg", false}, {3, 100, "image/jpeg", false}};
    for (const auto& c : cases) {
        EncodedImage image;
        ASSERT_TRUE(encodeTexture(*splitTexture(16, 8, c.format, c.alpha), 90, image));
        EXPECT_EQ(image.mimeType, c.mime) << c.format << "/" << int(c.alpha);
        EXPECT_EQ(image.blend, c.blend) << c.format << "/" << int(c.alpha);
    }
    EncodedImage image;
    // 4 x 4 texels at 4 bytes each need 64 bytes; 63 makes encoding fail, though the format is 3.
    MemoryTexture shortData(4, 4, 3, "short", std::vector<unsigned char>(4 * 4 * 4 - 1));
    EXPECT_FALSE(encodeTexture(shortData, 90, image));
    // A default-constructed texture, with no size or data, fails as well.
    EXPECT_FALSE(encodeTexture(MemoryTexture(), 90, image));
}

}  // namespace

// A staged set reaches the folder only when it is published; discarded, the earlier files stay.
TEST(CesiumOutputStaging, StagedFilesMoveInOnlyWhenPublished) {
    TempDir dir("cesium-staging");
    json task = {{"output", {{"path", dir.str()}}}};
    CesiumOutput output;
    ASSERT_TRUE(output.loadConfig(task));
    writeFile(dir / "tileset.json", "earlier index");
    writeFile(dir / "a" / "b.b3dm", "earlier content");
    // Stands in for a staged set a crashed run left behind, which beginStaging must clear.
    writeFile(dir / ".staging" / "left.b3dm", "from a run that crashed");

    ASSERT_TRUE(output.beginStaging());
    EXPECT_FALSE(fs::exists(dir / ".staging" / "left.b3dm"));
    ASSERT_TRUE(output.writeFile("a/b.b3dm", "new content"));
    ASSERT_TRUE(output.writeFile("tileset.json", "new index"));
    // While staging, the folder still shows the earlier index.
    EXPECT_EQ(readFile(dir / "tileset.json"), "earlier index");
    output.discardStaged();
    EXPECT_EQ(readFile(dir / "tileset.json"), "earlier index");
    EXPECT_EQ(readFile(dir / "a" / "b.b3dm"), "earlier content");
    EXPECT_FALSE(fs::exists(dir / ".staging"));

    ASSERT_TRUE(output.beginStaging());
    ASSERT_TRUE(output.writeFile("a/b.b3dm", "new content"));
    ASSERT_TRUE(output.writeFile("c/d.b3dm", "more"));
    ASSERT_TRUE(output.writeFile("tileset.json", "new index"));
    ASSERT_TRUE(output.publishStaged());
    EXPECT_EQ(readFile(dir / "tileset.json"), "new index");
    EXPECT_EQ(readFile(dir / "a" / "b.b3dm"), "new content");
    EXPECT_EQ(readFile(dir / "c" / "d.b3dm"), "more");
    EXPECT_FALSE(fs::exists(dir / ".staging"));

    // After publishing, the output is no longer staging, so writes go straight to the folder.
    ASSERT_TRUE(output.writeFile("e.b3dm", "direct"));  // not staging: straight into the folder
    EXPECT_EQ(readFile(dir / "e.b3dm"), "direct");
}

// The staged set is discarded by whoever holds the folder, never by a writer as it goes: a writer
// dropped after the folder passed to the next run leaves that run's staged set whole.
TEST(CesiumOutputStaging, AWriterThatGoesLeavesTheNextRunsStagedSet) {
    TempDir dir("cesium-staging-owner");
    json task = {{"output", {{"path", dir.str()}}}};
    writeFile(dir / "tileset.json", "earlier index");
    auto first = std::make_unique<CesiumOutput>();
    ASSERT_TRUE(first->loadConfig(task));
    ASSERT_TRUE(first->beginStaging());
    ASSERT_TRUE(first->writeFile("tileset.json", "first index"));

    CesiumOutput next;
    ASSERT_TRUE(next.loadConfig(task));
    // Starting to stage again clears the first writer's staged "tileset.json" before the next
    // writer writes its own.
    ASSERT_TRUE(next.beginStaging());  // the first writer's leftover goes here
    ASSERT_TRUE(next.writeFile("a.b3dm", "next content"));
    ASSERT_TRUE(next.writeFile("tileset.json", "next index"));
    first.reset();
    // The first writer is gone, yet the next run's staged index is still in place.
    EXPECT_EQ(readFile(dir / ".staging" / "tileset.json"), "next index");
    ASSERT_TRUE(next.publishStaged());
    EXPECT_EQ(readFile(dir / "tileset.json"), "next index");
    EXPECT_EQ(readFile(dir / "a.b3dm"), "next content");
    EXPECT_FALSE(fs::exists(dir / ".staging"));
}
