// A small tile tree built in code, written and read back through the published formats.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>

#include "platform/image/CpelkImageLib.h"
#include "platform/cesium/CesiumFixtures.h"
#include "platform/tiles/cesium/CesiumTile.h"
#include "platform/tiles/cesium/GltfConstants.h"
#include "platform/cesium/TileFiles.h"
#include "support/SuiteSetUp.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using PELK::Matrixd;
using namespace PELK::Cesium;
using namespace vantrel_test;

// Builds a tile whose transform is `frame` and whose `inverse` is computed from that same matrix,
// so the two always match. Content exists only when meshes are given, and the meshes are moved
// into it.
std::shared_ptr<CesiumTile> makeTile(const std::string& name, float error, const Matrixd& frame,
                                     const osg::BoundingBoxd& box, std::vector<std::shared_ptr<Mesh>> meshes) {
    auto tile = std::make_shared<CesiumTile>();
    tile->name = name;
    tile->geometricError = error;
    tile->transform = frame;
    tile->inverse = Matrixd::inverse(frame);
    tile->box = box;
    // An empty mesh list leaves `content` unset. The root, "o/3/1/1/2_src" and the unnamed tile
    // are built this way, and none of them is entered in `Scene::contents`, so no test looks for a
    // b3dm for them.
    if (!meshes.empty()) {
        tile->content = std::make_shared<CesiumB3dm>();
        tile->content->meshes = std::move(meshes);
    }
    return tile;
}

// Box with its min corner at (x, y, z) and the given edge. For example, cube(256, 256, 0, 128)
// spans 256..384 in x and y and 0..128 in z.
osg::BoundingBoxd cube(double x, double y, double z, double edge) {
    return osg::BoundingBoxd(x, y, z, x + edge, y + edge, z + edge);
}

// root
//  o/1/0/0/0        textured RGB + untextured
//   o/1/0/0/0_2x    translucent RGBA
//    o/2/0/0/1      RGB, mesh in a frame of its own
//     o/3/0/1/2     untextured without normals + two meshes sharing an opaque RGBA texture
//     o/3/1/1/2_src no content, error above its parent's (left out)
//  a/1/1/0/0        translucent RGBA
//   (unnamed)       no content, error above its parent's
//    a/2/2/0/0      untextured with a zero and a long normal
struct Scene {
    // Shared frame for every tile. The position test maps the RTC centre through it and expects a
    // point more than 6.3e6 from the origin.
    Matrixd frame = enuFrame(16.375, 48.208, 180.0);
    std::shared_ptr<CesiumTile> root;
    // Filled only by `add`, so it lists exactly the tiles that have meshes. Every per-content test
    // iterates this map.
    std::map<std::string, std::vector<std::shared_ptr<Mesh>>> contents;  // tile name -> meshes
    // Keyed per tile, not per texture. "o/3/0/1/2" is listed as 3 even though its shared texture
    // has four channels, so that opaque RGBA texture is expected as JPEG.
    std::map<std::string, int> textureFormat;                              // tile name -> 3 jpeg, 4 png

