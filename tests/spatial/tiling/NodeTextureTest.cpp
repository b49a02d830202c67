#include "spatial/NodeTexture.h"

#include <cmath>
#include <functional>
#include <limits>

#include "core/Model.h"
#include "spatial/NodeMethods.h"
#include "spatial/Surface.h"
#include "spatial/tiling/TilingFixture.h"
#include "support/LogCapture.h"

namespace PELK {
namespace {

using vantrel_test::LogCapture;

// Stands in for the texture bake: records what it is asked and gives the mesh a grey texture of
// side(limit) texels a side, or fails for the limit failAt.
struct FakeBake {
    std::function<int32_t(int32_t)> side = [](int32_t limit) { return limit; };
    int32_t failAt = -1;
    std::vector<int32_t> sizes;
    std::vector<bool> rgb;
    std::vector<std::string> labels;
    std::vector<double> viewerPixels;
    std::vector<std::vector<size_t>> sourceVertices;  // per request, each source mesh's vertex count

    TextureBake function() {
        return [this](Mesh& mesh, BakeRequest& request) { return bake(mesh, request); };
    }
    bool bake(Mesh& mesh, BakeRequest& request) {
        sizes.push_back(request.size);
        rgb.push_back(request.rgb);
        labels.push_back(request.label);
        viewerPixels.push_back(request.viewerPixel);
        std::vector<size_t> counts;
        for (const auto& m : request.source->meshes) counts.push_back(m->vertices.size());
        sourceVertices.push_back(counts);
        if (request.size == failAt) return false;
        const int32_t s = side(request.size);
        std::vector<unsigned char> bytes(size_t(s) * s * 3, 120);
        auto texture = std::make_shared<Texture>();
        texture->setData(bytes.data(), s, s, 3, false);
        auto material = std::make_shared<Material>();
        material->diffuseTexture = texture;
        mesh.material = material;
        mesh.uvs.assign(mesh.vertices.size(), osg::Vec2f(0.5f, 0.5f));
        return true;
    }
};

GeometryOptions keepOptions() {
    GeometryOptions o;
    o.method = int32_t(GeometryProcessMethod::KeepCuted);
    return o;
}

TextureOptions textureOptions(int32_t pixelSize, int32_t maxPixelSize) {
    TextureOptions o;
    o.pixelSize = pixelSize;
    o.maxPixelSize = maxPixelSize;
    o.method = int32_t(TextureProcessMethod::FromCuted);
    return o;
}

// A piece in the node's cube whose uvs span [0, uvExtent]^2 (NaN when uvExtent is NaN).
MeshRef piece(const SpatialIndexNode& node, const std::shared_ptr<Material>& material, float uvExtent) {
    const double t = node.tileSize;
    auto p = gridPiece(2, node.xMin() + 0.1 * t, node.xMax() - 0.1 * t, node.yMin() + 0.1 * t, node.yMax() - 0.1 * t,
                       node.zMin() + 0.5 * t);
    for (osg::Vec2f& uv : p->uvs) uv *= uvExtent;
    p->material = material;
    EXPECT_TRUE(saveSpatialMesh(node.cache(), p));
    return MeshRef{p->id, p->vertices.size()};
}

AtlasBreak breakOf(double refs, double use, int32_t side, int32_t maxPixelSize) {
    TextureStatistics sta;
    sta.refsPixels = refs;
    sta.usePixels = use;
    return nextAtlasBreak(side, side, sta, maxPixelSize);
}

TEST(NextAtlasBreak, RulesInOrderWith64BitProducts) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double big = 1e30;
    struct Case {
        double refs, use;
        int32_t side, maxPixelSize;
        AtlasBreak expected;
    } cases[] = {
        {big, big, 1024, 2048, AtlasBreak::None},        // 4 x 1024^2 = 2048^2: not more
        {big, big, 1025, 2048, AtlasBreak::MaxPixels},
        {4194304, big, 1024, 4096, AtlasBreak::None},    // equal to the sources' texels: not more
        {4194303, big, 1024, 4096, AtlasBreak::RefsPixels},
        {4194303, 0, 1024, 4096, AtlasBreak::RefsPixels},  // the sources' rule comes first
        {big, 4194303, 1024, 4096, AtlasBreak::UsePixels},
        {big, 0, 1024, 1, AtlasBreak::UsePixels},          // before the size cap
        {0, 0, 0, 0, AtlasBreak::None},
        {big, nan, 1024, 4096, AtlasBreak::None},           // NaN never stops
        {big, nan, 1025, 2048, AtlasBreak::MaxPixels},
        {1000, nan, 1024, 4096, AtlasBreak::RefsPixels},
        // 4 x 32768^2 = 2^32 and 65536^2 = 2^32 wrap to 0 in 32 bits.
        {big, big, 32768, 65535, AtlasBreak::MaxPixels},
        {big, big, 32768, 65536, AtlasBreak::None},
        {big, big, 16384, 65536, AtlasBreak::None},
        {4294967295.0, big, 32768, 65536, AtlasBreak::RefsPixels},
    };
    for (const Case& c : cases)
        EXPECT_EQ(breakOf(c.refs, c.use, c.side, c.maxPixelSize), c.expected)
            << c.refs << " " << c.use << " " << c.side << " " << c.maxPixelSize;
}

class NodeTexture : public CacheFixture {
protected:
    // Textures of 512 x 512 texels, stored once per test and shared by the cases.
    std::shared_ptr<Material> material(size_t k) {
        while (materials.size() <= k) materials.push_back(texturedMaterial(storedTexture(cache(), 512, 512, 3)));
        return materials[k];
    }
    // A node of the opaque tree with pieces and a kept geometry result.
    std::shared_ptr<SpatialIndexNode> node(int32_t x, const std::vector<MeshRef>& pieces) {
        auto n = std::make_shared<SpatialIndexNode>(&opaque, x, 0, 0, 18);
        n->cutMeshes = pieces;
        EXPECT_TRUE(keepCuted(*n, keepOptions()));
        return n;
    }

