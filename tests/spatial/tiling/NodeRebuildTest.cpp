#include "spatial/NodeRebuild.h"

#include <cfloat>
#include <cmath>
#include <set>

#include "core/Model.h"
#include "recon/SurfaceRecon.h"
#include "spatial/NodeMethods.h"
#include "spatial/OctreeGrid.h"
#include "spatial/ScatteredTriangles.h"
#include "spatial/TileSetCheck.h"
#include "spatial/tiling/TilingFixture.h"
#include "support/LogCapture.h"

namespace PELK {
namespace {

using vantrel_test::LogCapture;

// A node-local rectangle at height z: four vertices, two triangles.
std::shared_ptr<Mesh> localQuad(float x0, float x1, float y0, float y1, float z) {
    auto mesh = std::make_shared<Mesh>();
    mesh->vertices = {{x0, y0, z}, {x1, y0, z}, {x1, y1, z}, {x0, y1, z}};
    mesh->triangles = {{0, 1, 2}, {0, 2, 3}};
    mesh->computeBound();
    return mesh;
}

// What the steps were handed, and stand-ins that succeed: one point, a flat surface through the
// cube's middle reaching past its faces, and no simplification.
struct StepRecord {
    int calls = 0;
    CloudRenderParams render;
    osg::BoundingBoxd bound;
    uint64_t modelVertices = 0;
    std::vector<osg::Vec3d> meshCentres;  // node-local
    double thinCell = 0;
    int32_t depth = 0;
    std::string tempDir;
    SimplifyParams simplify;

    RebuildSteps steps() {
        RebuildSteps s;
        s.cloud = [this](const Model& model, const CloudRenderParams& params) {
            ++calls;
            render = params;
            bound = model.bound;
            modelVertices = const_cast<Model&>(model).vertexCount();
            meshCentres.clear();
            for (const auto& mesh : model.meshes) meshCentres.push_back(mesh->bound.center());
            auto cloud = std::make_shared<PointCloud>();
            cloud->points.resize(1);
            return cloud;
        };
        s.thin = [this](PointCloud&, double cell) {
            thinCell = cell;
            return true;
        };
        s.reconstruct = [this](const PointCloud&, int32_t d, const std::string& dir) {
            depth = d;
            tempDir = dir;
            return localQuad(-0.8f, 0.8f, -0.8f, 0.8f, 0.0f);
        };
        s.simplify = [this](const Mesh& mesh, const SimplifyParams& params) {
            simplify = params;
            return std::make_shared<Mesh>(mesh);
        };
        return s;
    }
};

class NodeRebuild : public CacheFixture {
protected:
    // A level-20 node (about 38 m) at the frame origin.
    SpatialIndex index{cache(), nullptr, true};
    SpatialIndexNode node{&index, 0, 0, 0, 20};

