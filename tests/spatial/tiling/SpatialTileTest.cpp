// A tile's content built from cached pieces: the pieces' surfaces as the written glb shows them.
#include "spatial/SpatialTile.h"

#include "platform/cesium/TileFiles.h"
#include "platform/tiles/SpatialReference.h"
#include "spatial/tiling/TilingFixture.h"
#include "support/ViewerColour.h"

namespace PELK {
namespace {

using json = nlohmann::json;

class SpatialTileTest : public CacheFixture {};

std::shared_ptr<Material> colouredMaterial(const osg::Vec4f& color, float opacity) {
    auto material = std::make_shared<Material>();
    material->color = color;
    material->opacity = opacity;
    return material;
}

// Untextured pieces look as their atlases do: the material colour as the base colour (displayed as
// the sRGB colour it is), with the alpha a transparent piece keeps. Every piece is unlit, as the
// atlases are, the plain white ones and those whose texture was not found too.
TEST_F(SpatialTileTest, UntexturedPiecesCarryTheirMaterialColour) {
    const osg::Vec4f red(0.8f, 0.2f, 0.2f, 1.0f);
    const struct {
        const char* what;
        std::shared_ptr<Material> material;
        json factor;  // null: none written
        const char* alphaMode;
        bool unlit;
    } cases[] = {
        {"opaque colour", colouredMaterial(red, 1.0f), {0.8, 0.2, 0.2, 1.0}, "OPAQUE", true},
        {"translucent colour", colouredMaterial(red, 0.5f), {0.8, 0.2, 0.2, 0.5}, "BLEND", true},
        {"colour alpha in the opaque tree", colouredMaterial({0.8f, 0.2f, 0.2f, 0.5f}, 1.0f),
         {0.8, 0.2, 0.2, 1.0}, "OPAQUE", true},
        {"white", colouredMaterial({1, 1, 1, 1}, 1.0f), nullptr, "OPAQUE", true},
        {"no material", nullptr, nullptr, "OPAQUE", true},
        {"textured", texturedMaterial(storedTexture(cache(), 8, 8, 3)), nullptr, "OPAQUE", true},
    };
    cases[5].material->color = red;  // a texture takes no tint, as in the bake

    SpatialTile tile;
    tile.cache = &cache();
    tile.transform = SpatialReference::create("ENU:48.2,16.37", "0,0,0")->matrix;
    Cesium::CesiumB3dm content;
    for (size_t k = 0; k < std::size(cases); ++k) {
        auto piece = gridPiece(3, 10.0 * k, 10.0 * k + 8, 0, 8, 1);
        piece->material = cases[k].material;
        ASSERT_TRUE(saveSpatialMesh(cache(), piece));
        ASSERT_TRUE(tile.createB3dm(content, piece->id));
    }
    tile.convertTextures();
    osg::BoundingBoxd box;
    std::string bytes;
    ASSERT_TRUE(content.toBytes(tile.transform, box, 90, bytes));
    const auto file = dir.path() / "tile.b3dm";
    vantrel_test::writeFile(file, bytes);

    vantrel_test::B3dmFile b3dm;
    vantrel_test::GlbFile glb;
    std::string why;
    ASSERT_TRUE(vantrel_test::parseB3dm(bytes, b3dm, why)) << why;
    ASSERT_TRUE(vantrel_test::parseGlb(b3dm.glb, glb, why)) << why;
    ASSERT_EQ(glb.doc["meshes"].size(), std::size(cases));
    for (size_t k = 0; k < std::size(cases); ++k) {
        SCOPED_TRACE(cases[k].what);
        const json& material = glb.doc["materials"][glb.doc["meshes"][k]["primitives"][0]["material"].get<int>()];
        const json& pbr = material["pbrMetallicRoughness"];
        if (cases[k].factor.is_null()) {
            EXPECT_FALSE(pbr.contains("baseColorFactor")) << material.dump();
        } else {
            ASSERT_TRUE(pbr.contains("baseColorFactor")) << material.dump();
            for (size_t c = 0; c < 3; ++c)
                EXPECT_NEAR(vantrel_test::srgbEncoded(pbr["baseColorFactor"][c]), cases[k].factor[c], 1e-6);
            EXPECT_NEAR(pbr["baseColorFactor"][3], cases[k].factor[3], 1e-6);
        }
        EXPECT_EQ(material.value("alphaMode", "OPAQUE"), cases[k].alphaMode);
        EXPECT_EQ(material.contains("extensions") && material["extensions"].contains("KHR_materials_unlit"),
                  cases[k].unlit);
        EXPECT_EQ(pbr.contains("baseColorTexture"), k == 5);
    }

    const json reports = vantrel_test::validateGlb({file}, why);
    ASSERT_FALSE(reports.is_null()) << why;
    const json& issues = reports[file.string()]["issues"];
    EXPECT_EQ(issues["numErrors"], 0) << issues.dump(1);
    for (const auto& message : issues["messages"])
        if (message["severity"].get<int>() <= 1) {
            EXPECT_EQ(message["code"], "UNUSED_OBJECT") << message.dump();
        }
}

}  // namespace
}  // namespace PELK