    SpatialIndex opaque{cache(), nullptr, true};
    SpatialIndex alpha{cache(), nullptr, false};
    std::vector<std::shared_ptr<Material>> materials;
};

TEST_F(NodeTexture, StoppingRules) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    auto fills = [](int32_t limit) { return limit; };
    auto eighth = [](int32_t limit) { return limit / 8; };
    auto small = [](int32_t) { return 64; };
    struct Case {
        const char* name;
        int32_t pixelSize, maxPixelSize;
        int textures;     // pieces with distinct 512^2 textures (0: one untextured piece)
        float uvExtent;   // each piece uses uvExtent^2 of its texture
        bool nanPiece;    // one more piece whose uvs are not numbers
        bool children;
        std::function<int32_t(int32_t)> side;
        int32_t failAt;
        std::vector<int32_t> sizes;
        const char* stop;  // the break line, or null
        bool us;
    } cases[] = {
        // 64 x 512^2 = 4096^2 source texels; uv extents a little over 1 keep the used texels clear
        // of the rule's equality (areas are summed in floating point).
        {"bakes filling their limits end at 2048", 256, 2048, 64, 1.01f, false, false, fills, -1,
         {256, 512, 1024, 2048}, "options.maxPixelSize", false},
        {"all source texels bounded: the kept pieces show too", 256, 2048, 1, 1.01f, false, false, fills, -1,
         {256, 512}, "sta.refsPixels", true},
        {"texels the pieces use", 256, 2048, 1, 0.5f, false, false, fills, -1, {256}, "nextAltLasPixels > usePixels",
         false},
        {"used texels a quarter", 256, 2048, 64, 0.26f, false, false, fills, -1, {256, 512, 1024},
         "nextAltLasPixels > usePixels", false},
        {"usePixels NaN never stops", 256, 2048, 64, 0.26f, true, false, fills, -1, {256, 512, 1024, 2048},
         "options.maxPixelSize", false},
        {"untextured leaf", 256, 2048, 0, 1, false, false, fills, -1, {256}, "sta.refsPixels", true},
        {"a node with children gets one result", 256, 2048, 64, 1.01f, false, true, fills, -1, {256}, nullptr, false},
        {"maxPixelSize squared in 64 bits", 256, 65536, 1, 1.01f, false, false, eighth, -1,
         {256, 512, 1024, 2048, 4096}, "sta.refsPixels", true},
        {"a failed bake keeps the smaller results", 256, 2048, 64, 1.01f, false, false, fills, 1024, {256, 512, 1024},
         "atlas break by failed:", false},
        {"limits past the int range", 1 << 29, 2048, 64, 1.01f, false, false, small, -1, {1 << 29, 1 << 30},
         "atlas break by size:", false},
    };
    int32_t x = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<MeshRef> pieces;
        SpatialIndexNode probe(&opaque, x, 0, 0, 18);
        for (int k = 0; k < c.textures; ++k) pieces.push_back(piece(probe, material(k), c.uvExtent));
        if (c.textures == 0)
            for (int k = 0; k < 2; ++k) pieces.push_back(piece(probe, std::make_shared<Material>(), 1));
        if (c.nanPiece) pieces.push_back(piece(probe, material(0), nan));
        auto n = node(x++, pieces);
        if (c.children) n->split();

