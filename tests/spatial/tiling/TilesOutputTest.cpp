/*
 * Tests how TilesOutput turns a SpatialIndex node tree into a Cesium tile tree with addIndex and
 * writes it with save. The fixture splits a level-15 node at the frame origin into eight level-16
 * children and makes an opaque RGB material and a half-transparent RGBA one. Each test gives some
 * children result meshes, kept pieces or subtrees, builds the tile tree and checks tile names,
 * geometric errors, boxes, chain shape and counts. Other tests check the written files, reruns
 * with "skip", output that matches on one, two and eight threads, a failed write and config
 * parsing. IndexWalk re-reads the written tileset.json and its external tile sets to check each
 * tile.
 */
#include "spatial/TilesOutput.h"

#include <climits>
#include <map>
#include <set>

#include "support/LogCapture.h"
#include "platform/cesium/TileFiles.h"
#include "platform/tiles/SpatialReference.h"
#include "platform/util/WorkerThreads.h"
#include "spatial/tiling/TilingFixture.h"

namespace PELK {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using vantrel_test::LogCapture;
using vantrel_test::readFile;

// Downcast to reach the node-specific fields; it yields null for a tile that is not a SpatialTile.
std::shared_ptr<SpatialTile> spatial(const std::shared_ptr<Cesium::CesiumTile>& tile) {
    return std::dynamic_pointer_cast<SpatialTile>(tile);
}

// The name a node's first tile is expected to carry, prefix/level/x/y/z; for the first child this
// gives "o/16/0/0/0".
std::string baseName(const SpatialIndexNode& node) {
    return node.prefix + "/" + std::to_string(node.level) + "/" + std::to_string(node.x) + "/" +
           std::to_string(node.y) + "/" + std::to_string(node.z);
}

class TilesOutputTest : public CacheFixture {
protected:
    // The cache fixture must be set up first, because storedTexture and every stored piece write
    // into cache().
    void SetUp() override {
        CacheFixture::SetUp();
        task = {{"output", {{"path", (dir / "tiles").string()}}}};
        configure(output, task);
        // Level 15 at the frame origin; its eight level-16 children start the subtrees.
        top->split();
        // The 16x8 three-channel texture is opaque; glass's four-channel texture has alpha 128, so
        // its pieces are half-transparent.
        opaque = texturedMaterial(storedTexture(cache(), 16, 8, 3));
        glass = texturedMaterial(storedTexture(cache(), 8, 8, 4));
    }

    // The task is loaded first and the level, pixel size and ENU frame are then overridden, so the
    // fixture's output and every rerun or thread-count instance share the same settings.
    void configure(TilesOutput& out, json& t) {
        ASSERT_TRUE(out.loadConfig(t));
        out.minLevel = 16;
        out.pixelSize = 256;
        out.matrix = SpatialReference::create("ENU:48.2,16.37", "0,0,0")->matrix;
    }

    SpatialIndexNode& child(int i) { return *top->children[i]; }

    // The kth piece is a (3+2k)-sided grid, so three results hold 9, 25 and 49 vertices and each
    // is a distinct stored mesh.
    void giveResults(SpatialIndexNode& node, int count, const std::shared_ptr<Material>& material) {
        for (int k = 0; k < count; ++k) node.results.push_back(storedPieceIn(node, 3 + 2 * k, material));
    }

    fs::path outDir() const { return output.outputPath(); }