    Scene() {
        // The materials test expects each of these textures to have a red value above 150 in its
        // first pixel and a blue value above 150 in the first pixel of its last row.
        auto rgb = splitTexture(64, 32, 3, 255);
        // Alpha 128 makes this the translucent texture: it is listed as 4 in `textureFormat`, so
        // PNG and BLEND are expected. `opaqueRgba` keeps alpha 255.
        auto translucent = splitTexture(32, 32, 4, 128);
        auto opaqueRgba = splitTexture(16, 16, 4, 255);
        // A frame of its own: turned about the vertical and moved.
        Matrixd shifted = Matrixd::rotate(0.3, osg::Vec3d(0, 0, 1)) * Matrixd::translate(1000.0, -500.0, 20.0) * frame;

        // Stores a copy of the vector of shared pointers before moving the original into the tile,
        // so the tests compare against the very Mesh objects that were written. Every tile made
        // here gets the shared `frame`.
        auto add = [&](const std::string& name, float error, const osg::BoundingBoxd& box,
                       std::vector<std::shared_ptr<Mesh>> meshes) {
            contents[name] = meshes;
            return makeTile(name, error, frame, box, std::move(meshes));
        };
        // This mesh has normals, which the normals test reads, and no texture. Its first two
        // vertices' normals are then altered so that the written result must still be unit length.
        auto badNormals = gridMesh({300, 300, 5}, 40, 6, true, false, nullptr, frame);
        std::fill(badNormals->normals.begin(), badNormals->normals.begin() + 3, 0.0f);  // vertex 0: zero
        badNormals->normals[3] *= 7.0f;                                                   // vertex 1: long
        badNormals->normals[4] *= 7.0f;
        badNormals->normals[5] *= 7.0f;

        // The last two meshes share `opaqueRgba`, so this tile's glb is expected to hold one image
        // for two materials. The index walk expects its written error of 2.
        auto c = add("o/3/0/1/2", 2.0f, cube(0, 0, 0, 64),
                     {gridMesh({0, 0, 2}, 30, 5, false, false, nullptr, frame),
                      gridMesh({30, 0, 2}, 30, 5, true, true, opaqueRgba, frame),
                      gridMesh({0, 30, 2}, 30, 5, true, true, opaqueRgba, frame)});
        // Error 100 exceeds its parent's 4. The index test asserts that no "o/3/1/1/2_src.b3dm"
        // exists.
        auto src = makeTile("o/3/1/1/2_src", 100.0f, frame, cube(64, 0, 0, 64), {});
        // This mesh's own matrix is `shifted` while the tile's transform is `frame`. The position
        // test therefore checks that the writer brings it into the tile frame, and the normals
        // test checks that the 0.3 rotation is applied to its normals.
        auto b = add("o/2/0/0/1", 4.0f, cube(0, 0, 0, 128),
                     {gridMesh({-1200, 150, -15}, 60, 8, true, true, rgb, shifted)});
        b->children = {c, src};
        auto a2 = add("o/1/0/0/0_2x", 8.0f, cube(0, 0, 0, 256),
                      {gridMesh({0, 100, 10}, 100, 12, true, true, translucent, frame)});
        a2->children = {b};
        auto a = add("o/1/0/0/0", 16.0f, cube(0, 0, 0, 256),
                     {gridMesh({0, 0, 10}, 100, 20, true, true, rgb, frame),
                      gridMesh({100, 0, 10}, 100, 10, true, false, nullptr, frame)});
        a->children = {a2};

        // The unnamed parent below has an empty default box. The index walk still requires every
        // written child box to lie within its parent's box.
        auto e = add("a/2/2/0/0", 5.0f, cube(256, 256, 0, 128), {badNormals});
        // Error 1000 is above its parent's 20. The index test expects 20 to be written for this
        // tile.
        auto unnamed = makeTile("", 1000.0f, frame, osg::BoundingBoxd(), {});
        unnamed->children = {e};
        auto d = add("a/1/1/0/0", 20.0f, cube(256, 256, 0, 256),
                     {gridMesh({256, 256, 0}, 200, 16, true, true, translucent, frame)});
        d->children = {unnamed};

        // Error 400 is checked as the tile set's geometricError. The empty box is expected to come
        // out covering x from 0 to 512, which spans the cubes of both children.
        root = makeTile("root", 400.0f, frame, osg::BoundingBoxd(), {});
        root->children = {a, d};
        // The untextured tile "a/2/2/0/0" is absent because the texture checks skip meshes without
        // a texture.
        textureFormat = {{"o/1/0/0/0", 3}, {"o/1/0/0/0_2x", 4}, {"o/2/0/0/1", 3}, {"o/3/0/1/2", 3}, {"a/1/1/0/0", 4}};
    }
};

// The scene is written once per suite, and each test only reads the files back from the temporary
// directory.
class CesiumWriterTest : public ::testing::Test {
protected:
    // An ASSERT inside the lambda returns only from the lambda. A failed config load therefore
    // leaves `saved` and `indexed` false, and the first test asserts on both flags.
    static void SetUpTestSuite() {
        setUp.run([] {
            dir = new TempDir("cesium");
            scene = new Scene();
            // Order matters: the config is applied first, then the output, then saveContent and
            // saveIndex. The index test checks the written tile sets against b3dm files on disk,
            // so both calls must finish before any test runs.
            json task = {{"output", {{"path", (dir->path() / "out").string()}}}, {"3dtiles", nullptr}};
            // Indexing the non-const json yields a reference to the existing null "3dtiles" entry.
            CesiumTile::_Config(task["3dtiles"]);
            ASSERT_TRUE(output.loadConfig(task));
            saved = CesiumTile::saveContent(scene->root, &output);
            indexed = CesiumTile::saveIndex(scene->root, &output);
        });
    }
    void SetUp() override { setUp.check(); }
    static void TearDownTestSuite() {
        delete scene;
        delete dir;
    }