        FakeBake bake;
        bake.side = c.side;
        bake.failAt = c.failAt;
        LogCapture log;
        const bool ok = textureFromCuted(*n, textureOptions(c.pixelSize, c.maxPixelSize), bake.function());
        EXPECT_TRUE(ok);
        EXPECT_EQ(bake.sizes, c.sizes);
        // Each atlas's tile is drawn until its parent's error, twice its own, spans 16 pixels:
        // a pixel of a cube edge over the atlas's side limit.
        ASSERT_EQ(bake.viewerPixels.size(), bake.sizes.size());
        for (size_t k = 0; k < bake.sizes.size(); ++k)
            EXPECT_NEAR(bake.viewerPixels[k] * bake.sizes[k], 1.0, 1e-6) << bake.sizes[k];
        EXPECT_EQ(n->us, c.us);
        EXPECT_EQ(n->textureMethod, TextureProcessMethod::FromCuted);
        if (c.stop)
            EXPECT_TRUE(log.hasAll(google::WARNING, {"atlas break by", c.stop, n->id}));
        else
            EXPECT_FALSE(log.has(google::WARNING, "atlas break by"));
        // One line for the node's untextured pieces, naming it.
        EXPECT_EQ(log.count(google::WARNING, "m->material->diffuseTexture empty"), c.textures == 0 ? 1u : 0u);
        if (c.textures == 0)
            EXPECT_TRUE(log.has(google::WARNING, "m->material->diffuseTexture empty node:" + n->id + " pieces:2"));

        // One stored result per successful bake, in order, each with its baked texture.
        const size_t baked = c.sizes.size() - (c.failAt > 0 ? 1 : 0);
        ASSERT_EQ(n->results.size(), baked);
        for (size_t k = 0; k < baked; ++k) {
            auto result = loadSpatialMesh(cache(), n->results[k].id);
            ASSERT_TRUE(result && result->material && result->material->diffuseTexture);
            EXPECT_EQ(result->material->diffuseTexture->width, c.side(c.sizes[k]));
            EXPECT_FALSE(result->material->diffuseTexture->id.empty());
        }
        // Memory of the cache, not of the test: the next case starts clean.
        cache().memory.clear();
    }
}