    SpatialIndex index{cache(), nullptr, true};
    std::shared_ptr<SpatialIndexNode> top = std::make_shared<SpatialIndexNode>(&index, 0, 0, 0, 15);
    std::shared_ptr<Material> opaque, glass;
    json task;
    TilesOutput output;
};

// A node with three results and kept pieces on a "us" node yields a four-tile chain: one tile per
// atlas, then one "_src" tile with the kept pieces, each tile the only child of the one before.
TEST_F(TilesOutputTest, AtlasChainThenKeptPiecesWithHalvingErrors) {
    SpatialIndexNode& node = child(0);
    giveResults(node, 3, opaque);
    node.us = true;
    node.keptMeshes = {storedPieceIn(node, 4, opaque, 0.2), storedPieceIn(node, 4, glass, 0.3)};

    ASSERT_TRUE(output.addIndex(top));
    ASSERT_EQ(output.root->children.size(), 1u);  // the other seven nodes have nothing to show
    EXPECT_EQ(output.tilesCreated, 4u);

    const std::string base = baseName(node);
    EXPECT_EQ(base, "o/16/0/0/0");
    // The base error is tileSize * 16 * 0.5 / pixelSize, which is tileSize * 8 / 256 here; with a
    // tileSize of 256 the chain errors would be 8, 4, 2 and 1.
    const float e0 = float(node.tileSize * 16.0 * 0.5 / 256);
    const struct {
        std::string name;
        float error;
    } chain[] = {{base, e0}, {base + "_2x", e0 / 2}, {base + "_4x", e0 / 4}, {base + "_src", e0 / 8}};
    std::shared_ptr<Cesium::CesiumTile> tile = output.root->children[0];
    for (size_t k = 0; k < 4; ++k) {
        ASSERT_TRUE(tile);
        SCOPED_TRACE(chain[k].name);
        EXPECT_EQ(tile->name, chain[k].name);
        EXPECT_FLOAT_EQ(tile->geometricError, chain[k].error);
        // Every tile in the chain keeps the node's own box, because each one shows the same space
        // at a finer error.
        EXPECT_EQ(tile->box._min, node._min);
        EXPECT_EQ(tile->box._max, node._max);
        if (k < 3) {
            EXPECT_EQ(spatial(tile)->resultMeshID, node.results[k].id);
        } else {
            EXPECT_EQ(spatial(tile)->resultMeshes, node.keptMeshes);
        }
        // The walk follows the first child only; after the "_src" tile it must find none.
        tile = tile->children.empty() ? nullptr : tile->children[0];
    }
    EXPECT_FALSE(tile);
}

// A "us" node that has only kept pieces becomes a single tile under the base name, at the base
// error tileSize * 8 / 256 with no halving. A "us" node that has results but no kept pieces gets
// one atlas tile and nothing below it.
TEST_F(TilesOutputTest, KeptPiecesAloneTakeTheBaseNameAndWithoutThemNoTile) {
    SpatialIndexNode& kept = child(1);
    kept.us = true;
    kept.keptMeshes = {storedPieceIn(kept, 4, opaque)};
    SpatialIndexNode& rebuilt = child(2);  // us set, but no kept pieces from this run
    giveResults(rebuilt, 1, opaque);
    rebuilt.us = true;

    output.addIndex(top);
    ASSERT_EQ(output.root->children.size(), 2u);
    EXPECT_EQ(output.root->children[0]->name, baseName(kept));
    EXPECT_FLOAT_EQ(output.root->children[0]->geometricError, float(kept.tileSize * 8 / 256));
    EXPECT_EQ(output.root->children[1]->name, baseName(rebuilt));
    EXPECT_TRUE(output.root->children[1]->children.empty());
    // One tile each for the two nodes; the six nodes without content add none.
    EXPECT_EQ(output.tilesCreated, 2u);
}

// A rebuilt node holds kept pieces only when no finer tile holds its input triangles: they get the
// "_src" tile below its atlases whatever the atlas rule said. A kept node's pieces are its atlases'
// mesh already: their own tile follows that rule.
TEST_F(TilesOutputTest, RebuiltNodesShowTheirKeptPiecesBelowTheAtlases) {
    // Each case uses its own child. Only KeepCuted without "us" skips the "_src" tile.
    const struct {
        GeometryProcessMethod method;
        bool us;
        bool sourceTile;
    } cases[] = {
        {GeometryProcessMethod::ReconFromCuted, false, true},
        {GeometryProcessMethod::ReconFromCuted, true, true},
        {GeometryProcessMethod::KeepCuted, false, false},
        {GeometryProcessMethod::KeepCuted, true, true},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SpatialIndexNode& node = child(int(i));
        node.geometryMethod = cases[i].method;
        node.us = cases[i].us;
        // Two results give each node a base tile and a "_2x" tile, so the source tile, when
        // present, is the third level down.
        giveResults(node, 2, opaque);
        node.keptMeshes = {storedPieceIn(node, 4, opaque, 0.2)};
    }
    ASSERT_TRUE(output.addIndex(top));
    ASSERT_EQ(output.root->children.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const SpatialIndexNode& node = child(int(i));
        const auto first = output.root->children[i];
        ASSERT_EQ(first->children.size(), 1u);
        const auto last = first->children[0];
        EXPECT_EQ(last->name, baseName(node) + "_2x");
        if (!cases[i].sourceTile) {
            EXPECT_TRUE(last->children.empty());
            continue;
        }
        ASSERT_EQ(last->children.size(), 1u);
        const auto source = spatial(last->children[0]);
        EXPECT_EQ(source->name, baseName(node) + "_src");
        EXPECT_EQ(source->resultMeshes, node.keptMeshes);
        // The source tile sits two halvings below the base error.
        EXPECT_FLOAT_EQ(source->geometricError, float(node.tileSize * 8 / 256 / 4));
        EXPECT_TRUE(source->children.empty());
    }
    // Four nodes with two atlas tiles each make 8 tiles, plus the source tiles of three cases,
    // giving 11.
    EXPECT_EQ(output.tilesCreated, 2 * std::size(cases) + 3);
}

// Nodes without results, at the minimum level or below it, become contentless tiles that carry
// their descendants' tiles; their boxes are the union of their children's.
TEST_F(TilesOutputTest, ContentlessTilesCarryDescendantsAndTakeTheirBoxes) {
    // This node has one result, and its level-17 child "bare" has none; two of bare's level-18
    // children do.
    SpatialIndexNode& withResults = child(0);
    giveResults(withResults, 1, opaque);
    withResults.split();
    SpatialIndexNode& bare = *withResults.children[0];  // level 17, nothing of its own
    bare.split();
    giveResults(*bare.children[2], 1, opaque);
    giveResults(*bare.children[5], 1, glass);

    SpatialIndexNode& bareAtMin = child(7);  // level 16 without results
    bareAtMin.split();
    giveResults(*bareAtMin.children[3], 1, opaque);

    output.addIndex(top);
    ASSERT_EQ(output.root->children.size(), 2u);
    const auto first = output.root->children[0];
    EXPECT_EQ(first->name, baseName(withResults));
    ASSERT_EQ(first->children.size(), 1u);
    const auto carrier = first->children[0];
    // The tile for "bare" has no name of its own. It only groups the tiles of its two children
    // with results.
    EXPECT_TRUE(carrier->name.empty());
    ASSERT_EQ(carrier->children.size(), 2u);
    EXPECT_EQ(carrier->children[0]->name, baseName(*bare.children[2]));
    EXPECT_EQ(carrier->children[1]->name, baseName(*bare.children[5]));

    const auto second = output.root->children[1];
    EXPECT_TRUE(second->name.empty());
    ASSERT_EQ(second->children.size(), 1u);
    EXPECT_EQ(second->children[0]->name, baseName(*bareAtMin.children[3]));
    // Only the four tiles with content are counted: withResults, bare's two children and
    // bareAtMin's child. The two carriers are not.
    EXPECT_EQ(output.tilesCreated, 4u);

    // The carrier boxes and errors are checked after save, so they are taken at save time from the
    // children.
    ASSERT_TRUE(output.save());
    osg::BoundingBoxd expected;
    expected.expandBy(carrier->children[0]->box);
    expected.expandBy(carrier->children[1]->box);
    EXPECT_EQ(carrier->box._min, expected._min);
    EXPECT_EQ(carrier->box._max, expected._max);
    const auto& b = carrier->box;
    // A contentless tile's error is the largest edge of its box.
    EXPECT_FLOAT_EQ(carrier->geometricError,
                    float(std::max({b.xMax() - b.xMin(), b.yMax() - b.yMin(), b.zMax() - b.zMin()})));
    EXPECT_TRUE(second->box.valid());
}

// Walks tileset.json and the external tile sets: every tile's box and error, every uri.
struct IndexWalk {
    fs::path outDir;
    std::vector<std::string> contents;  // b3dm files, relative to outDir
    std::vector<std::string> problems;