    static fs::path out() { return dir->path() / "out"; }
    // Slashes in tile names become folders; for example, "o/3/0/1/2" maps to out/o/3/0/1/2.b3dm.
    static fs::path contentFile(const std::string& name) { return out() / (name + ".b3dm"); }

    // Uses EXPECT rather than ASSERT because gtest's ASSERT cannot return from a function
    // returning a value. On a parse failure the test fails and a partly filled GlbFile is
    // returned.
    static GlbFile glbOf(const std::string& name) {
        B3dmFile b3dm;
        GlbFile glb;
        std::string why;
        EXPECT_TRUE(parseB3dm(readFile(contentFile(name)), b3dm, why)) << name << ": " << why;
        EXPECT_TRUE(parseGlb(b3dm.glb, glb, why)) << name << ": " << why;
        return glb;
    }

    // The static inline members are shared by all tests in the suite and are set only in
    // SetUpTestSuite.
    static inline TempDir* dir = nullptr;
    static inline Scene* scene = nullptr;
    static inline CesiumOutput output;
    static inline bool saved = false, indexed = false;
    static inline SuiteSetUp setUp;
};

TEST_F(CesiumWriterTest, EveryContentFollowsTheB3dmAndGlbLayout) {
    ASSERT_TRUE(saved);
    ASSERT_TRUE(indexed);
    for (const auto& [name, meshes] : scene->contents) {
        SCOPED_TRACE(name);
        const std::string bytes = readFile(contentFile(name));
        ASSERT_FALSE(bytes.empty());
        B3dmFile b3dm;
        std::string why;
        ASSERT_TRUE(parseB3dm(bytes, b3dm, why)) << why;
        // No batch table or binary feature data is expected, and BATCH_LENGTH is 0.
        EXPECT_EQ(b3dm.featureBinLength, 0u);
        EXPECT_EQ(b3dm.batchJsonLength, 0u);
        EXPECT_EQ(b3dm.batchBinLength, 0u);
        EXPECT_EQ(b3dm.featureTable["BATCH_LENGTH"], 0);
        ASSERT_TRUE(b3dm.featureTable["RTC_CENTER"].is_array());
        EXPECT_EQ(b3dm.featureTable["RTC_CENTER"].size(), 3u);

        GlbFile glb;
        ASSERT_TRUE(parseGlb(b3dm.glb, glb, why)) << why;
        // The embedded glb's length must be a multiple of 8, which the 3D Tiles b3dm layout
        // requires.
        EXPECT_EQ(glb.length % 8, 0u);
        EXPECT_EQ(glb.doc["asset"]["version"], "2.0");
        EXPECT_EQ(glb.doc["meshes"].size(), meshes.size());
        EXPECT_EQ(glb.doc["materials"].size(), meshes.size());
        const size_t used = glb.doc["buffers"][0]["byteLength"].get<size_t>();
        // The BIN chunk is rounded up to a multiple of 4. For example, used = 1001 gives (1004) &
        // ~3 = 1004, while used = 1000 stays 1000.
        ASSERT_EQ((used + 3) & ~size_t(3), glb.bin.size());
        // Every byte after `used` must be zero, so find_first_not_of starting there must return
        // npos.
        EXPECT_EQ(glb.bin.find_first_not_of('\0', used), std::string::npos);  // BIN padded with zeros
    }
    // Nothing half-written stays behind.
    for (const auto& entry : fs::recursive_directory_iterator(out()))
        EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
}