TEST_F(NodeTexture, ResultsAreClippedStoredAndFollowTheTree) {
    // A piece reaching past the cube: the result is clipped to the exact cube.
    SpatialIndexNode probe(&alpha, 0, 0, 0, 18);
    const double t = probe.tileSize;
    auto wide = gridPiece(5, probe.xMin() - 0.5 * t, probe.xMax() + 0.5 * t, probe.yMin() + 0.1 * t,
                          probe.yMax() - 0.1 * t, probe.zMin() + 0.5 * t);
    wide->material = material(0);
    ASSERT_TRUE(saveSpatialMesh(cache(), wide));

    auto n = std::make_shared<SpatialIndexNode>(&alpha, 0, 0, 0, 18);
    n->cutMeshes = {MeshRef{wide->id, wide->vertices.size()}};
    ASSERT_TRUE(keepCuted(*n, keepOptions()));
    // A geometry reaching past the cube, as a bake may leave it.
    n->resultId = wide->id;

    FakeBake bake;
    ASSERT_TRUE(textureFromCuted(*n, textureOptions(256, 2048), bake.function()));
    EXPECT_EQ(bake.rgb, std::vector<bool>{false});  // the transparent tree keeps alpha
    ASSERT_EQ(n->results.size(), 1u);
    auto result = loadSpatialMesh(cache(), n->results[0].id);
    ASSERT_TRUE(result);
    EXPECT_EQ(n->results[0].vertexCount, result->vertices.size());
    EXPECT_NEAR(result->xMax() - result->xMin(), t, 1e-6);
    for (const osg::Vec3d& v : result->vertices) {
        EXPECT_GE(v.x(), n->xMin() - 1e-6);
        EXPECT_LE(v.x(), n->xMax() + 1e-6);
    }
    // The result's texture is stored and comes back from the store.
    cache().memory.clear();
    auto reloaded = loadSpatialMesh(cache(), n->results[0].id);
    ASSERT_TRUE(reloaded && reloaded->material && reloaded->material->diffuseTexture);
    EXPECT_EQ(reloaded->material->diffuseTexture->width, 256);
}

TEST_F(NodeTexture, FailuresKeepTheEarlierResults) {
    auto n = node(0, {piece(SpatialIndexNode(&opaque, 0, 0, 0, 18), material(0), 1)});
    const std::vector<MeshRef> earlier = {{"earlier", 7}};
    n->results = earlier;
    n->us = true;
    n->textureMethod = TextureProcessMethod::FromCuted;

    FakeBake failing;
    failing.failAt = 256;
    {
        LogCapture log;
        EXPECT_FALSE(textureFromCuted(*n, textureOptions(256, 2048), failing.function()));
        EXPECT_TRUE(log.hasAll(google::WARNING, {"atlas break by failed:", n->id}));
    }
    EXPECT_EQ(n->results, earlier);
    EXPECT_TRUE(n->us);

    FakeBake bake;
    n->resultId = "missing";
    {
        LogCapture log;
        EXPECT_FALSE(textureFromCuted(*n, textureOptions(256, 2048), bake.function()));
        EXPECT_FALSE(textureFromChildren(*n, textureOptions(256, 2048), bake.function()));
        EXPECT_EQ(log.count(google::ERROR, "  load result failed:" + n->id), 2u);
    }
    EXPECT_TRUE(bake.sizes.empty());
    EXPECT_EQ(n->results, earlier);
}

TEST_F(NodeTexture, ResultClippedAwayIsNotAResult) {
    auto n = node(0, {piece(SpatialIndexNode(&opaque, 0, 0, 0, 18), material(0), 1)});
    // A mesh wholly outside the cube in node-local units.
    auto outside = std::make_shared<Mesh>();
    outside->vertices = {{2.f, 2.f, 2.f}, {3.f, 2.f, 2.f}, {2.f, 3.f, 2.f}};
    outside->triangles = {osg::Vec3ui(0, 1, 2)};
    LogCapture log;
    n->results.clear();
    EXPECT_FALSE(saveLocalResult(*n, outside));
    EXPECT_TRUE(log.has(google::INFO, "saveResult interWithAABB failed"));
    EXPECT_TRUE(n->results.empty());
}

