#include "platform/tiles/cesium/TileIndexReader.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/TestSupport.h"

namespace vantrel_test {
namespace {

using json = nlohmann::json;

// Column-major, as tileset.json stores them.
const json kMoveX = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1000, 0, 0, 1};  // by 1000 along x
const json kDouble = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
const json kTurnZ = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};  // +90 degrees about z
const json kMoveZ = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 5, 1};   // by 5 along z

// Each content's frame is the product of the transforms from its tile up to the root, through
// external tile sets too: a client draws the content's point (1, 2, 3) where the table says.
TEST(TileIndexReader, ContentFramesCarryEveryTransformAboveThem) {
    TempDir dir("tile-index");
    PELK::Cesium::CesiumOutput output;
    json task = {{"output", {{"path", dir.str()}}}};
    ASSERT_TRUE(output.loadConfig(task));
    const json root = {
        {"transform", kMoveX},
        {"children",
         {{{"transform", kDouble}, {"content", {{"uri", "a.b3dm"}}}},
          {{"content", {{"uri", "b.b3dm"}}},
           {"children", {{{"transform", kTurnZ}, {"content", {{"uri", "sub/external.json"}}}}}}}}}};
    writeFile(dir / "tileset.json", json{{"asset", {{"version", "1.0"}}}, {"root", root}}.dump());
    const json external = {{"transform", kMoveZ}, {"content", {{"uri", "c.b3dm"}}}};
    writeFile(dir / "sub" / "external.json", json{{"asset", {{"version", "1.0"}}}, {"root", external}}.dump());

    PELK::Cesium::ContentFrames frames;
    std::string why;
    ASSERT_TRUE(PELK::Cesium::readContentFrames(output, false, frames, why)) << why;
    const struct {
        const char* content;
        osg::Vec3d drawnAt;
    } cases[] = {
        {"a.b3dm", {1002, 4, 6}},    // doubled, then moved
        {"b.b3dm", {1001, 2, 3}},    // moved
        {"sub/c.b3dm", {998, 1, 8}},  // raised, turned, then moved
    };
    EXPECT_EQ(frames.size(), std::size(cases));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        ASSERT_EQ(frames.count(c.content), 1u);
        EXPECT_LT((osg::Vec3d(1, 2, 3) * frames.at(c.content) - c.drawnAt).length(), 1e-9);
    }
}

}  // namespace
}  // namespace vantrel_test