TEST_F(CesiumWriterTest, PositionsRoundTripToEarthCentredWithinAMillimetre) {
    for (const auto& [name, meshes] : scene->contents) {
        SCOPED_TRACE(name);
        B3dmFile b3dm;
        std::string why;
        ASSERT_TRUE(parseB3dm(readFile(contentFile(name)), b3dm, why)) << why;
        const auto& rtc = b3dm.featureTable["RTC_CENTER"];
        // The centre is in tile-frame coordinates, so it is added before applying `frame`.
        const osg::Vec3d centre(rtc[0].get<double>(), rtc[1].get<double>(), rtc[2].get<double>());
        const GlbFile glb = glbOf(name);
        for (size_t k = 0; k < meshes.size(); ++k) {
            const Mesh& src = *meshes[k];
            const auto& primitive = glb.doc["meshes"][k]["primitives"][0];
            const std::vector<double> pos = readFloats(glb, primitive["attributes"]["POSITION"].get<int>());
            ASSERT_EQ(pos.size(), src.positions.size());
            double worst = 0;
            for (size_t i = 0; i < pos.size(); i += 3) {
                // glTF y-up back to z-up: (x, y, z) -> (x, -z, y); then the tile frame to Earth-centred.
                const osg::Vec3d tilePoint = osg::Vec3d(pos[i], -pos[i + 2], pos[i + 1]) + centre;
                // OSG multiplies row vectors, so `point * matrix` applies the matrix.
                const osg::Vec3d ecef = tilePoint * scene->frame;
                const osg::Vec3d expected =
                    osg::Vec3d(src.positions[i], src.positions[i + 1], src.positions[i + 2]) * src.matrix;
                worst = std::max(worst, (ecef - expected).length());
            }
            EXPECT_LT(worst, 1e-3) << "mesh " << k;
            // This depends only on the tile's centre, so it repeats for each mesh of the tile.
            EXPECT_GT(osg::Vec3d(centre * scene->frame).length(), 6.3e6);  // really Earth-centred

            // POSITION bounds are the data's bounds.
            const auto& accessor = glb.doc["accessors"][primitive["attributes"]["POSITION"].get<int>()];
            for (int c = 0; c < 3; ++c) {
                // Exact equality requires the JSON min and max to reproduce exactly the float
                // values stored in the buffer.
                double lo = 1e300, hi = -1e300;
                for (size_t i = c; i < pos.size(); i += 3) lo = std::min(lo, pos[i]), hi = std::max(hi, pos[i]);
                EXPECT_EQ(accessor["min"][c].get<double>(), lo);
                EXPECT_EQ(accessor["max"][c].get<double>(), hi);
            }
            // Triangles unchanged, in 16 bits for these small meshes.
            EXPECT_EQ(readIndices(glb, primitive["indices"].get<int>()), src.indices);
            EXPECT_EQ(glb.doc["accessors"][primitive["indices"].get<int>()]["componentType"], Gltf::kUnsignedShort);
            if (!src.texcoords.empty()) {
                const auto uv = readFloats(glb, primitive["attributes"]["TEXCOORD_0"].get<int>());
                // Texture coordinates must come back exactly as given, so v is not flipped on
                // writing.
                EXPECT_EQ(uv, std::vector<double>(src.texcoords.begin(), src.texcoords.end()));
            }
        }
    }
}

TEST_F(CesiumWriterTest, NormalsAreUnitAndFollowTheSource) {
    for (const auto& [name, meshes] : scene->contents) {
        SCOPED_TRACE(name);
        const GlbFile glb = glbOf(name);
        for (size_t k = 0; k < meshes.size(); ++k) {
            const auto& attributes = glb.doc["meshes"][k]["primitives"][0]["attributes"];
            // The NORMAL attribute must be present exactly when the source mesh has normals.
            ASSERT_EQ(attributes.contains("NORMAL"), !meshes[k]->normals.empty()) << "mesh " << k;
            if (meshes[k]->normals.empty()) continue;
            const auto n = readFloats(glb, attributes["NORMAL"].get<int>());
            const auto& src = meshes[k]->normals;
            // For meshes in `frame` this product is the identity. For the `shifted` mesh it holds
            // the 0.3 rotation plus a translation, which transform3x3 ignores.
            const Matrixd toTile = meshes[k]->matrix * Matrixd::inverse(scene->frame);  // rotation here
            for (size_t i = 0; i < n.size(); i += 3) {
                const osg::Vec3d got(n[i], -n[i + 2], n[i + 1]);  // back to z-up, tile frame
                // This also holds for the long normal, which was scaled by 7, and for the zero
                // normal.
                EXPECT_NEAR(got.length(), 1.0, 1e-6);
                osg::Vec3d want = Matrixd::transform3x3(osg::Vec3d(src[i], src[i + 1], src[i + 2]), toTile);
                // A zero source normal has no direction to compare against.
                if (want.length2() == 0) continue;  // repaired: checked below
                want.normalize();
                EXPECT_NEAR((got - want).length(), 0.0, 1e-5) << "vertex " << i / 3;
            }
        }
    }
    // The zero normal of a/2/2/0/0's first vertex became its triangle's normal: nearly +z here.
    const GlbFile glb = glbOf("a/2/2/0/0");
    const auto n = readFloats(glb, glb.doc["meshes"][0]["primitives"][0]["attributes"]["NORMAL"].get<int>());
    // Element 1 is vertex 0's glTF y, which is the tile frame's z.
    EXPECT_GT(n[1], 0.9);  // y-up component
}