TEST_F(NodeTexture, FromChildrenBakesOnceFromTheLargestNextLevelResults) {
    auto n = node(3, {piece(SpatialIndexNode(&opaque, 3, 0, 0, 18), material(0), 1)});
    n->geometryMethod = GeometryProcessMethod::ReconFromChildren;
    // Next-level nodes with a small (4 vertices) and a large (9 vertices) result: two children,
    // two in the ring around them, one just past the ring, one without results.
    auto stored = [&](int32_t x, int32_t y, int32_t z, bool withResults) {
        SpatialIndexNode next(&opaque, x, y, z, 19);
        if (withResults) {
            const double t = next.tileSize;
            for (int grid : {2, 3}) {
                auto p = gridPiece(grid, next.xMin(), next.xMax(), next.yMin(), next.yMax(), next.zMin() + 0.5 * t);
                p->material = material(1);
                ASSERT_TRUE(saveSpatialMesh(cache(), p));
                next.results.push_back(MeshRef{p->id, p->vertices.size()});
            }
        }
        ASSERT_TRUE(next.save(cache()));
    };
    stored(6, 0, 0, true);
    stored(7, 1, 1, true);
    stored(5, -1, 0, true);
    stored(8, 2, 2, true);
    stored(9, 0, 0, true);  // outside the ring
    stored(6, 1, 0, false);

    FakeBake bake;
    TextureOptions options = textureOptions(256, 2048);
    options.method = int32_t(TextureProcessMethod::FromChildren);
    n->us = false;
    ASSERT_TRUE(textureFromChildren(*n, options, bake.function()));
    EXPECT_EQ(bake.sizes, std::vector<int32_t>{256});
    ASSERT_EQ(bake.sourceVertices.size(), 1u);
    EXPECT_EQ(bake.sourceVertices[0], (std::vector<size_t>{9, 9, 9, 9}));
    EXPECT_EQ(n->textureMethod, TextureProcessMethod::FromChildren);
    ASSERT_EQ(n->results.size(), 1u);
    // Triangles of their own: the result was rebuilt from the next level.
    auto result = loadSpatialMesh(cache(), n->results[0].id);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->vertices.size(), result->triangles.size() * 3);

    // Without next-level results the source model has no root: no bake, earlier results stay.
    auto lonely = node(40, {piece(SpatialIndexNode(&opaque, 40, 0, 0, 18), material(0), 1)});
    lonely->results = {{"earlier", 3}};
    FakeBake unused;
    EXPECT_FALSE(textureFromChildren(*lonely, options, unused.function()));
    EXPECT_TRUE(unused.sizes.empty());
    EXPECT_EQ(lonely->results, (std::vector<MeshRef>{{"earlier", 3}}));
}

// A node whose texture cannot be made, and that has no earlier results, still gets a tile of its
// triangles: its geometry result, untextured, with one WARNING naming the node, its inputs and why.
TEST_F(NodeTexture, ANodeWithoutTextureKeepsItsTrianglesUntextured) {
    struct Case {
        const char* name;
        bool fromChildren;
        const char* reason;
    } cases[] = {
        {"from its pieces, every bake failing", false, "no atlas could be baked from its pieces"},
        {"from a next level without results", true, "the next level has no results"},
    };
    int32_t x = 60;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SpatialIndexNode probe(&opaque, x, 0, 0, 18);
        std::vector<MeshRef> pieces;
        for (const char* source : {"house", "tree", "house"}) {
            const double t = probe.tileSize;
            auto p = gridPiece(3, probe.xMin() + 0.1 * t, probe.xMax() - 0.1 * t, probe.yMin() + 0.1 * t,
                               probe.yMax() - 0.1 * t, probe.zMin() + 0.5 * t);
            p->material = material(0);
            p->objID = source;
            ASSERT_TRUE(saveSpatialMesh(cache(), p));
            pieces.push_back(MeshRef{p->id, p->vertices.size()});
        }
        auto n = node(x++, pieces);
        const auto geometry = loadSpatialMesh(cache(), n->resultId);
        ASSERT_TRUE(geometry);
        TextureOptions options = textureOptions(256, 2048);
        FakeBake bake;
        bake.failAt = 256;
        LogCapture log;
        if (c.fromChildren) {
            n->geometryMethod = GeometryProcessMethod::ReconFromChildren;
            options.method = int32_t(TextureProcessMethod::FromChildren);
            EXPECT_FALSE(textureFromChildren(*n, options, bake.function()));
            EXPECT_TRUE(bake.sizes.empty());
        } else {
            EXPECT_FALSE(textureFromCuted(*n, options, bake.function()));
            ASSERT_EQ(bake.labels.size(), 1u);
            EXPECT_EQ(bake.labels[0], "node:" + n->id + " inputs:house,tree");
        }
        EXPECT_EQ(log.count(google::WARNING, "texture not made"), 1u);
        EXPECT_TRUE(log.hasAll(google::WARNING, {"texture not made", "node:" + n->id, "inputs:house,tree", c.reason}));
        EXPECT_EQ(n->textureMethod, TextureProcessMethod::UnProcess);
        ASSERT_EQ(n->results.size(), 1u);
        auto result = loadSpatialMesh(cache(), n->results[0].id);
        ASSERT_TRUE(result);
        EXPECT_NE(result->id, geometry->id);
        EXPECT_TRUE(!result->material || !result->material->diffuseTexture);
        EXPECT_TRUE(result->uvs.empty());
        EXPECT_EQ(result->vertices, geometry->vertices);
        EXPECT_EQ(result->triangles, geometry->triangles);
        cache().memory.clear();
    }
}