    GeometryOptions options(GeometryProcessMethod method) const {
        GeometryOptions o;
        o.method = int32_t(method);
        o.minLevel = 18;
        o.maxLevel = 20;
        o.maxVertexCount = 10;
        o.pixelSize = 64;
        o.reconDepth = 7;
        o.simplifyError = 2.0f;
        o.outputDir = dir.str() + "/";
        return o;
    }
    MeshRef store(const std::shared_ptr<SpatialMesh>& piece) {
        EXPECT_TRUE(saveSpatialMesh(cache(), piece));
        return MeshRef{piece->id, piece->vertices.size()};
    }
    // A stored next-level node of this node's tree holding `result` (none when null).
    void storeNext(int32_t x, int32_t y, int32_t z, int32_t level, const std::shared_ptr<SpatialMesh>& result) {
        SpatialIndexNode next(&index, x, y, z, level);
        if (result) next.resultId = store(result).id;
        next.geometryMethod = GeometryProcessMethod::KeepCuted;
        ASSERT_TRUE(next.save(cache()));
    }
};

bool inside(const osg::BoundingBoxd& box, const osg::Vec3d& p) {
    return p.x() >= box.xMin() && p.x() <= box.xMax() && p.y() >= box.yMin() && p.y() <= box.yMax() &&
           p.z() >= box.zMin() && p.z() <= box.zMax();
}

TEST_F(NodeRebuild, FromPiecesAtTwicePixelSizeIntoTheCube) {
    const double t = node.tileSize;
    // One piece runs 0.3 edges past +x: it is clipped 10 / 64 of the half edge past the face.
    node.cutMeshes = {store(gridPiece(9, 0.1 * t, 1.3 * t, 0.1 * t, 0.9 * t, 0.4 * t)),
                      store(gridPiece(3, 0.2 * t, 0.4 * t, 0.2 * t, 0.4 * t, 0.6 * t))};
    // A piece wholly beyond the margin adds nothing and says so.
    node.cutMeshes.push_back(store(gridPiece(3, 1.2 * t, 1.3 * t, 0.2 * t, 0.4 * t, 0.5 * t)));
    StepRecord record;
    LogCapture log;
    ASSERT_TRUE(reconFromCuted(node, options(GeometryProcessMethod::ReconFromCuted), record.steps()));
    EXPECT_EQ(node.geometryMethod, GeometryProcessMethod::ReconFromCuted);
    EXPECT_EQ(log.count(google::GLOG_WARNING, "SpatialMesh::interWithAABB failed"), 1u);
    EXPECT_FALSE(log.has(google::GLOG_WARNING, "options.method != GeometryProcessMethod::KeepCuted"));

    ASSERT_EQ(record.calls, 1);
    EXPECT_EQ(record.render.pixelSize, 128);
    EXPECT_EQ(record.render.fov, 50.0f);
    EXPECT_NEAR(record.bound.xMax(), 0.5 + 0.5 * 10.0 / 64, 1e-6);
    EXPECT_NEAR(record.bound.xMin(), -0.4, 1e-6);
    const double diagonal = (record.bound._max - record.bound._min).length();
    EXPECT_DOUBLE_EQ(record.render.cellSize, diagonal / 128);
    EXPECT_DOUBLE_EQ(record.thinCell, diagonal / 128);
    EXPECT_EQ(record.depth, 7);
    EXPECT_EQ(record.tempDir, dir.str() + "/");
    EXPECT_FLOAT_EQ(record.simplify.targetError, 2.0f / 128);
    EXPECT_EQ(record.simplify.targetTriangles, 1);

    // The surface is back in the index frame, clipped to the exact cube.
    cache().memory.clear();
    const auto result = loadSpatialMesh(cache(), node.resultId);
    ASSERT_TRUE(result);
    for (const auto& v : result->vertices) {
        EXPECT_TRUE(inside(node, v)) << v.x() << " " << v.y() << " " << v.z();
        EXPECT_NEAR(v.z(), node.center().z(), 1e-9 * t);
    }
    EXPECT_NEAR(result->xMin(), node.xMin(), 1e-9 * t);
    EXPECT_NEAR(result->xMax(), node.xMax(), 1e-9 * t);
    EXPECT_NEAR(result->yMax(), node.yMax(), 1e-9 * t);
}

TEST_F(NodeRebuild, FromTheNextLevelReadsTheRingOfSixtyFourCubes) {
    // A level-19 node at the origin: its next level runs -1..2 on every axis.
    SpatialIndexNode parent(&index, 0, 0, 0, 19);
    parent.split();
    const double t = tileSizeOfLevel(20);
    const int32_t read[][3] = {{-1, -1, -1}, {0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {2, -1, 0}, {-1, 2, 1}};
    const int32_t unread[][3] = {{3, 0, 0}, {0, -2, 0}, {1, 1, 3}};
    auto pieceAt = [&](const int32_t c[3]) {
        return gridPiece(3, (c[0] + 0.25) * t, (c[0] + 0.75) * t, (c[1] + 0.25) * t, (c[1] + 0.75) * t,
                         (c[2] + 0.5) * t);
    };
    for (const auto& c : read) storeNext(c[0], c[1], c[2], 20, pieceAt(c));
    for (const auto& c : unread) storeNext(c[0], c[1], c[2], 20, pieceAt(c));
    storeNext(1, 0, 0, 20, nullptr);             // a record without a result
    SpatialIndexNode lost(&index, 0, 1, 0, 20);  // a result that does not load
    lost.resultId = "00000000000000000000000000000000";
    ASSERT_TRUE(lost.save(cache()));
    storeNext(0, 0, 0, 21, pieceAt(read[1]));  // another level

    StepRecord record;
    LogCapture log;
    ASSERT_TRUE(reconFromChildren(parent, options(GeometryProcessMethod::ReconFromChildren), record.steps()));
    EXPECT_EQ(parent.geometryMethod, GeometryProcessMethod::ReconFromChildren);
    // Cubes without a record are no error: only the result that does not load is one.
    EXPECT_EQ(log.count(google::GLOG_ERROR), 1u);
    ASSERT_EQ(record.calls, 1);
    EXPECT_EQ(record.render.pixelSize, 256);
    EXPECT_EQ(record.modelVertices, 9u * 6);

    // Node-local centres: a next-level cube is half the node's edge.
    std::set<std::tuple<long, long, long>> expected, seen;
    for (const auto& c : read)
        expected.emplace(std::lround(4 * ((c[0] + 0.5) * 0.5 - 0.5)), std::lround(4 * ((c[1] + 0.5) * 0.5 - 0.5)),
                         std::lround(4 * ((c[2] + 0.5) * 0.5 - 0.5)));
    for (const osg::Vec3d& p : record.meshCentres)
        seen.emplace(std::lround(4 * p.x()), std::lround(4 * p.y()), std::lround(4 * p.z()));
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(record.meshCentres.size(), 6u);
}

// Every failed step keeps the node's pieces, with that step's line, and the pass goes on.
TEST_F(NodeRebuild, FailedStepsFallBackToTheKeptPieces) {
    const double t = node.tileSize;
    const MeshRef piece = store(gridPiece(4, 0.1 * t, 0.9 * t, 0.1 * t, 0.9 * t, 0.5 * t));
    // The program's steps, with the reconstruction driver itself: an empty cloud yields no surface.
    RebuildSteps real;
    real.reconstruct = [](const PointCloud& cloud, int32_t depth, const std::string& tempDir) {
        return surfaceRecon(cloud, ReconParams{depth, tempDir});
    };
    struct Case {
        const char* name;
        std::function<void(RebuildSteps&)> change;
        google::LogSeverity severity;
        const char* line;
        bool fromChildren = false;
    };
    const Case cases[] = {
        {"no cloud", [](RebuildSteps& s) { s.cloud = [](const Model&, const CloudRenderParams&) { return nullptr; }; },
         google::GLOG_ERROR, "mesh to cloud  failed"},
        // No points is no fault: the node keeps its pieces.
        {"empty cloud",
         [&real](RebuildSteps& s) {
             s.cloud = [](const Model&, const CloudRenderParams&) { return std::make_shared<PointCloud>(); };
             s.thin = real.thin;
             s.reconstruct = real.reconstruct;
         },
         google::GLOG_WARNING, "surfaceRecon  skipped, no points:"},
        {"no surface",
         [](RebuildSteps& s) {
             s.reconstruct = [](const PointCloud&, int32_t, const std::string&) { return nullptr; };
         },
         google::GLOG_ERROR, "surfaceRecon  failed"},
        {"no simplified mesh",
         [](RebuildSteps& s) { s.simplify = [](const Mesh&, const SimplifyParams&) { return nullptr; }; },
         google::GLOG_ERROR, "mesh simply failed"},
        {"more vertices than the source",
         [](RebuildSteps& s) {
             s.simplify = [](const Mesh&, const SimplifyParams&) {
                 auto mesh = std::make_shared<Mesh>();
                 mesh->vertices.resize(17);
                 return mesh;
             };
         },
         google::GLOG_WARNING, "model->vertexCount() < result->vertices.size():16<17"},
        {"next level without results", [&real](RebuildSteps& s) { s = real; }, google::GLOG_WARNING,
         "surfaceRecon  skipped, no points:", true},
    };
    // The next level of the node: one record without a result.
    node.split();
    storeNext(0, 0, 0, 21, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        node.cutMeshes = {piece};
        node.geometryMethod = GeometryProcessMethod::UnProcess;
        node.resultId.clear();
        StepRecord record;
        RebuildSteps steps = record.steps();
        c.change(steps);
        LogCapture log;
        const GeometryProcessMethod method =
            c.fromChildren ? GeometryProcessMethod::ReconFromChildren : GeometryProcessMethod::ReconFromCuted;
        GeometryOptions o = options(method);
        if (c.fromChildren) o.maxLevel = 21;  // the pass works the next level
        EXPECT_TRUE(c.fromChildren ? reconFromChildren(node, o, steps) : reconFromCuted(node, o, steps));
        EXPECT_TRUE(log.has(c.severity, c.line));
        // An ERROR line only where a step failed.
        EXPECT_EQ(log.count(google::GLOG_ERROR), c.severity == google::GLOG_ERROR ? 1u : 0u);
        // The fall-back says what happened, not that the options name another method.
        EXPECT_TRUE(log.has(google::GLOG_WARNING, "rebuild not used, the node keeps its pieces: node:" + node.id));
        EXPECT_FALSE(log.has(google::GLOG_WARNING, "options.method != GeometryProcessMethod::KeepCuted"));
        EXPECT_EQ(node.geometryMethod, GeometryProcessMethod::KeepCuted);
        ASSERT_EQ(node.keptMeshes.size(), 1u);
        EXPECT_EQ(node.keptMeshes[0].id, piece.id);
        const auto result = loadSpatialMesh(cache(), node.resultId);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->vertices.size(), 16u);
    }
}

// A leaf has no next level, nor has a node at maxLevel whose cube the tree split further: far over
// the budget it is rebuilt from its own pieces, without reading the missing ring and without an
// error line.
TEST_F(NodeRebuild, LeafFarOverTheBudgetIsRebuiltFromItsPieces) {
    const double t = node.tileSize;
    for (const bool split : {false, true}) {
        SCOPED_TRACE(split ? "split below maxLevel" : "a leaf");
        SpatialIndexNode last(&index, 0, 0, 0, 20);
        if (split) last.split();
        last.cutMeshes = {store(gridPiece(30, 0.1 * t, 0.9 * t, 0.1 * t, 0.9 * t, 0.4 * t))};
        GeometryOptions o = options(GeometryProcessMethod::ReconFromChildren);
        ASSERT_EQ(geometryClass(cutVertexCount(last), o), GeometryProcessMethod::ReconFromChildren);
        EXPECT_EQ(nodeGeometryClass(last, o), GeometryProcessMethod::ReconFromCuted);
        StepRecord record;
        LogCapture log;
        ASSERT_TRUE(reconFromChildren(last, o, record.steps()));
        EXPECT_EQ(last.geometryMethod, GeometryProcessMethod::ReconFromCuted);
        ASSERT_EQ(record.calls, 1);
        EXPECT_EQ(record.render.pixelSize, 128);
        EXPECT_EQ(record.modelVertices, 900u);
        EXPECT_LT(record.bound.radius(), 1.0);
        EXPECT_EQ(log.count(google::GLOG_ERROR), 0u);
        EXPECT_EQ(log.count(google::GLOG_WARNING), 0u);
    }
}

double meshArea(const SpatialMesh& mesh) {
    double area = 0;
    for (const MeshTriangle& t : mesh.triangles)
        area += 0.5 * ((mesh.vertices[t[1]] - mesh.vertices[t[0]]) ^ (mesh.vertices[t[2]] - mesh.vertices[t[0]])).length();
    return area;
}

// No finer tile holds the input triangles of a rebuilt node without a next level: it keeps its
// pieces, clipped to its exact cube, beside the rebuilt surface. A node with a next level leaves them
// to that level.
TEST_F(NodeRebuild, RebuiltNodeWithoutANextLevelKeepsItsPiecesInItsCube) {
    const struct {
        const char* name;
        int32_t maxLevel;
        bool split;
        GeometryProcessMethod method;
        bool keeps;
    } cases[] = {
        {"leaf at the deepest level", 20, false, GeometryProcessMethod::ReconFromCuted, true},
        {"leaf far over the budget at the deepest level", 20, false, GeometryProcessMethod::ReconFromChildren, true},
        {"leaf above the deepest level", 22, false, GeometryProcessMethod::ReconFromCuted, true},
        {"node with a next level", 22, true, GeometryProcessMethod::ReconFromCuted, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SpatialIndexNode leaf(&index, 0, 0, 0, 20);
        if (c.split) leaf.split();
        const double t = leaf.tileSize;
        const auto within = gridPiece(4, 0.1 * t, 0.9 * t, 0.1 * t, 0.9 * t, 0.6 * t);
        const auto across = gridPiece(9, 0.1 * t, 1.3 * t, 0.1 * t, 0.9 * t, 0.4 * t);  // 0.3 edges past +x
        leaf.cutMeshes = {store(within), store(across)};
        // Pieces a reloaded record kept are replaced, or go where the next level holds the triangles.
        leaf.keptMeshes = {MeshRef{"kept before", 3}};
        GeometryOptions o = options(c.method);
        o.maxLevel = c.maxLevel;
        StepRecord record;
        LogCapture log;
        ASSERT_TRUE(c.method == GeometryProcessMethod::ReconFromCuted ? reconFromCuted(leaf, o, record.steps())
                                                                      : reconFromChildren(leaf, o, record.steps()));
        EXPECT_EQ(record.calls, 1);
        EXPECT_EQ(leaf.geometryMethod, GeometryProcessMethod::ReconFromCuted);
        EXPECT_FALSE(log.has(google::GLOG_WARNING, "options.method != GeometryProcessMethod::KeepCuted"));
        EXPECT_EQ(log.count(google::GLOG_ERROR), 0u);
        // The rebuilt surface, through the cube's middle, stays the node's result.
        const auto result = loadSpatialMesh(cache(), leaf.resultId);
        ASSERT_TRUE(result);
        for (const auto& v : result->vertices) EXPECT_NEAR(v.z(), leaf.center().z(), 1e-9 * t);
        if (!c.keeps) {
            EXPECT_TRUE(leaf.keptMeshes.empty());
            continue;
        }

        ASSERT_EQ(leaf.keptMeshes.size(), 2u);
        EXPECT_EQ(leaf.keptMeshes[0].id, within->id);  // inside the cube: the same stored piece
        EXPECT_NE(leaf.keptMeshes[1].id, across->id);
        double keptArea = 0;
        for (const MeshRef& ref : leaf.keptMeshes) {
            const auto kept = loadSpatialMesh(cache(), ref.id);
            ASSERT_TRUE(kept);
            EXPECT_EQ(ref.vertexCount, kept->vertices.size());
            for (const auto& v : kept->vertices) EXPECT_TRUE(inside(leaf, v)) << v.x() << " " << v.y() << " " << v.z();
            keptArea += meshArea(*kept);
        }
        // All of the pieces within the cube: the inner one whole, 0.9 of the crossing one's width.
        EXPECT_NEAR(keptArea, 0.8 * t * 0.8 * t + 0.9 * t * 0.8 * t, 1e-9 * t * t);
    }
}

// A rebuilt surface is measured against the pieces within the cube at the node's geometric error
// (an eighth of the edge at pixel size 64): one that leaves a hole or lies elsewhere is replaced by
// the pieces simplified, and when those depart too the node keeps its pieces.
TEST_F(NodeRebuild, ASurfaceThatDepartsFromThePiecesIsReplacedByThePiecesSimplified) {
    const double t = node.tileSize;
    // The pieces: the cube's middle plane, whole.
    const MeshRef piece = store(gridPiece(9, node.xMin(), node.xMax(), node.yMin(), node.yMax(), node.zMin() + 0.5 * t));
    const auto offPlane = [](const Mesh&, const SimplifyParams&) { return localQuad(-0.5f, 0.5f, -0.5f, 0.5f, 0.25f); };
    struct Case {
        const char* name;
        std::function<std::shared_ptr<Mesh>()> surface;  // the reconstruction
        bool simplifyOffPlane;                           // the simplification moves whatever it gets
        GeometryProcessMethod method;
        const char* warning;
    } cases[] = {
        {"a surface following the pieces", [] { return localQuad(-0.8f, 0.8f, -0.8f, 0.8f, 0.05f); }, false,
         GeometryProcessMethod::ReconFromCuted, nullptr},
        {"a quarter of the edge above the pieces", [] { return localQuad(-0.8f, 0.8f, -0.8f, 0.8f, 0.25f); }, false,
         GeometryProcessMethod::ReconFromCuted, "rebuilt surface departs from the pieces (input 1 of "},
        {"a band of a fifth of the edge lost along the faces", [] { return localQuad(-0.3f, 0.3f, -0.3f, 0.3f, 0.0f); },
         false, GeometryProcessMethod::ReconFromCuted, "rebuilt surface departs from the pieces"},
        // Narrower than the error (an eighth of the edge), but a third of the surface.
        {"a band of a tenth of the edge lost along the faces", [] { return localQuad(-0.4f, 0.4f, -0.4f, 0.4f, 0.0f); },
         false, GeometryProcessMethod::ReconFromCuted, "rebuilt surface departs from the pieces"},
        {"the pieces simplified depart too", [] { return localQuad(-0.8f, 0.8f, -0.8f, 0.8f, 0.25f); }, true,
         GeometryProcessMethod::KeepCuted, "the pieces simplified depart from them too"},
        // A surface that leaves nothing in the cube falls short as well.
        {"a surface beyond the cube's +x face", [] { return localQuad(0.6f, 0.9f, -0.5f, 0.5f, 0.0f); }, false,
         GeometryProcessMethod::ReconFromCuted, "rebuilt surface leaves no surface in the cube, the pieces simplified"},
        // Beyond the +x face but for one float step: a sliver in the cube.
        {"a surface beyond a face but for a rounding sliver",
         [] { return localQuad(std::nextafter(0.5f, 0.0f), 0.9f, -0.5f, 0.5f, 0.0f); }, false,
         GeometryProcessMethod::ReconFromCuted, "rebuilt surface leaves no surface in the cube, the pieces simplified"},
        {"a surface without polygons", [] { return std::make_shared<Mesh>(); }, false,
         GeometryProcessMethod::ReconFromCuted, "rebuilt surface leaves no surface in the cube, the pieces simplified"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        node.cutMeshes = {piece};
        node.geometryMethod = GeometryProcessMethod::UnProcess;
        node.resultId.clear();
        StepRecord record;
        RebuildSteps steps = record.steps();
        steps.reconstruct = [&c](const PointCloud&, int32_t, const std::string&) { return c.surface(); };
        if (c.simplifyOffPlane) steps.simplify = offPlane;
        LogCapture log;
        ASSERT_TRUE(reconFromCuted(node, options(GeometryProcessMethod::ReconFromCuted), steps));
        EXPECT_EQ(node.geometryMethod, c.method);
        EXPECT_EQ(log.count(google::GLOG_ERROR), 0u);
        if (!c.warning) {
            EXPECT_EQ(log.count(google::GLOG_WARNING), 0u);
        } else {
            EXPECT_TRUE(log.has(google::GLOG_WARNING, c.warning));
        }
        EXPECT_EQ(log.has(google::GLOG_WARNING, "rebuild not used, the node keeps its pieces: node:" + node.id),
                  c.method == GeometryProcessMethod::KeepCuted);
        // Whatever the node keeps lies in the pieces' plane, or within the error of it.
        const auto result = loadSpatialMesh(cache(), node.resultId);
        ASSERT_TRUE(result);
        EXPECT_NEAR(meshArea(*result), t * t, 1e-6 * t * t);
        for (const auto& v : result->vertices) EXPECT_NEAR(v.z(), node.center().z(), 0.05 * t + 1e-9 * t);
    }
}

// A small input far from the blob its rebuild makes of it: 300 triangles of 0.005 m2 scattered over
// the cube, 1.5 m2 in all, less than a quarter of the error squared.
TEST_F(NodeRebuild, ScatteredSmallTrianglesAreNotReplacedByABlob) {
    const double t = node.tileSize;
    MeshArrays scattered = scatteredTriangles(300, 7, osg::BoundingBoxd(0, 0, 0.4 * t, t - 0.2, t - 0.2, 0.6 * t),
                                              osg::Vec3d(0.1, 0, 0), osg::Vec3d(0.02, 0.1, 0));
    node.cutMeshes = {store(makeSpatialMesh(std::move(scattered), nullptr))};
    StepRecord record;
    RebuildSteps steps = record.steps();
    // A blob of 4 x 4 m in the cube's middle.
    steps.reconstruct = [](const PointCloud&, int32_t, const std::string&) {
        return localQuad(-0.05f, 0.05f, -0.05f, 0.05f, 0.0f);
    };
    const GeometryOptions o = options(GeometryProcessMethod::ReconFromCuted);
    ASSERT_LT(1.5, 0.25 * std::pow(rebuiltSurfaceTolerance(t, o.pixelSize), 2));
    LogCapture log;
    ASSERT_TRUE(reconFromCuted(node, o, steps));
    EXPECT_TRUE(log.has(google::GLOG_WARNING, "rebuilt surface departs from the pieces"));
    EXPECT_EQ(log.count(google::GLOG_ERROR), 0u);
    const auto result = loadSpatialMesh(cache(), node.resultId);
    ASSERT_TRUE(result);
    EXPECT_NEAR(meshArea(*result), 1.5, 1e-6);
}

// A surface through the pieces' own vertices comes back at their exact positions: a piece just
// below the cube's upper face stays in the cube rather than being rounded into the face, which the
// cube does not hold.
TEST_F(NodeRebuild, ASurfaceThroughThePiecesVerticesKeepsTheirExactPositions) {
    const double t = node.tileSize;
    const auto nearTop = gridPiece(5, node.xMin() + 0.1 * t, node.xMax() - 0.1 * t, node.yMin() + 0.1 * t,
                                   node.yMax() - 0.1 * t, node.zMax() - 1e-7, false);
    node.cutMeshes = {store(nearTop)};
    // The stand-ins hand the model's own mesh on as the surface.
    StepRecord record;
    RebuildSteps steps = record.steps();
    std::shared_ptr<Mesh> modelMesh;
    const auto cloud = steps.cloud;
    steps.cloud = [&](const Model& model, const CloudRenderParams& params) {
        modelMesh = std::make_shared<Mesh>(*model.meshes.front());
        return cloud(model, params);
    };
    steps.reconstruct = [&](const PointCloud&, int32_t, const std::string&) { return modelMesh; };
    LogCapture log;
    ASSERT_TRUE(reconFromCuted(node, options(GeometryProcessMethod::ReconFromCuted), steps));
    EXPECT_EQ(node.geometryMethod, GeometryProcessMethod::ReconFromCuted);
    EXPECT_EQ(log.count(google::GLOG_WARNING), 0u);
    const auto result = loadSpatialMesh(cache(), node.resultId);
    ASSERT_TRUE(result);
    std::set<std::tuple<double, double, double>> expected, seen;
    for (const auto& v : nearTop->vertices) expected.emplace(v.x(), v.y(), v.z());
    for (const auto& v : result->vertices) seen.emplace(v.x(), v.y(), v.z());
    EXPECT_EQ(seen, expected);
}

// A surface lying in the cube's lower face comes out of the reconstruction a little on either side
// of that plane: it is put into the plane, where the cube holds it whole, rather than clipped into
// pieces with holes where it dipped below.
TEST_F(NodeRebuild, ARebuiltSurfaceAroundAFacePlaneItsPiecesLieInIsPutIntoIt) {
    const double t = node.tileSize;
    node.cutMeshes = {store(gridPiece(9, node.xMin(), node.xMax(), node.yMin(), node.yMax(), node.zMin()))};
    StepRecord record;
    RebuildSteps steps = record.steps();
    steps.reconstruct = [](const PointCloud&, int32_t, const std::string&) {
        auto mesh = std::make_shared<Mesh>();
        for (int j = 0; j < 5; ++j)
            for (int i = 0; i < 5; ++i)
                mesh->vertices.emplace_back(-0.8f + 0.4f * i, -0.8f + 0.4f * j, (i + j) % 2 ? -0.502f : -0.498f);
        for (uint32_t j = 0; j < 4; ++j)
            for (uint32_t i = 0; i < 4; ++i) {
                const uint32_t a = j * 5 + i, b = a + 1, c = a + 5, d = c + 1;
                mesh->triangles.emplace_back(a, b, d);
                mesh->triangles.emplace_back(a, d, c);
            }
        mesh->computeBound();
        return mesh;
    };
    LogCapture log;
    ASSERT_TRUE(reconFromCuted(node, options(GeometryProcessMethod::ReconFromCuted), steps));
    EXPECT_EQ(node.geometryMethod, GeometryProcessMethod::ReconFromCuted);
    EXPECT_EQ(log.count(google::GLOG_WARNING), 0u);
    const auto result = loadSpatialMesh(cache(), node.resultId);
    ASSERT_TRUE(result);
    EXPECT_NEAR(meshArea(*result), t * t, 1e-9 * t * t);
    for (const auto& v : result->vertices) EXPECT_EQ(v.z(), node.zMin());
}

// A flat grid of n x n vertices in the plane `axis` = at, over [lo, hi] on the next axis and
// [lo2, hi2] on the one after it, facing along the axis.
std::shared_ptr<SpatialMesh> planePiece(int axis, double at, double lo, double hi, double lo2, double hi2) {
    auto piece = gridPiece(9, lo, hi, lo2, hi2, at, false);
    for (osg::Vec3d& v : piece->vertices) {
        const osg::Vec3d grid = v;
        for (int k = 0; k < 3; ++k) v[(axis + 1 + k) % 3] = grid[k];
    }
    piece->computeBound();
    return piece;
}

// Steps whose reconstruction is the model itself a little on either side of where it lies: each
// vertex moved by 2e-6 of the edge, alternately up and down on every axis.
RebuildSteps modelAsSurface(StepRecord& record) {
    RebuildSteps steps = record.steps();
    auto surface = std::make_shared<Mesh>();
    const auto cloud = steps.cloud;
    steps.cloud = [surface, cloud](const Model& model, const CloudRenderParams& params) {
        *surface = Mesh();
        for (const auto& mesh : model.meshes) {
            const uint32_t first = uint32_t(surface->vertices.size());
            for (size_t i = 0; i < mesh->vertices.size(); ++i)
                surface->vertices.push_back(mesh->vertices[i] + osg::Vec3f(1, 1, 1) * ((first + i) % 2 ? 2e-6f : -2e-6f));
            for (const osg::Vec3ui& t : mesh->triangles)
                surface->triangles.emplace_back(t[0] + first, t[1] + first, t[2] + first);
        }
        surface->computeBound();
        return cloud(model, params);
    };
    steps.reconstruct = [surface](const PointCloud&, int32_t, const std::string&) { return surface; };
    return steps;
}

// The area of the result's triangles facing along `axis`, and the farthest any lies from the plane
// of the piece of `planes` (of that axis) whose span holds its centre, or from every such plane.
struct FacingArea {
    double area = 0, away = 0;
};
FacingArea facingArea(const SpatialMesh& result, int axis, const std::vector<std::shared_ptr<SpatialMesh>>& planes) {
    FacingArea out;
    for (const MeshTriangle& t : result.triangles) {
        const osg::Vec3d &a = result.vertices[t[0]], &b = result.vertices[t[1]], &c = result.vertices[t[2]];
        osg::Vec3d normal = (b - a) ^ (c - a);
        const double area = 0.5 * normal.normalize();
        if (std::abs(normal[axis]) < 0.99) continue;
        out.area += area;
        const osg::Vec3d centre = (a + b + c) / 3.0;
        double away = DBL_MAX;
        for (const auto& plane : planes) {
            bool spans = plane->_min[axis] == plane->_max[axis];
            for (int k = 0; k < 3; ++k)
                if (k != axis) spans = spans && centre[k] >= plane->_min[k] - 1e-3 && centre[k] <= plane->_max[k] + 1e-3;
            if (spans) away = std::min(away, std::abs(centre[axis] - plane->_min[axis]));
        }
        out.away = std::max(out.away, away);
    }
    return out;
}

// Only where the pieces have surface in a face plane is a rebuilt surface put into it: surfaces
// beside a face, where the pieces have none in it, stay in their own plane.
TEST_F(NodeRebuild, ASurfaceBesideAFacePlaneStaysInItsOwnPlane) {
    const double t = node.tileSize;
    const double y0 = node.yMin() + 0.1 * t, y1 = node.yMax() - 0.1 * t, z0 = node.zMin() + 0.1 * t,
                 z1 = node.zMax() - 0.1 * t, x0 = node.xMin() + 0.1 * t, x1 = node.xMax() - 0.1 * t;
    const double yMid = node.center().y();
    struct Case {
        const char* name;
        int axis;
        std::vector<std::shared_ptr<SpatialMesh>> pieces;  // flat, facing along the axis
    } cases[] = {
        {"a wall 0.3 m beside the -x face", 0, {planePiece(0, node.xMin() + 0.3, y0, y1, z0, z1)}},
        {"a plate 0.5 m above the -z face", 2, {planePiece(2, node.zMin() + 0.5, x0, x1, y0, y1)}},
        {"a wall in the -x face beside a wall 0.3 m from it", 0,
         {planePiece(0, node.xMin(), y0, yMid - 0.1 * t, z0, z1), planePiece(0, node.xMin() + 0.3, yMid + 0.1 * t, y1, z0, z1)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        node.cutMeshes.clear();
        double area = 0;
        for (const auto& piece : c.pieces) {
            node.cutMeshes.push_back(store(piece));
            area += meshArea(*piece);
        }
        node.geometryMethod = GeometryProcessMethod::UnProcess;
        StepRecord record;
        LogCapture log;
        ASSERT_TRUE(reconFromCuted(node, options(GeometryProcessMethod::ReconFromCuted), modelAsSurface(record)));
        EXPECT_EQ(node.geometryMethod, GeometryProcessMethod::ReconFromCuted);
        EXPECT_EQ(log.count(google::GLOG_WARNING), 0u);
        const auto result = loadSpatialMesh(cache(), node.resultId);
        ASSERT_TRUE(result);
        const FacingArea shown = facingArea(*result, c.axis, c.pieces);
        EXPECT_NEAR(shown.area, area, 1e-3 * area);
        EXPECT_LT(shown.away, 1e-3);
    }
}

// A wall meant for the face x = 4 edges of level 20, read as a float, lies 2.6 um inside the lower
// cube, which its pieces go to: the rebuilt wall is put where they lie and shows there, whole, and
// not in the cube beyond, whose pieces reach it only through the cut's margin.
TEST_F(NodeRebuild, AWallInAFacePlaneShowsInTheCubeItsPiecesLieIn) {
    SpatialIndexNode lower(&index, 3, 0, 0, 20), beyond(&index, 4, 0, 0, 20);
    const double t = lower.tileSize;
    const double wallX = double(float(lower.xMax()));
    ASSERT_EQ(lower.xMax(), beyond.xMin());
    ASSERT_LT(wallX, lower.xMax());
    const double z0 = lower.zMin() + 0.25 * t, z1 = lower.zMin() + 0.75 * t;
    const auto wall = planePiece(0, wallX, lower.yMin() + 0.1 * t, lower.yMax() - 0.1 * t, z0, z1);
    // One piece, the wall on ground that crosses the face: the cube beyond gets it through the margin.
    const auto scene = gridPiece(9, lower.xMin() + 0.1 * t, beyond.xMax() - 0.1 * t, lower.yMin() + 0.1 * t,
                                 lower.yMax() - 0.1 * t, z0, false);
    const int32_t first = int32_t(scene->vertices.size());
    scene->vertices.insert(scene->vertices.end(), wall->vertices.begin(), wall->vertices.end());
    for (const MeshTriangle& w : wall->triangles) scene->triangles.push_back({w[0] + first, w[1] + first, w[2] + first});
    scene->computeBound();
    const MeshRef piece = store(scene);
    for (SpatialIndexNode* n : {&lower, &beyond}) {
        SCOPED_TRACE(n->id);
        n->cutMeshes = {piece};
        StepRecord record;
        LogCapture log;
        ASSERT_TRUE(reconFromCuted(*n, options(GeometryProcessMethod::ReconFromCuted), modelAsSurface(record)));
        EXPECT_EQ(n->geometryMethod, GeometryProcessMethod::ReconFromCuted);
        EXPECT_EQ(log.count(google::GLOG_WARNING), 0u);
        const auto result = loadSpatialMesh(cache(), n->resultId);
        ASSERT_TRUE(result);
        const FacingArea shown = facingArea(*result, 0, {wall});
        if (n == &lower) {
            EXPECT_NEAR(shown.area, meshArea(*wall), 1e-3 * meshArea(*wall));
            EXPECT_EQ(shown.away, 0.0);
        } else {
            EXPECT_EQ(shown.area, 0.0);
        }
    }
}

TEST_F(NodeRebuild, NoPieceNoRebuild) {
    node.cutMeshes = {{"00000000000000000000000000000000", 9}};
    StepRecord record;
    LogCapture log;
    EXPECT_FALSE(reconFromCuted(node, options(GeometryProcessMethod::ReconFromCuted), record.steps()));
    EXPECT_EQ(record.calls, 0);
    EXPECT_EQ(node.geometryMethod, GeometryProcessMethod::UnProcess);
    EXPECT_TRUE(log.has(google::GLOG_ERROR, "cuted mesh empty"));
}

}  // namespace
}  // namespace PELK