TEST_F(CesiumWriterTest, MaterialsEmbedTexturesWithTheRightEncoding) {
    for (const auto& [name, meshes] : scene->contents) {
        SCOPED_TRACE(name);
        const GlbFile glb = glbOf(name);
        // Holds source texture pointers. Its size must equal the image count, so a texture shared
        // by two meshes is embedded once.
        std::set<const MemoryTexture*> distinct;
        for (size_t k = 0; k < meshes.size(); ++k) {
            const auto& material = glb.doc["materials"][glb.doc["meshes"][k]["primitives"][0]["material"].get<int>()];
            const auto& pbr = material["pbrMetallicRoughness"];
            EXPECT_EQ(pbr["metallicFactor"], 0.0);
            // Every material is unlit, with a texture or without.
            EXPECT_TRUE(material.contains("extensions") && material["extensions"].contains(Gltf::kUnlit));
            const MemoryTexture* texture = meshes[k]->material->texture.get();
            if (!texture) {
                EXPECT_FALSE(pbr.contains("baseColorTexture"));
                continue;
            }
            distinct.insert(texture);
            ASSERT_TRUE(pbr.contains("baseColorTexture"));
            const auto& gltfTexture = glb.doc["textures"][pbr["baseColorTexture"]["index"].get<int>()];
            const auto& sampler = glb.doc["samplers"][gltfTexture["sampler"].get<int>()];
            // Clamped when every mesh samples the texture within 0..1, repeated otherwise.
            bool within = true;
            for (const auto& m : meshes)
                if (m->material && m->material->texture.get() == texture)
                    for (float t : m->texcoords) within = within && t >= 0.0f && t <= 1.0f;
            EXPECT_EQ(sampler["wrapS"], within ? Gltf::kClampToEdge : Gltf::kRepeat);
            EXPECT_EQ(sampler["wrapT"], within ? Gltf::kClampToEdge : Gltf::kRepeat);
            EXPECT_EQ(sampler["minFilter"], Gltf::kLinear);
            const int image = gltfTexture["source"].get<int>();
            // operator[] on a missing name would insert 0 and expect JPEG. Every textured tile is
            // listed, so this does not happen here.
            const bool png = scene->textureFormat[name] == 4;
            EXPECT_EQ(glb.doc["images"][image]["mimeType"], png ? "image/png" : "image/jpeg");
            // A missing alphaMode counts as OPAQUE. In this scene PNG goes with BLEND and JPEG
            // with OPAQUE.
            EXPECT_EQ(material.value("alphaMode", "OPAQUE"), png ? "BLEND" : "OPAQUE");

            // Row 0 of the texture is the first row of the embedded image.
            RGBAData decoded;
            ASSERT_TRUE(CpelkImageLib::imageToRGBA(imageBytes(glb, image), decoded));
            ASSERT_EQ(decoded.width, texture->width);
            ASSERT_EQ(decoded.height, texture->height);
            // Byte offset of the first pixel of the bottom row. For example, 64x32 RGBA gives 31 *
            // 64 * 4 = 7936.
            const size_t last = size_t(decoded.height - 1) * decoded.width * 4;
            // The tolerance of 8 allows for JPEG loss.
            EXPECT_NEAR(decoded.data[0], texture->data[0], 8);       // red top
            EXPECT_NEAR(decoded.data[last + 2], texture->data[last + 2], 8);  // blue bottom
            // These thresholds require strong colour in both pixels, not just agreement with the
            // source.
            EXPECT_GT(decoded.data[0], 150);
            EXPECT_GT(decoded.data[last + 2], 150);
        }
        // A glb without images counts as an empty array, so untextured tiles are expected to have
        // zero images.
        EXPECT_EQ(glb.doc.value("images", json::array()).size(), distinct.size());  // shared textures once
        // Exactly the unlit extension is listed in every content, including contents with no
        // texture.
        EXPECT_EQ(glb.doc["extensionsUsed"], json::array({Gltf::kUnlit}));
    }
}

