/*
 * Checks the importer's two steps: initialize reads only the header and sets a status code, error
 * text and the file version, and import then parses the body into a scene made by the Manager. The
 * header tests build ASCII and binary bytes by hand. The body tests start from the fixture's
 * exported text and damage it. A broken object only adds a line to the scene's check details,
 * while damage to the file as a whole makes import fail with InvalidFile.
 */
#include <gtest/gtest.h>

#include "FbxFixture.h"
#include "platform/fbx/FbxImporter.h"
#include "platform/fbx/FbxManager.h"
#include "platform/fbx/FbxScene.h"
#include "support/TestSupport.h"

namespace {

using namespace PELK::Fbx;
using vantrel_test::TempDir;
using vantrel_test::writeFile;

// One node, box, holding the 12-triangle unit cube with no material, returned as exported ASCII
// text.
std::string quadScene() {
    vantrel_test::fbx::SceneSpec spec;
    spec.meshes.push_back(vantrel_test::fbx::cube(1.0f, true));
    spec.nodes.push_back(vantrel_test::fbx::NodeSpec("box"));
    spec.nodes.back().meshes = {0};
    return vantrel_test::fbx::writeAscii(spec);
}

TEST(FbxImporter, InitializeReadsTheHeader) {
    TempDir dir("fbximport");
    // The magic text and three marker bytes, then the version as 4 little-endian bytes, then 64
    // zero bytes.
    std::string binary = std::string("Kaydara FBX Binary  ") + '\0' + '\x1a' + '\0';
    binary += std::string("\x48\x1c\x00\x00", 4);  // 7240
    binary += std::string(64, '\0');
    struct Case {
        const char* name;
        std::string bytes;  // none: the file is not written
        bool ok;
        StatusCode code;
        int version[3];
    };
    // A file that cannot be opened gives Failure, while one that opens but is not FBX gives
    // InvalidFile; a version below 7 is still read out as 6.1.0 and then refused.
    const Case cases[] = {
        {"missing file", "", false, StatusCode::Failure, {0, 0, 0}},
        {"not FBX", "v 0 0 0\nf 1 2 3\n", false, StatusCode::InvalidFile, {0, 0, 0}},
        {"ASCII 7.4", "; FBX 7.4.0 project file\nFBXHeaderExtension:  {\n\tFBXVersion: 7400\n}\n", true,
         StatusCode::Success, {7, 4, 0}},
        {"ASCII without comment", "FBXHeaderExtension:  {\n\tFBXHeaderVersion: 1003\n\tFBXVersion: 7300\n", true,
         StatusCode::Success, {7, 3, 0}},
        {"ASCII 6.1 is too old", "; FBX 6.1.0 project file\nFBXHeaderExtension:  {\n\tFBXVersion: 6100\n}\n", false,
         StatusCode::InvalidFileVersion, {6, 1, 0}},
        {"binary 7.2.40", binary, true, StatusCode::Success, {7, 2, 40}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / (std::string(c.name) + ".fbx");
        // An empty byte string means the file is never written, which is how the missing-file case
        // arises.
        if (!c.bytes.empty()) writeFile(path, c.bytes);
        Importer importer;
        EXPECT_EQ(importer.initialize(path.string()), c.ok);
        EXPECT_EQ(importer.status().code, c.code);
        // Error text is present exactly when initialize fails.
        EXPECT_EQ(importer.status().errorText.empty(), c.ok);
        // Starting at -1 shows that fileVersion writes all three parts, zeros included, even after
        // a failed initialize.
        int v[3] = {-1, -1, -1};
        importer.fileVersion(v[0], v[1], v[2]);
        EXPECT_EQ(v[0], c.version[0]);
        EXPECT_EQ(v[1], c.version[1]);
        EXPECT_EQ(v[2], c.version[2]);
    }
}

TEST(FbxImporter, DamagedFilesFailTheImportWithAReason) {
    TempDir dir("fbximport");
    const std::string good = quadScene();
    ASSERT_FALSE(good.empty());
    // A readable binary magic and version followed by forty repeated 4-byte words, so the header
    // passes initialize and only reading the body fails.
    std::string binary = std::string("Kaydara FBX Binary  ") + '\0' + '\x1a' + '\0' + std::string("\xe8\x1c\0\0", 4);
    for (int i = 0; i < 40; ++i) binary += std::string("\xff\xff\xff\x7f", 4);
    struct Case {
        const char* name;
        std::string bytes;
    };
    // A unit factor of 0 fails the whole import, unlike the negative factor in FbxSceneTest, which
    // is only reported.
    std::string zeroUnit = good;
    vantrel_test::fbx::setGlobalSetting(zeroUnit, "UnitScaleFactor", "0");
    const Case cases[] = {
        {"truncated ASCII", good.substr(0, good.size() / 2)},
        {"ASCII header only", good.substr(0, good.find("Objects:"))},
        {"binary with absurd offsets", binary},
        {"zero unit scale", zeroUnit},
    };
    const auto manager = Manager::create();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / "damaged.fbx";
        writeFile(path, c.bytes);
        // Every case rewrites the same path, so a fresh importer and scene are made for each one.
        auto importer = manager->createImporter();
        auto scene = manager->createScene("My Scene");
        // Each case keeps a readable header, so initialize must pass and the damage shows only in
        // import.
        ASSERT_TRUE(importer->initialize(path.string()));
        EXPECT_FALSE(importer->import(*scene, manager->ioSettings()));
        EXPECT_EQ(importer->status().code, StatusCode::InvalidFile);
        EXPECT_FALSE(importer->status().errorText.empty());
    }
}

// The parser leaves out an object it finds broken and reads on; what it found is reported.
TEST(FbxImporter, BrokenGeometryIsLeftOutAndReported) {
    TempDir dir("fbximport");
    std::string fbx = quadScene();
    // The run 0,2,-4 is the triangle on corners 0, 2 and 3, with its last index stored as -3-1.
    vantrel_test::fbx::replaceOnce(fbx, "a: 0,2,-4", "a: 0,99,-4");  // control point 99 of 8
    const auto path = dir / "broken.fbx";
    writeFile(path, fbx);
    const auto manager = Manager::create();
    auto scene = manager->createScene("My Scene");
    auto importer = manager->createImporter();
    ASSERT_TRUE(importer->initialize(path.string()));
    ASSERT_TRUE(importer->import(*scene, manager->ioSettings()));
    // The model stays in the tree; only its geometry is dropped, which leaves mesh null.
    ASSERT_EQ(scene->rootNode()->children.size(), 1u);
    EXPECT_EQ(scene->rootNode()->children[0]->mesh, nullptr);
    bool reported = false;
    for (const auto& detail : scene->checkDetails())
        reported = reported || detail.find("out of range") != std::string::npos;
    EXPECT_TRUE(reported);
}

// An importer that was never initialized has no file to read, so import fails with the generic
// Failure code.
TEST(FbxImporter, ImportWithoutInitializeFails) {
    const auto manager = Manager::create();
    auto scene = manager->createScene("My Scene");
    Importer importer;
    EXPECT_FALSE(importer.import(*scene, manager->ioSettings()));
    EXPECT_EQ(importer.status().code, StatusCode::Failure);
}

TEST(FbxImporter, ManagerStatesVersions) {
    const auto manager = Manager::create();
    EXPECT_NE(manager->version().find("assimp"), std::string::npos);
    // Revision starts at -1 and major and minor at 0, so each check shows that the value was
    // written.
    int major = 0, minor = 0, revision = -1;
    manager->fileFormatVersion(major, minor, revision);
    EXPECT_EQ(major, 7);
    EXPECT_EQ(minor, 5);
    EXPECT_EQ(revision, 0);
}

}  // namespace
