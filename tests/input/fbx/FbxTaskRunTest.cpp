// A whole run of the program on an FBX input whose index frame and levels come from the box the
// FBX reader reports.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include <nlohmann/json.hpp>
#include <stb/stb_image_write.h>

#include "FbxFixture.h"
#include "app/TaskFixture.h"
#include "platform/cesium/TileFiles.h"
#include "progress/RepServer.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
namespace fx = vantrel_test::fbx;
using json = nlohmann::json;

// A 200 m x 200 m textured height field, Y up in centimetres (as the exporter writes), its
// texture beside the file under a Windows name.
void writeTerrainFbx(const fs::path& folder, int n) {
    // 64 x 64 RGB with varying bytes, so the texture is not one flat colour.
    std::vector<unsigned char> pixels(64 * 64 * 3);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(i * 7 % 251);
    // Written beside the FBX under the same file name as the material's Windows path at 495, which
    // does not exist here.
    stbi_write_png((folder / "ground.png").c_str(), 64, 64, 3, pixels.data(), 64 * 3);
    fx::MeshSpec grid;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            // n samples from -10000 to 10000 cm (200 m). n = 40 gives a step of 20000 / 39, about
            // 512.8 cm.
            const float x = -10000.0f + 20000.0f * i / (n - 1), z = -10000.0f + 20000.0f * j / (n - 1);
            // Height in Y is 700 cm plus a swing of up to 200 cm either way. The lowest sample can
            // fall anywhere near 5 m, which is why the box check matches only "(5.".
            grid.positions.push_back({x, 700.0f + 200.0f * std::sin(x / 2300.0f) * std::cos(z / 3100.0f), z});
            grid.normals.push_back({0.0f, 1.0f, 0.0f});
            grid.uvs.push_back({float(i) / (n - 1), float(j) / (n - 1)});
        }
    for (int j = 0; j + 1 < n; ++j)
        for (int i = 0; i + 1 < n; ++i) {
            const unsigned a = j * n + i;
            // For j = 0, i = 0 the quad is 0, 40, 41, 1 when n = 40.
            grid.faces.push_back({a, a + n, a + n + 1, a + 1});
        }
    fx::SceneSpec spec;
    // A Windows path that does not exist here: the reader has to find ground.png beside the FBX.
    spec.materials = {fx::MaterialSpec("ground", {1, 1, 1}, "C:\\survey\\textures\\ground.png")};
    spec.meshes.push_back(grid);
    spec.nodes.push_back(fx::NodeSpec("terrain"));
    spec.nodes.back().meshes = {0};
    vantrel_test::writeFile(folder / "terrain.fbx", fx::writeAscii(spec));
}

TEST(FbxTaskRun, ConvertsWithTheFrameFromTheReportedBox) {
    vantrel_test::TempDir dir("fbxrun");
    writeTerrainFbx(dir.path(), 40);
    // No spatial reference or minimum level for the index: both follow from the reader's box.
    const json task = {
        {"inputs", {{{"file", (dir / "terrain.fbx").string()}, {"srs", "ENU:48.2,16.37"}, {"maxLevel", 19}}}},
        {"index", {{"maxLevel", 19}, {"pixelSize", 256}, {"maxVertexCount", 800}}},
        {"output", {{"path", (dir / "out").string()}}},
        {"cach", {{"enable", true}}},
    };
    const fs::path taskFile = dir / "task.json";
    vantrel_test::writeFile(taskFile, task.dump(2));
    const fs::path logDir = dir / "log";
    fs::create_directories(logDir);
    // Paths are shell-quoted because the command is one string.
    const vantrel_test::RunResult run = vantrel_test::runProgram(
        "--task=" + vantrel_test::shellQuoted(taskFile.string()) +
            " --log_dir=" + vantrel_test::shellQuoted(logDir.string()) + " --taskserver=" +
            vantrel_test::shellQuoted(vantrel_test::unusedEndpoint()),
        dir.path());
    const std::string log = vantrel_test::infoLog(logDir);
    // On failure, the console output and the INFO log are both printed.
    ASSERT_EQ(run.code, 0) << run.output << log;
    EXPECT_NE(log.find("ComputeBoundingBoxMinMaxCenter success:"), std::string::npos);
    // Z up in metres: the heights (700..900 cm up in Y) became z 5..9 m.
    EXPECT_NE(log.find("(-100,100),(-100,100),(5."), std::string::npos);
    // The console names what was applied, once.
    const std::string applied = "] input " + (dir / "terrain.fbx").string() +
                                ": FBX unit centimetre (UnitScaleFactor 1) and Y up applied: scaled by 0.01, turned to Z up\n";
    const size_t shown = run.output.find(applied);
    EXPECT_NE(shown, std::string::npos) << run.output;
    // A second search starting past the first match must find nothing: the line is printed exactly
    // once.
    EXPECT_EQ(run.output.find(applied, shown + 1), std::string::npos) << run.output;
    EXPECT_NE(log.find("auto set input center as index srs"), std::string::npos);
    // Only maxLevel is given; minLevel 17 is derived.
    EXPECT_NE(log.find("minLevel:17 maxLevel:19"), std::string::npos);
    EXPECT_NE(log.find("load texture success:" + (dir / "ground.png").string()), std::string::npos);

    const json tileset = json::parse(vantrel_test::readFile(dir / "out" / "tileset.json"), nullptr, false);
    ASSERT_TRUE(tileset.is_object());
    EXPECT_EQ(tileset["asset"]["version"], "1.0");
    std::vector<fs::path> contents;
    for (const auto& entry : fs::recursive_directory_iterator(dir / "out"))
        if (entry.path().extension() == ".b3dm") contents.push_back(entry.path());
    ASSERT_FALSE(contents.empty());
    size_t textured = 0;
    for (const auto& file : contents) {
        vantrel_test::B3dmFile b3dm;
        vantrel_test::GlbFile glb;
        std::string why;
        ASSERT_TRUE(vantrel_test::parseB3dm(vantrel_test::readFile(file), b3dm, why)) << file << why;
        ASSERT_TRUE(vantrel_test::parseGlb(b3dm.glb, glb, why)) << file << why;
        // Counts tiles whose glTF lists at least one image.
        textured += glb.doc.contains("images") && !glb.doc["images"].empty();
    }
    EXPECT_GT(textured, 0u);
    std::string why;
    // validateGlb returns reports keyed by file path, or null with why set.
    const json reports = vantrel_test::validateGlb(contents, why);
    ASSERT_FALSE(reports.is_null()) << why;
    for (const auto& file : contents) EXPECT_EQ(reports[file.string()]["issues"]["numErrors"], 0) << file;
}

}  // namespace