TEST_F(CesiumWriterTest, GltfValidatorFindsNoErrorsOrWarnings) {
    std::vector<fs::path> files;
    for (const auto& [name, meshes] : scene->contents) files.push_back(contentFile(name));
    std::string why;
    // Returns one report per file, keyed by the path string. A null result means validation could
    // not run, and `why` explains the reason.
    const json reports = validateGlb(files, why);
    ASSERT_FALSE(reports.is_null()) << why;
    for (const auto& file : files) {
        SCOPED_TRACE(file.string());
        const json& report = reports[file.string()];
        ASSERT_TRUE(report.is_object());
        EXPECT_EQ(report["issues"]["numErrors"], 0) << report["issues"].dump(1);
        for (const auto& message : report["issues"]["messages"])
            if (message["severity"].get<int>() <= 1) {
                EXPECT_EQ(message["code"], "UNUSED_OBJECT") << message.dump();
            }
    }
}

// Walks a tile-set document: checks every tile and follows every uri.
struct IndexWalk {
    fs::path outDir;
    std::set<std::string> contents;  // b3dm files reached, relative to outDir
    std::set<std::string> documents;
    // Holds the error of the tile that points to each b3dm, after any limiting by the writer.
    std::map<std::string, double> errors;  // b3dm -> geometric error

    // The default parent box is unbounded, so the top document's root is not constrained. Uris in
    // a document resolve against that document's folder.
    void document(const fs::path& file, double parentError,
                  const osg::BoundingBoxd& parentBox = osg::BoundingBoxd(-1e300, -1e300, -1e300, 1e300, 1e300, 1e300)) {
        SCOPED_TRACE(file.string());
        documents.insert(fs::relative(file, outDir).generic_string());
        std::ifstream in(file);
        const json doc = json::parse(in, nullptr, false);
        ASSERT_FALSE(doc.is_discarded());
        EXPECT_EQ(doc["asset"]["version"], "1.0");
        ASSERT_TRUE(doc["geometricError"].is_number());
        // An external document's error must not exceed the error of the tile that references it.
        EXPECT_LE(doc["geometricError"].get<double>(), parentError);
        EXPECT_EQ(doc["root"]["refine"], "REPLACE");
        tile(doc["root"], file.parent_path(), parentError, parentBox);
    }

    // Axis-aligned boxes (no tile below the root has a transform here): each inside its parent's.
    static osg::BoundingBoxd aabb(const json& box) {
        // A 3D Tiles box is a centre followed by three half-axis vectors. Only their diagonal
        // entries are read here. For example, [0,0,0, 5,0,0, 0,6,0, 0,0,7] gives the range
        // (-5,-6,-7)..(5,6,7).
        const osg::Vec3d c(box[0].get<double>(), box[1].get<double>(), box[2].get<double>());
        const osg::Vec3d h(box[3].get<double>(), box[7].get<double>(), box[11].get<double>());
        return osg::BoundingBoxd(c - h, c + h);
    }