    // The JSON is parsed with exceptions off, so bad JSON is recorded as a problem and not thrown.
    // The root is checked against the caller's error limit.
    void document(const fs::path& file, double parentError) {
        const json doc = json::parse(readFile(outDir / file), nullptr, false);
        if (doc.is_discarded()) return problems.push_back("unreadable " + file.string());
        if (doc["asset"]["version"] != "1.0") problems.push_back("version " + file.string());
        tile(doc["root"], file.parent_path(), parentError);
    }

    // The box holds a centre and three half-axis vectors; only entries 3, 7 and 11, the
    // axis-aligned half-sizes, are checked. A NaN fails the >= 0 test and is reported too.
    void tile(const json& t, const fs::path& folder, double parentError) {
        const json& box = t["boundingVolume"]["box"];
        if (!box.is_array() || box.size() != 12) return problems.push_back("box " + t.dump());
        const double hx = box[3], hy = box[7], hz = box[11];
        if (!(hx >= 0 && hy >= 0 && hz >= 0) || (hx == 0 && hy == 0 && hz == 0))
            problems.push_back("empty or inverted box " + t.dump());
        const double error = t["geometricError"];
        // A tile's error must not exceed its parent's, so errors only shrink going down.
        if (!(error >= 0) || error > parentError) problems.push_back("error " + t.dump());
        if (t.contains("content")) {
            // A content uri is resolved against the folder of the tile set that holds it.
            const fs::path uri = folder / t["content"]["uri"].get<std::string>();
            const fs::path target = (outDir / uri).lexically_normal();
            if (!fs::exists(target)) problems.push_back("missing " + uri.string());
            // An external tile set is walked in turn, with this tile's error as its root's limit;
            // anything else counts as content and is listed relative to outDir.
            if (uri.extension() == ".json")
                document(target.lexically_relative(outDir), error);
            else
                contents.push_back(target.lexically_relative(outDir).generic_string());
        } else if (!t.contains("children")) {
            problems.push_back("tile with neither content nor children");
        }
        // Children share their parent's folder and take its error as their limit.
        for (const json& c : t.value("children", json::array())) tile(c, folder, error);
    }
};

IndexWalk walkIndex(const fs::path& outDir) {
    IndexWalk walk{outDir, {}, {}};
    // The huge starting limit lets any finite root error pass.
    walk.document("tileset.json", 1e300);
    return walk;
}

// The chain node gives "0", "_2x" and "_src" tiles, and child 3 gives one more. Its split subtree
// has nothing and must leave no empty tile. Children 4 and 5 refer to meshes that are not in the
// cache, so those tiles are pruned after two logged failures.
TEST_F(TilesOutputTest, WrittenTileSetPassesValidationAndPrunesEmptyTiles) {
    SpatialIndexNode& chain = child(0);
    giveResults(chain, 2, opaque);
    chain.us = true;
    chain.keptMeshes = {storedPieceIn(chain, 5, glass, 0.25)};
    giveResults(child(3), 1, glass);
    chain.split();
    chain.children[1]->split();  // a subtree with nothing at all
    child(4).results = {{"ffffffffffffffffffffffffffffffff", 3}};  // does not load: no content, pruned
    child(5).split();
    child(5).children[6]->results = {{"eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee", 3}};

    output.addIndex(top);
    LogCapture log;
    ASSERT_TRUE(output.save());
    EXPECT_EQ(output.tilesSaved, output.tilesCreated);
    EXPECT_EQ(log.count(google::GLOG_ERROR, "createB3dm fromCach failed"), 2);

    // Only contents reached through the index count, so a file written but not linked would show
    // up as a difference.
    const IndexWalk walk = walkIndex(outDir());
    EXPECT_TRUE(walk.problems.empty()) << ::testing::PrintToString(walk.problems);
    const std::set<std::string> reached(walk.contents.begin(), walk.contents.end());
    const std::set<std::string> expected = {"o/16/0/0/0.b3dm", "o/16/0/0/0_2x.b3dm", "o/16/0/0/0_src.b3dm",
                                            "o/16/0/1/1.b3dm"};
    EXPECT_EQ(reached, expected);
    EXPECT_FALSE(fs::exists(outDir() / "o/16/1/0/0.b3dm"));

    // Each reached file must parse as b3dm, and its glTF must pass the validator with no errors.
    std::vector<fs::path> files;
    for (const auto& name : walk.contents) {
        files.push_back(outDir() / name);
        vantrel_test::B3dmFile b3dm;
        std::string why;
        EXPECT_TRUE(vantrel_test::parseB3dm(readFile(files.back()), b3dm, why)) << name << ": " << why;
    }
    std::string why;
    const json reports = vantrel_test::validateGlb(files, why);
    ASSERT_FALSE(reports.is_null()) << why;
    for (const auto& file : files) EXPECT_EQ(reports[file.string()]["issues"]["numErrors"], 0) << file;
}

// Tiles visited under "skip" are built and counted but not written; an earlier run's files for them
// stay, and so do their entries in the index.
TEST_F(TilesOutputTest, SkippedTilesKeepTheEarlierRunsFilesInTheIndex) {
    for (int i : {0, 2, 5}) giveResults(child(i), 1, opaque);
    output.addIndex(top);
    ASSERT_TRUE(output.save());
    const IndexWalk first = walkIndex(outDir());
    ASSERT_EQ(first.contents.size(), 3u);
    for (const auto& name : first.contents) vantrel_test::writeFile(outDir() / name, "earlier");

    // With skip 2 the first two tiles keep the marker and one is rewritten. With skip -1 all three
    // keep it. Both runs still log three progress lines, ending at 3/3.
    for (int skip : {2, -1}) {
        SCOPED_TRACE(skip);
        json again = task;
        again["output"]["skip"] = skip;
        TilesOutput rerun;
        configure(rerun, again);
        ASSERT_EQ(rerun.skip, skip);
        rerun.addIndex(top);
        LogCapture log;
        ASSERT_TRUE(rerun.save());
        EXPECT_EQ(log.count(google::GLOG_INFO, "progress:"), 3);
        EXPECT_TRUE(log.has(google::GLOG_INFO, "progress:3/3"));
        int untouched = 0;
        for (const auto& name : first.contents) untouched += readFile(outDir() / name) == "earlier";
        EXPECT_EQ(untouched, skip < 0 ? 3 : 2);
        const IndexWalk walk = walkIndex(outDir());
        EXPECT_EQ(walk.contents, first.contents);
        // The markers are restored so the next round starts from the same files.
        for (const auto& name : first.contents) vantrel_test::writeFile(outDir() / name, "earlier");
    }
}

// Contents encoded on several threads: the same files, and the same content and progress lines in
// the same order (a batch's contents are all built before its first progress line).
TEST_F(TilesOutputTest, SameFilesAndLinesOnOneTwoAndEightThreads) {
    // Children hold 1, 2, 3, 1, 2, 3, 1 and 2 results, 15 in all. Children 0, 3 and 6 also get
    // kept pieces and so a "_src" tile each, 18 in all. The two results below child 2 bring the
    // count to 20 contents.
    for (int i = 0; i < 8; ++i) {
        giveResults(child(i), 1 + i % 3, i % 2 ? glass : opaque);
        child(i).us = i % 3 == 0;
        if (child(i).us) child(i).keptMeshes = {storedPieceIn(child(i), 4, glass, 0.2)};
    }
    child(2).split();
    giveResults(*child(2).children[5], 2, opaque);

    std::map<std::string, std::string> oneThread;
    std::vector<std::string> oneThreadLines;
    for (const unsigned threads : {1u, 2u, 8u}) {
        SCOPED_TRACE(threads);
        json t = {{"output", {{"path", (dir / ("tiles" + std::to_string(threads))).string()}}}};
        TilesOutput out;
        configure(out, t);
        out.addIndex(top);
        setWorkerThreadCount(threads);
        LogCapture log;
        const bool saved = out.save();
        setWorkerThreadCount(0);
        ASSERT_TRUE(saved);
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(out.outputPath()))
            if (entry.is_regular_file())
                files[entry.path().lexically_relative(out.outputPath()).string()] = readFile(entry.path());
        std::vector<std::string> lines;
        // Lines are grouped by kind, so the order is compared within each kind and not across the
        // two kinds.
        for (const char* kind : {"create b3dm", "progress:"})
            for (const auto& line : log.lines())
                if (line.text.find(kind) != std::string::npos) lines.push_back(line.text);
        if (threads == 1) {
            EXPECT_EQ(files.size(), 30u);  // 20 contents, tileset.json, 8 external tile sets, the publish's record
            oneThread = files;
            oneThreadLines = lines;
            continue;
        }
        EXPECT_EQ(lines, oneThreadLines);
        ASSERT_EQ(files.size(), oneThread.size());
        // Files must match byte for byte, not just by name and count.
        for (const auto& [name, bytes] : oneThread) EXPECT_TRUE(files[name] == bytes) << name;
    }
}