// A node whose pieces leave nothing in its cube (they reach only into the margin, lie in its
// upper face, which the next cube holds, or reach in by a strip narrower than the float32 spacing
// there, as a surface meant for the lower face but read in single precision does) has no surface
// to show: it is not rebuilt, and gets no bake, no tile, no ERROR.
TEST_F(NodeTexture, ANodeWithNothingInItsCubeGetsNoTileAndNoError) {
    struct Case {
        const char* name;
        double x0, x1, z;  // in cube edges from the cube's lower corner; pieces reach past the cube
        bool fromChildren;
        double sliver = 0;  // when not 0: x1 is the lower face plus this share of the float32 spacing there
    } cases[] = {
        {"pieces in the margin only", 1.001, 1.01, 0.5, false},
        {"pieces in the upper face", 0.1, 1.5, 1.0, false},
        {"pieces in the upper face, from the next level", 0.1, 1.5, 1.0, true},
        {"pieces a rounding sliver past the lower face", -0.5, 0, 0.5, false, 0.25},
        {"pieces a rounding sliver past the lower face, from the next level", -0.5, 0, 0.5, true, 0.25},
    };
    int32_t x = 80;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SpatialIndexNode probe(&opaque, x, 0, 0, 18);
        const double t = probe.tileSize;
        const double x1 = c.sliver > 0 ? probe.xMin() + c.sliver * floatSpacing(probe.xMin()) : probe.xMin() + c.x1 * t;
        auto p = gridPiece(3, probe.xMin() + c.x0 * t, x1, probe.yMin() + 0.1 * t, probe.yMax() - 0.1 * t,
                           probe.zMin() + c.z * t);
        p->material = material(0);
        ASSERT_TRUE(saveSpatialMesh(cache(), p));
        auto n = node(x++, {MeshRef{p->id, p->vertices.size()}});
        EXPECT_FALSE(holdsSurfaceInCube(*n));
        TextureOptions options = textureOptions(256, 2048);
        FakeBake bake;
        LogCapture log;
        if (c.fromChildren) {
            n->geometryMethod = GeometryProcessMethod::ReconFromChildren;
            options.method = int32_t(TextureProcessMethod::FromChildren);
            EXPECT_FALSE(textureFromChildren(*n, options, bake.function()));
        } else {
            EXPECT_FALSE(textureFromCuted(*n, options, bake.function()));
        }
        EXPECT_TRUE(bake.sizes.empty());
        EXPECT_TRUE(n->results.empty());
        EXPECT_EQ(n->textureMethod, TextureProcessMethod::UnProcess);
        EXPECT_EQ(log.count(google::ERROR), 0u);
        EXPECT_EQ(log.count(google::WARNING), 0u);
        EXPECT_TRUE(log.has(google::INFO, "no surface within the cube, no tile: node:" + n->id));
        cache().memory.clear();
    }
}

}  // namespace
}  // namespace PELK