    void tile(const json& t, const fs::path& folder, double parentError,
              const osg::BoundingBoxd& parentBox = osg::BoundingBoxd(-1e300, -1e300, -1e300, 1e300, 1e300, 1e300)) {
        ASSERT_TRUE(t["boundingVolume"]["box"].is_array());
        ASSERT_EQ(t["boundingVolume"]["box"].size(), 12u);
        const osg::BoundingBoxd box = aabb(t["boundingVolume"]["box"]);
        // A tolerance of 1e-6 absorbs rounding in the written box numbers.
        for (int c = 0; c < 3; ++c) {
            EXPECT_GE(box._min[c], parentBox._min[c] - 1e-6);
            EXPECT_LE(box._max[c], parentBox._max[c] + 1e-6);
        }
        const double error = t["geometricError"].get<double>();
        // Errors must never rise going down the tree, and must never be negative.
        EXPECT_LE(error, parentError);
        EXPECT_GE(error, 0.0);
        if (t.contains("content")) {
            const std::string uri = t["content"]["uri"].get<std::string>();
            // No ':' is allowed, so the uri has no scheme or drive letter.
            EXPECT_EQ(uri.find(':'), std::string::npos) << uri;  // relative
            // Normalising resolves "../" segments such as those in "../../../2/2/0/0.b3dm".
            const fs::path target = (folder / uri).lexically_normal();
            EXPECT_TRUE(fs::is_regular_file(target)) << uri;
            // A json target is walked as a nested document, with this tile's error and box as its
            // bounds. Any other target is recorded as content.
            if (target.extension() == ".json") {
                document(target, error, box);
            } else {
                const std::string rel = fs::relative(target, outDir).generic_string();
                contents.insert(rel);
                errors[rel] = error;
            }
        }
        // Children stay in the same folder and are bounded by this tile's error and box.
        for (const auto& child : t.value("children", json::array())) tile(child, folder, error, box);
    }
};

TEST_F(CesiumWriterTest, IndexReachesEveryContentWithFallingErrors) {
    std::ifstream in(out() / "tileset.json");
    const json doc = json::parse(in, nullptr, false);
    ASSERT_FALSE(doc.is_discarded());
    // The root carries the frame, column-major.
    ASSERT_EQ(doc["root"]["transform"].size(), 16u);
    // OSG's row-major layout for row vectors matches the column-major layout that 3D Tiles uses
    // for column vectors, which puts the translation at indices 12..14.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(doc["root"]["transform"][i].get<double>(), scene->frame.ptr()[i]);
    EXPECT_EQ(doc["root"]["transform"][12].get<double>(), scene->frame(3, 0));  // translation at 12..14
    EXPECT_EQ(doc["geometricError"], 400.0);

    // Each root child is an external tile set.
    ASSERT_EQ(doc["root"]["children"].size(), 2u);
    EXPECT_EQ(doc["root"]["children"][0]["content"]["uri"], "o/1/0/0/0.json");
    EXPECT_EQ(doc["root"]["children"][1]["content"]["uri"], "a/1/1/0/0.json");
    // The first child's subtree is written only in its own external document.
    EXPECT_FALSE(doc["root"]["children"][0].contains("children"));

    IndexWalk walk;
    walk.outDir = out();
    // 1e300 serves as the unbounded error above the top document.
    walk.document(out() / "tileset.json", 1e300);
    std::set<std::string> expected;
    for (const auto& [name, meshes] : scene->contents) expected.insert(name + ".b3dm");
    // Compared as sets, so every content must be reached and no extra b3dm may appear. Tiles
    // without content, such as _src, are not expected.
    EXPECT_EQ(walk.contents, expected);
    EXPECT_EQ(walk.documents, (std::set<std::string>{"tileset.json", "o/1/0/0/0.json", "a/1/1/0/0.json"}));
    EXPECT_EQ(walk.errors["o/3/0/1/2.b3dm"], 2.0);
    EXPECT_FALSE(fs::exists(out() / "o/3/1/1/2_src.b3dm"));

    // The unnamed tile's error (1000) is held to its parent's (20); the root's box holds everything.
    std::ifstream subIn(out() / "a/1/1/0/0.json");
    const json sub = json::parse(subIn);
    // The document sits in out/a/1/1/0, so "0.b3dm" resolves to a/1/1/0/0.b3dm.
    EXPECT_EQ(sub["root"]["content"]["uri"], "0.b3dm");
    EXPECT_EQ(sub["root"]["children"][0]["geometricError"], 20.0);
    // From out/a/1/1/0, three levels up is out/a, so the uri resolves to a/2/2/0/0.b3dm.
    EXPECT_EQ(sub["root"]["children"][0]["children"][0]["content"]["uri"], "../../../2/2/0/0.b3dm");
    const auto& box = doc["root"]["boundingVolume"]["box"];
    // A centre minus half-width at or below 0, and centre plus half-width at or above 512, cover
    // both child cubes along x.
    EXPECT_LE(box[0].get<double>() - box[3].get<double>(), 0.0);
    EXPECT_GE(box[0].get<double>() + box[3].get<double>(), 512.0);
}

}  // namespace
