#include "spatial/TileSetCheck.h"

#include <functional>
#include <initializer_list>

#include "support/LogCapture.h"
#include "platform/tiles/SpatialReference.h"
#include "spatial/NodeRebuild.h"
#include "spatial/OctreeGrid.h"
#include "spatial/SpatialTile.h"
#include "spatial/Surface.h"
#include "spatial/TilesOutput.h"
#include "spatial/tiling/TilingFixture.h"

namespace PELK {
namespace {

using json = nlohmann::json;
using vantrel_test::LogCapture;

// A grid over the node's cube enlarged by `grow` of its edge on the x and y sides (negative:
// shrunk), halfway up, stored.
MeshRef storedGrid(const SpatialIndexNode& node, int n, double grow, const std::shared_ptr<Material>& material) {
    const double t = node.tileSize, g = grow * t;
    auto piece = gridPiece(n, node.xMin() - g, node.xMax() + g, node.yMin() - g, node.yMax() + g,
                           node.zMin() + 0.5 * t);
    piece->material = material;
    EXPECT_TRUE(saveSpatialMesh(node.cache(), piece));
    return MeshRef{piece->id, piece->vertices.size()};
}

// A grid beside the cube, within the insertion margin of its +x face.
MeshRef storedGridInMargin(const SpatialIndexNode& node) {
    const double t = node.tileSize;
    auto piece = gridPiece(3, node.xMax() + 0.001 * t, node.xMax() + 0.01 * t, node.yMin(), node.yMax(),
                           node.zMin() + 0.5 * t);
    EXPECT_TRUE(saveSpatialMesh(node.cache(), piece));
    return MeshRef{piece->id, piece->vertices.size()};
}

// A grid from the neighbour below the cube's -x face that reaches into the cube by a quarter of the
// float32 spacing there: a surface meant for that face, read in single precision.
MeshRef storedSliverPastLowerFace(const SpatialIndexNode& node) {
    const double t = node.tileSize;
    auto piece = gridPiece(3, node.xMin() - 0.5 * t, node.xMin() + 0.25 * floatSpacing(node.xMin()), node.yMin(),
                           node.yMax(), node.zMin() + 0.5 * t);
    EXPECT_TRUE(saveSpatialMesh(node.cache(), piece));
    return MeshRef{piece->id, piece->vertices.size()};
}

constexpr double kMargin = 4.0 / 256;

struct Expected {
    std::string node;
    bool noTile = false;
    std::string tile;
    double tileShare = 0;  // tile area over the cube's face area
    double pieceShare = 0;
    uint64_t piecesUnread = 0;
    uint64_t tileMeshesUnread = 0;
    bool leaf = true;
    bool departs = false;  // the tile does not follow the pieces within its geometric error
};

class TileSetCheckTest : public CacheFixture {
protected:
    void SetUp() override {
        CacheFixture::SetUp();
        material = texturedMaterial(storedTexture(cache(), 8, 8, 3));
    }

    // Level 15 at the frame origin split into level 16 (the minimum level) of the opaque or the
    // transparent tree; the tiles are made as a run makes them.
    struct Tree {
        Tree(CachManager& cache, bool opaque) : index(cache, nullptr, opaque) { top->split(); }
        SpatialIndexNode& at(std::initializer_list<int> path) {
            SpatialIndexNode* node = top.get();
            for (int i : path) {
                if (node->children.empty()) node->split();
                node = node->children[size_t(i)].get();
            }
            return *node;
        }
        SpatialIndex index;
        std::shared_ptr<SpatialIndexNode> top = std::make_shared<SpatialIndexNode>(&index, 0, 0, 0, 15);
    };

    // Writes the tiles of the tree aside, as a run does before its check.
    void stage(TilesOutput& output, Tree& tree, int skip = 0, int pixelSize = 256) {
        json task = {{"output", {{"path", (dir / "tiles").string()}, {"skip", skip}}}};
        EXPECT_TRUE(output.loadConfig(task));
        output.minLevel = 16;
        output.pixelSize = pixelSize;
        output.addIndex(tree.top);
        output.stage();
    }

    TileSetCheck check(Tree& tree, int maxLevel = 18) {
        TilesOutput output;
        stage(output, tree);
        return checkTileSet({tree.top.get()}, output, 16, maxLevel, kMargin);
    }