TEST_F(TilesOutputTest, AFailedWriteFailsTheSaveAndWritesNoIndex) {
    giveResults(child(0), 1, opaque);
    output.addIndex(top);
    // A directory at the content's path makes writing that file fail.
    fs::create_directories(outDir() / "o/16/0/0/0.b3dm");  // the content cannot take its place
    LogCapture log;
    EXPECT_FALSE(output.save());
    EXPECT_GT(log.count(google::GLOG_ERROR, ""), 0);
    // The index is not written when any content fails.
    EXPECT_FALSE(fs::exists(outDir() / "tileset.json"));
}

TEST_F(TilesOutputTest, ConfigurationFromTheTask) {
    // A task without an "output" key is refused, and addIndex then refuses too.
    json noOutput = {{"inputs", json::array()}};
    TilesOutput refused;
    EXPECT_FALSE(refused.loadConfig(noOutput));
    EXPECT_FALSE(refused.addIndex(top));

    const struct {
        json skip;
        int expected;
    } cases[] = {{5, 5}, {-3, -3}, {2.0, 0}, {"4", 0}, {nullptr, 0}, {uint64_t(1) << 40, INT_MAX}};
    for (const auto& c : cases) {
        json t = task;
        t["output"]["skip"] = c.skip;
        TilesOutput out;
        ASSERT_TRUE(out.loadConfig(t));
        EXPECT_EQ(out.skip, c.expected) << c.skip;
        // Every loaded config has a root tile named "root", whatever "skip" holds.
        ASSERT_TRUE(out.root);
        EXPECT_EQ(out.root->name, "root");
    }
}

}  // namespace
}  // namespace PELK
