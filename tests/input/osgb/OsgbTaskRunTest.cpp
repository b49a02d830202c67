// A whole run of the program over a generated OSGB tile-set folder, with the index frame and
// levels derived from the box the reader reports.
#include <gtest/gtest.h>

#include "app/TaskFixture.h"
#include "input/osgb/OsgbFixture.h"
#include "platform/cesium/TileFiles.h"
#include "progress/RepServer.h"
#include "support/TestSupport.h"

using namespace vantrel_test;
namespace fs = std::filesystem;

TEST(OsgbTaskRun, TileSetFolderConvertsWithAnAutomaticIndexFrame) {
    TempDir dir("osgbrun");
    const fs::path tiles = dir / "tiles";
    ASSERT_TRUE(osgb::writeTileSet(tiles.string()));
    const nlohmann::json task = {
        {"inputs", {{{"file", tiles.string()}, {"srs", "EPSG:32650"}, {"srsorigin", "500000,3400000,20"},
                     {"maxLevel", 20}}}},
        {"index", {{"pixelSize", 256}, {"maxVertexCount", 2000}}},
        {"output", {{"path", (dir / "out").string()}}},
    };
    writeFile(dir / "task.json", task.dump(2));
    const fs::path logs = dir / "logs";
    fs::create_directories(logs);
    const RunResult run = runProgram("--task=" + shellQuoted((dir / "task.json").string()) +
                                         " --log_dir=" + shellQuoted(logs.string()) +
                                         " --taskserver=" + shellQuoted(unusedEndpoint()),
                                     dir.path());
    ASSERT_EQ(run.code, 0) << run.output;
    const std::string log = infoLog(logs);
    // The frame is placed at the folder's box (its tiles span 410 m): the deepest cube that holds it is level 16 (611 m).
    EXPECT_NE(log.find("auto set input center as index srs"), std::string::npos);
    EXPECT_NE(log.find("indexConfig  finished  minLevel:16 maxLevel:20"), std::string::npos) << log;
    EXPECT_NE(log.find("add model finished"), std::string::npos);
    EXPECT_EQ(log.find("load model failed:"), std::string::npos);
    EXPECT_TRUE(fs::exists(dir / "out" / "tileset.json"));

    // The contents are valid b3dm files with baked textures; the tiles of the input's own pieces
    // hold the untextured drawable's triangles (8, cut at the cubes' faces) untextured.
    std::vector<fs::path> contents;
    for (const auto& entry : fs::recursive_directory_iterator(dir / "out"))
        if (entry.path().extension() == ".b3dm") contents.push_back(entry.path());
    ASSERT_FALSE(contents.empty());
    size_t textured = 0, untexturedTriangles = 0;
    for (const auto& file : contents) {
        B3dmFile b3dm;
        GlbFile glb;
        std::string why;
        ASSERT_TRUE(parseB3dm(readFile(file), b3dm, why)) << file << why;
        ASSERT_TRUE(parseGlb(b3dm.glb, glb, why)) << file << why;
        textured += glb.doc.contains("images") && !glb.doc["images"].empty();
        for (const auto& mesh : glb.doc["meshes"])
            for (const auto& primitive : mesh["primitives"]) {
                const auto& material = glb.doc["materials"][primitive["material"].get<size_t>()];
                const auto& indices = glb.doc["accessors"][primitive["indices"].get<size_t>()];
                if (!material["pbrMetallicRoughness"].contains("baseColorTexture"))
                    untexturedTriangles += indices["count"].get<size_t>() / 3;
            }
    }
    EXPECT_GT(textured, 0u);
    EXPECT_GE(untexturedTriangles, 8u);
    std::string why;
    const nlohmann::json reports = validateGlb(contents, why);
    ASSERT_FALSE(reports.is_null()) << why;
    for (const auto& file : contents) EXPECT_EQ(reports[file.string()]["issues"]["numErrors"], 0) << file;
}