    // A leaf whose pieces and atlases cover the same square (atlases are kept pieces merged).
    void keptLeaf(SpatialIndexNode& node, int atlases = 2) {
        node.geometryMethod = GeometryProcessMethod::KeepCuted;
        node.cutMeshes = {storedGrid(node, 5, -0.1, material)};
        for (int k = 0; k < atlases; ++k) node.results.push_back(storedGrid(node, 3 + 2 * k, -0.1, material));
    }

    std::shared_ptr<Material> material;
};

// Each case builds one tree; the check names exactly the expected nodes with what failed.
TEST_F(TileSetCheckTest, NamesEveryNodeThatLacksATileOrAreaAndOnlyThose) {
    const double inner = 0.8 * 0.8;  // a grid shrunk by 0.1 of the edge on every side
    struct Case {
        const char* name;
        std::function<void(Tree&)> build;
        std::vector<Expected> faults;
        bool opaque = true;
        int maxLevel = 18;
    };
    const std::vector<Case> cases = {
        {"healthy: kept leaves, a rebuilt parent and kept pieces of a rebuilt leaf",
         [&](Tree& t) {
             SpatialIndexNode& parent = t.at({0});
             parent.geometryMethod = GeometryProcessMethod::ReconFromChildren;
             parent.cutMeshes = {storedGrid(parent, 9, -0.1, material)};
             parent.results = {storedGrid(parent, 2, -0.1, material)};  // simplified: fewer triangles
             keptLeaf(t.at({0, 0}));
             keptLeaf(t.at({0, 3}), 1);
             SpatialIndexNode& rebuilt = t.at({0, 5});
             rebuilt.geometryMethod = GeometryProcessMethod::ReconFromCuted;
             rebuilt.cutMeshes = {storedGrid(rebuilt, 7, -0.1, material), storedGrid(rebuilt, 3, -0.2, material)};
             rebuilt.results = {storedGrid(rebuilt, 2, -0.1, material)};
             rebuilt.keptMeshes = rebuilt.cutMeshes;
             keptLeaf(t.at({4}), 3);
         },
         {}},
        {"a rebuilt parent whose tile lost a band along its faces",
         [&](Tree& t) {
             SpatialIndexNode& parent = t.at({0});
             parent.geometryMethod = GeometryProcessMethod::ReconFromChildren;
             parent.cutMeshes = {storedGrid(parent, 9, 0.0, material)};
             parent.results = {storedGrid(parent, 2, -0.1, material)};
             keptLeaf(t.at({0, 0}));
         },
         {{"o_16_0_0_0", false, "o/16/0/0/0", 0.8 * 0.8, 0, 0, 0, false, true}}},
        {"a rebuilt parent whose tile lies a tenth of the edge off its pieces",
         [&](Tree& t) {
             SpatialIndexNode& parent = t.at({0});
             parent.geometryMethod = GeometryProcessMethod::ReconFromCuted;
             parent.cutMeshes = {storedGrid(parent, 9, -0.1, material)};
             auto raised = gridPiece(3, parent.xMin() + 0.1 * parent.tileSize, parent.xMax() - 0.1 * parent.tileSize,
                                     parent.yMin() + 0.1 * parent.tileSize, parent.yMax() - 0.1 * parent.tileSize,
                                     parent.zMin() + 0.6 * parent.tileSize);
             raised->material = material;
             ASSERT_TRUE(saveSpatialMesh(cache(), raised));
             parent.results = {MeshRef{raised->id, raised->vertices.size()}};
             keptLeaf(t.at({0, 0}));
         },
         {{"o_16_0_0_0", false, "o/16/0/0/0", inner, 0, 0, 0, false, true}}},
        {"pieces reaching into the neighbours are measured within the cube",
         [&](Tree& t) {
             SpatialIndexNode& node = t.at({2});
             node.cutMeshes = {storedGrid(node, 6, 0.02, material)};
             node.results = {storedGrid(node, 4, 0.0, material)};
         },
         {}},
        {"pieces only in the insertion margin need no tile",
         [&](Tree& t) { t.at({6}).cutMeshes = {storedGridInMargin(t.at({6}))}; },
         {}},
        {"pieces that leave a rounding sliver in the cube need no tile",
         [&](Tree& t) { t.at({4}).cutMeshes = {storedSliverPastLowerFace(t.at({4}))}; },
         {}},
        {"the finest atlas lost triangles",
         [&](Tree& t) {
             SpatialIndexNode& node = t.at({1});
             keptLeaf(node);
             node.results.push_back(storedGrid(node, 4, -0.25, material));
         },
         {{"o_16_0_0_1", false, "o/16/0/0/1_4x", 0.5 * 0.5, inner}}},
        {"a rebuilt leaf without kept pieces",
         [&](Tree& t) {
             SpatialIndexNode& node = t.at({0, 7});
             node.geometryMethod = GeometryProcessMethod::ReconFromCuted;
             node.cutMeshes = {storedGrid(node, 7, -0.1, material)};
             node.results = {storedGrid(node, 2, -0.3, material)};
         },
         {{"o_17_1_1_1", false, "o/17/1/1/1", 0.4 * 0.4, inner}}},
        {"kept pieces that hold more than the pieces",
         [&](Tree& t) {
             SpatialIndexNode& node = t.at({3});
             keptLeaf(node, 1);
             node.us = true;
             node.keptMeshes = {node.cutMeshes[0], storedGrid(node, 2, -0.4, material)};
         },
         {{"o_16_0_1_1", false, "o/16/0/1/1_src", inner + 0.2 * 0.2, inner}}},
        {"leaves and a parent without tiles",
         [&](Tree& t) {
             SpatialIndexNode& parent = t.at({5});
             parent.cutMeshes = {storedGrid(parent, 5, -0.1, material)};
             t.at({5, 1}).cutMeshes = {storedGrid(t.at({5, 1}), 5, -0.1, material)};
             keptLeaf(t.at({5, 2}));
             SpatialIndexNode& deep = t.at({5, 6, 6});
             deep.cutMeshes = {storedGrid(deep, 5, -0.1, material)};
             t.at({5, 6}).cutMeshes = deep.cutMeshes;
             t.at({5, 6}).results = deep.cutMeshes;  // its tile shows what its pieces hold
         },
         {{"o_17_2_0_3", true, "", 0, inner},
          {"o_18_7_3_4", true, "", 0, inner},
          {"o_16_1_0_1", true, "", 0, 0, 0, 0, false}}},
        {"records that cannot be read",
         [&](Tree& t) {
             SpatialIndexNode& lostTile = t.at({1});
             keptLeaf(lostTile, 1);
             lostTile.results.push_back({"ffffffffffffffffffffffffffffffff", 9});
             SpatialIndexNode& lostPiece = t.at({2});
             keptLeaf(lostPiece, 1);
             lostPiece.cutMeshes.push_back({"eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee", 9});
         },
         {{"o_16_0_0_1", false, "o/16/0/0/1_2x", 0, inner, 0, 1},
          {"o_16_0_1_0", false, "o/16/0/1/0", inner, inner, 1, 0}}},
        {"a parent whose finest tile cannot be read",
         [&](Tree& t) {
             SpatialIndexNode& parent = t.at({6});
             parent.geometryMethod = GeometryProcessMethod::ReconFromChildren;
             parent.cutMeshes = {storedGrid(parent, 5, -0.1, material)};
             parent.results = {{"dddddddddddddddddddddddddddddddd", 9}};
             keptLeaf(t.at({6, 0}));
         },
         {{"o_16_1_1_0", false, "o/16/1/1/0", 0, 0, 0, 1, false}}},
        {"the transparent tree",
         [&](Tree& t) {
             keptLeaf(t.at({0}));
             t.at({1}).cutMeshes = {storedGrid(t.at({1}), 3, -0.1, material)};
         },
         {{"a_16_0_0_1", true, "", 0, inner}}, false},
        {"a node at maxLevel is a leaf: deeper nodes are not worked",
         [&](Tree& t) {
             SpatialIndexNode& node = t.at({7});
             node.geometryMethod = GeometryProcessMethod::ReconFromCuted;
             node.cutMeshes = {storedGrid(node, 7, -0.1, material)};
             node.results = {storedGrid(node, 2, -0.1, material)};
             node.keptMeshes = node.cutMeshes;
             t.at({7, 0}).cutMeshes = {storedGrid(t.at({7, 0}), 3, -0.1, material)};
         },
         {}, true, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tree tree(cache(), c.opaque);
        c.build(tree);
        const TileSetCheck result = check(tree, c.maxLevel);
        ASSERT_EQ(result.faults.size(), c.faults.size());
        for (size_t i = 0; i < c.faults.size(); ++i) {
            const TileSetFault& f = result.faults[i];
            const Expected& e = c.faults[i];
            SCOPED_TRACE(e.node);
            EXPECT_EQ(f.node, e.node);
            EXPECT_EQ(f.noTile, e.noTile);
            EXPECT_EQ(f.leaf, e.leaf);
            EXPECT_EQ(f.tile, e.tile);
            EXPECT_EQ(f.piecesUnread, e.piecesUnread);
            EXPECT_EQ(f.tileMeshesUnread, e.tileMeshesUnread);
            EXPECT_EQ(f.departs, e.departs) << f.describe();
            const double face = tileSizeOfLevel(std::stoi(e.node.substr(2, 2)));
            // Tiles are read back from their float32 positions.
            EXPECT_NEAR(f.tileArea / (face * face), e.tileShare, 1e-6);
            if (e.pieceShare > 0) {
                EXPECT_NEAR(f.pieceArea / (face * face), e.pieceShare, 1e-9);
            }
        }
    }
}

// The tiles of a rebuilt leaf: all its atlases carry the one surface its rebuild measured, and each is
// held to what the rebuild held it to. A surface the rebuild accepts an eighth of an edge error
// (pixel size 64) from its pieces passes in every atlas, though it lies farther off than the second
// atlas's error; a band narrower than the error lost along the faces fails.
TEST_F(TileSetCheckTest, EveryAtlasOfARebuiltLeafIsHeldToWhatItsRebuildAccepted) {
    constexpr int kPixelSize = 64;
    const struct {
        const char* name;
        float height, half;  // of the rebuilt surface in node-local units (an edge is 1)
        bool rebuilt;        // the rebuild accepts it
    } cases[] = {
        {"0.7 of the error above the pieces", 0.7f / 8, 0.8f, true},
        {"a tenth of the edge lost along the faces", 0.0f, 0.4f, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tree tree(cache(), true);
        SpatialIndexNode& leaf = tree.at({0, 0});
        leaf.cutMeshes = {storedGrid(leaf, 9, 0.0, material)};
        GeometryOptions options;
        options.minLevel = 16;
        options.maxLevel = 18;
        options.pixelSize = kPixelSize;
        RebuildSteps steps;
        steps.cloud = [](const Model&, const CloudRenderParams&) {
            auto cloud = std::make_shared<PointCloud>();
            cloud->points.resize(1);
            return cloud;
        };
        steps.thin = [](PointCloud&, double) { return true; };
        steps.reconstruct = [&c](const PointCloud&, int32_t, const std::string&) {
            auto mesh = std::make_shared<Mesh>();
            mesh->vertices = {{-c.half, -c.half, c.height}, {c.half, -c.half, c.height}, {c.half, c.half, c.height},
                              {-c.half, c.half, c.height}};
            mesh->triangles = {{0, 1, 2}, {0, 2, 3}};
            mesh->computeBound();
            return mesh;
        };
        steps.simplify = [](const Mesh& mesh, const SimplifyParams&) { return std::make_shared<Mesh>(mesh); };
        RebuildJob job;
        prepareRebuild(leaf, options, RebuildInput::Pieces, job);
        runRebuildSteps(job, options, steps);
        ASSERT_TRUE(job.result);
        EXPECT_EQ(job.simplifiedPieces, !c.rebuilt) << job.fit.worstShare() << " " << job.fit.lostShare();

        // Its three atlases as the surface was before the rebuild's measure replaced it, or as it is.
        std::shared_ptr<SpatialMesh> surface = job.result;
        if (!c.rebuilt) {
            surface = gridPiece(3, leaf.xMin() + 0.1 * leaf.tileSize, leaf.xMax() - 0.1 * leaf.tileSize,
                                leaf.yMin() + 0.1 * leaf.tileSize, leaf.yMax() - 0.1 * leaf.tileSize,
                                leaf.center().z());
        }
        surface->material = material;
        ASSERT_TRUE(saveSpatialMesh(cache(), surface));
        leaf.geometryMethod = GeometryProcessMethod::ReconFromCuted;
        leaf.results.assign(3, MeshRef{surface->id, surface->vertices.size()});
        leaf.keptMeshes = leaf.cutMeshes;
        leaf.us = true;
        TilesOutput output;
        stage(output, tree, 0, kPixelSize);
        const TileSetCheck check = checkTileSet({tree.top.get()}, output, 16, 18, kMargin);
        EXPECT_EQ(check.fitted, 3u);
        if (c.rebuilt) {
            EXPECT_TRUE(check.faults.empty()) << check.faults[0].describe();
        } else {
            ASSERT_EQ(check.faults.size(), 1u);
            EXPECT_TRUE(check.faults[0].departs);
            EXPECT_EQ(check.faults[0].tile, "o/17/0/0/0");
            // Of the 36% lost, what lies more than a cell from the rest.
            EXPECT_GT(check.faults[0].fit.lostShare(), 0.25) << check.faults[0].describe();
        }
    }
}

// Rewrites a written tile's content from the stored piece `id`, changed by `edit` on its way to the
// writer: the tile set as a faulty writer would have left it.
void rewriteTile(CachManager& cache, const TilesOutput& output, const std::string& name, const std::string& id,
                 const std::function<void(Cesium::Mesh&)>& edit) {
    SpatialTile tile;
    tile.cache = &cache;
    tile.transform = output.matrix;
    Cesium::CesiumB3dm content;
    ASSERT_TRUE(tile.createB3dm(content, id));
    edit(*content.meshes.at(0));
    osg::BoundingBoxd box;
    std::string bytes;
    ASSERT_TRUE(content.toBytes(output.matrix, box, 80, bytes));
    ASSERT_TRUE(output.writeFile(Cesium::CesiumTile::contentPath(name), bytes));
}

struct Loss {
    const char* name;
    std::string tile;           // the tile changed and named
    std::function<void(Cesium::Mesh&)> edit;
    bool finest = false;
    bool areaDiffers = false;
    bool shifted = false;  // expected alone only where the area holds
    bool outside = false;
};

// Losses of the written bytes, which the trees and the object cache do not show: each goes to the
// check, which names the tile and what it lost. The node keeps its pieces as cut: two atlases and
// the kept pieces, every one of them showing its surface.
TEST_F(TileSetCheckTest, NamesTheLossesOfTheWrittenTiles) {
    const std::string base = "o/16/0/0/1";
    const auto dropLastTriangle = [](Cesium::Mesh& m) { m.indices.resize(m.indices.size() - 3); };
    const auto dropEverySecondFace = [](Cesium::Mesh& m) {
        std::vector<uint32_t> kept;
        for (size_t t = 0; t + 2 < m.indices.size(); t += 6) kept.insert(kept.end(), &m.indices[t], &m.indices[t + 3]);
        m.indices = kept;
    };
    const auto moveX = [](Cesium::Mesh& m) {
        for (size_t i = 0; i < m.positions.size(); i += 3) m.positions[i] += 1.0f;
    };
    const std::vector<Loss> losses = {
        {"unchanged", "", nullptr},
        {"the writer dropped the last triangle", base, dropLastTriangle, false, true},
        {"the writer moved every x by 1 m: same area", base, moveX, false, false, true},
        {"an atlas lost faces while the kept pieces are whole", base + "_2x", dropEverySecondFace, false, true},
        {"the kept pieces' tile lost a triangle", base + "_src", dropLastTriangle, true, true},
        {"a vertex outside the cube and its margin", base,
         [](Cesium::Mesh& m) {
             const uint32_t first = uint32_t(m.positions.size() / 3);
             const osg::BoundingBoxd cube = cubeOf(16, 0, 0, 1);
             const float x = float(cube.xMax() + 0.05 * (cube.xMax() - cube.xMin()));
             const float y = float(cube.center().y()), z = float(cube.center().z());
             m.positions.insert(m.positions.end(), {x, y, z, x, y + 10, z, x, y, z + 10});
             m.indices.insert(m.indices.end(), {first, first + 1, first + 2});
         },
         false, false, false, true},
    };
    for (const Loss& loss : losses) {
        SCOPED_TRACE(loss.name);
        Tree tree(cache(), true);
        SpatialIndexNode& node = tree.at({1});
        keptLeaf(node, 2);
        node.us = true;
        node.keptMeshes = node.cutMeshes;
        // A rebuilt leaf beside it: only its kept pieces show its surface.
        SpatialIndexNode& rebuilt = tree.at({2});
        rebuilt.geometryMethod = GeometryProcessMethod::ReconFromCuted;
        rebuilt.cutMeshes = {storedGrid(rebuilt, 7, -0.1, material)};
        rebuilt.results = {storedGrid(rebuilt, 2, -0.1, material)};
        rebuilt.keptMeshes = rebuilt.cutMeshes;

        TilesOutput output;
        stage(output, tree);
        if (loss.edit) {
            const std::string id = loss.tile == base + "_src"  ? node.keptMeshes[0].id
                                   : loss.tile == base + "_2x" ? node.results[1].id
                                                               : node.results[0].id;
            rewriteTile(cache(), output, loss.tile, id, loss.edit);
        }
        const TileSetCheck result = checkTileSet({tree.top.get()}, output, 16, 18, kMargin);
        EXPECT_EQ(result.tiles, 5u);
        if (!loss.edit) {
            EXPECT_TRUE(result.faults.empty()) << result.faults.front().describe();
            continue;
        }
        ASSERT_EQ(result.faults.size(), 1u);
        const TileSetFault& f = result.faults[0];
        SCOPED_TRACE(f.describe());
        EXPECT_EQ(f.node, "o_16_0_0_1");
        EXPECT_EQ(f.tile, loss.tile);
        EXPECT_EQ(f.finest, loss.finest);
        EXPECT_EQ(f.areaDiffers, loss.areaDiffers);
        // Lost triangles move the centre as well.
        if (!loss.areaDiffers) EXPECT_EQ(f.shifted, loss.shifted);
        EXPECT_EQ(f.outside > 0, loss.outside);
        if (loss.shifted) EXPECT_NEAR(f.shift, 1.0, 1e-3);
        if (loss.outside) EXPECT_NEAR(f.outside, tileSizeOfLevel(16) * (0.05 - kMargin / 2), 1e-3);
    }
}

// Contents the skip count leaves unwritten are read from the tile-set folder: an earlier run's
// tiles pass, a lost one fails its node, and so does a changed one. Into a folder without them, the
// ERROR lines name the skip and the missing files.
TEST_F(TileSetCheckTest, SkippedTilesAreReadFromTheFolder) {
    Tree tree(cache(), true);
    keptLeaf(tree.at({1}), 2);
    keptLeaf(tree.at({3}), 1);
    const auto check = [&](int skip) {
        TilesOutput output;
        stage(output, tree, skip);
        return checkTileSet({tree.top.get()}, output, 16, 18, kMargin);
    };
    // Into an empty folder: no tile is there.
    const struct {
        int skip;
        std::vector<std::string> missing;
    } skips[] = {
        {-5, {"o/16/0/0/1.b3dm", "o/16/0/0/1_2x.b3dm", "o/16/0/1/1.b3dm"}},
        {3, {"o/16/0/0/1.b3dm", "o/16/0/0/1_2x.b3dm", "o/16/0/1/1.b3dm"}},
        {2, {"o/16/0/0/1.b3dm", "o/16/0/0/1_2x.b3dm"}},
    };
    for (const auto& c : skips) {
        SCOPED_TRACE(c.skip);
        const std::string reason =
            "skipped by \"output\".\"skip\": " + std::to_string(c.skip) + ", missing from the output folder";
        const TileSetCheck empty = check(c.skip);
        EXPECT_EQ(empty.skippedMissing, c.missing);
        ASSERT_EQ(empty.faults.size(), c.missing.size() == 3 ? 2u : 1u);
        for (const TileSetFault& f : empty.faults) {
            EXPECT_EQ(f.unread, reason);
            EXPECT_EQ(f.tileMeshesUnread, f.node == "o_16_0_0_1" ? 2u : 1u);
        }
        const std::string text = empty.faults[0].describe();
        EXPECT_EQ(text.rfind("node o_16_0_0_1: its finest tile o/16/0/0/1_2x holds area 0 of the pieces' ", 0), 0u)
            << text;
        EXPECT_NE(text.find(" in its cube, 2 of its meshes not read (" + reason + ")"), std::string::npos) << text;

        LogCapture log;
        TilesOutput output;
        stage(output, tree, c.skip);
        EXPECT_FALSE(tileSetHoldsThePieces({tree.top.get()}, output, 16, 18, kMargin));
        std::string files;
        for (const std::string& file : c.missing) files += (files.empty() ? "" : ", ") + file;
        EXPECT_TRUE(log.has(google::GLOG_ERROR, "tile set check: \"output\".\"skip\": " + std::to_string(c.skip) +
                                                    " left " + std::to_string(c.missing.size()) +
                                                    " tiles unwritten that the output folder " + (dir / "tiles").string() +
                                                    " does not hold: " + files));
        EXPECT_EQ(log.count(google::GLOG_ERROR, "not in the tile set index"), 0u);
    }

    {
        TilesOutput first;
        stage(first, tree);
        ASSERT_TRUE(first.publishStaged());
    }
    EXPECT_TRUE(check(-1).faults.empty());
    EXPECT_TRUE(check(1).faults.empty());

    // An earlier tile that lost a triangle.
    TilesOutput earlier;
    json task = {{"output", {{"path", (dir / "tiles").string()}}}};
    ASSERT_TRUE(earlier.loadConfig(task));
    SpatialIndexNode& node = tree.at({3});
    rewriteTile(cache(), earlier, "o/16/0/1/1", node.results[0].id,
                [](Cesium::Mesh& m) { m.indices.resize(m.indices.size() - 3); });
    const TileSetCheck changed = check(-1);
    ASSERT_EQ(changed.faults.size(), 1u);
    EXPECT_EQ(changed.faults[0].tile, "o/16/0/1/1");
    EXPECT_TRUE(changed.faults[0].areaDiffers);
}

// Within the tolerance (1e-4 of the pieces' area) a tile holds them; past it, it does not.
TEST_F(TileSetCheckTest, RelativeToleranceOfTheArea) {
    for (const auto& [shrink, holds] : {std::pair{0.1 + 0.8 * 4e-5, true}, {0.1 + 0.8 * 1.2e-4, false}}) {
        SCOPED_TRACE(shrink);
        Tree tree(cache(), true);
        SpatialIndexNode& node = tree.at({0});
        keptLeaf(node, 0);
        // Shrunk on x only: the area drops by the same share as the edge.
        const double t = node.tileSize;
        auto piece = gridPiece(3, node.xMin() + shrink * t, node.xMax() - 0.1 * t, node.yMin() + 0.1 * t,
                               node.yMax() - 0.1 * t, node.zMin() + 0.5 * t);
        ASSERT_TRUE(saveSpatialMesh(cache(), piece));
        node.results = {{piece->id, piece->vertices.size()}};
        EXPECT_EQ(check(tree).faults.empty(), holds);
    }
}

// The run's form: one ERROR line per failing node, a closing ERROR line and the check's time.
TEST_F(TileSetCheckTest, ErrorLinesNameTheNodesAndWhatFailed) {
    Tree tree(cache(), true);
    SpatialIndexNode& node = tree.at({1});
    keptLeaf(node, 1);
    SpatialIndexNode& bare = tree.at({2});
    bare.cutMeshes = {storedGrid(bare, 3, -0.1, material)};
    const auto run = [&](LogCapture& log) {
        TilesOutput output;
        stage(output, tree);
        const bool holds = tileSetHoldsThePieces({tree.top.get()}, output, 16, 18, kMargin);
        EXPECT_TRUE(log.hasAll(google::GLOG_INFO, {"tile set check: ", " nodes with pieces, ", " s"}));
        return holds;
    };
    {
        node.results[0] = storedGrid(node, 3, -0.3, material);
        LogCapture log;
        EXPECT_FALSE(run(log));
        EXPECT_TRUE(log.hasAll(google::GLOG_ERROR, {"tile set check: node o_16_0_0_1: its finest tile o/16/0/0/1 "
                                                    "holds area ", " of the pieces' ", " in its cube"}));
        EXPECT_TRUE(log.has(google::GLOG_ERROR, "tile set check: node o_16_0_1_0 holds input pieces but has no tile"));
        EXPECT_TRUE(log.has(google::GLOG_ERROR, "tile set check failed for 2 of 2 nodes with pieces"));
        EXPECT_EQ(log.count(google::GLOG_ERROR), 3u);
        EXPECT_TRUE(log.has(google::GLOG_INFO, "tile set check: 2 nodes with pieces, 2 of them leaves, "));
    }
    {
        node.results[0] = storedGrid(node, 3, -0.1, material);
        bare.results = {storedGrid(bare, 2, -0.1, material)};
        LogCapture log;
        EXPECT_TRUE(run(log));
        EXPECT_EQ(log.count(google::GLOG_ERROR), 0u);
    }
}

}  // namespace
}  // namespace PELK
