#include "spatial/NodeRebuild.h"

#include <cmath>
#include <set>

#include "core/Model.h"
#include "recon/SurfaceRecon.h"
#include "spatial/NodeMethods.h"
#include "spatial/OctreeGrid.h"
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
    SpatialIndex index{nullptr, true};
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
        EXPECT_TRUE(saveSpatialMesh(piece));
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
    CachManager::instance().memory.clear();
    const auto result = loadSpatialMesh(node.resultId);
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
        EXPECT_TRUE(c.fromChildren ? reconFromChildren(node, options(method), steps)
                                   : reconFromCuted(node, options(method), steps));
        EXPECT_TRUE(log.has(c.severity, c.line));
        // An ERROR line only where a step failed.
        EXPECT_EQ(log.count(google::GLOG_ERROR), c.severity == google::GLOG_ERROR ? 1u : 0u);
        // The fall-back says what happened, not that the options name another method.
        EXPECT_TRUE(log.has(google::GLOG_WARNING, "rebuild not used, the node keeps its pieces: node:" + node.id));
        EXPECT_FALSE(log.has(google::GLOG_WARNING, "options.method != GeometryProcessMethod::KeepCuted"));
        EXPECT_EQ(node.geometryMethod, GeometryProcessMethod::KeepCuted);
        ASSERT_EQ(node.keptMeshes.size(), 1u);
        EXPECT_EQ(node.keptMeshes[0].id, piece.id);
        const auto result = loadSpatialMesh(node.resultId);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->vertices.size(), 16u);
    }
}

// A leaf has no next level: far over the budget it is rebuilt from its own pieces, without
// reading the missing ring and without an error line.
TEST_F(NodeRebuild, LeafFarOverTheBudgetIsRebuiltFromItsPieces) {
    const double t = node.tileSize;
    node.cutMeshes = {store(gridPiece(30, 0.1 * t, 0.9 * t, 0.1 * t, 0.9 * t, 0.4 * t))};
    GeometryOptions o = options(GeometryProcessMethod::ReconFromChildren);
    ASSERT_EQ(geometryClass(cutVertexCount(node), o), GeometryProcessMethod::ReconFromChildren);
    EXPECT_EQ(nodeGeometryClass(node, o), GeometryProcessMethod::ReconFromCuted);
    StepRecord record;
    LogCapture log;
    ASSERT_TRUE(reconFromChildren(node, o, record.steps()));
    EXPECT_EQ(node.geometryMethod, GeometryProcessMethod::ReconFromCuted);
    ASSERT_EQ(record.calls, 1);
    EXPECT_EQ(record.render.pixelSize, 128);
    EXPECT_EQ(record.modelVertices, 900u);
    EXPECT_LT(record.bound.radius(), 1.0);
    EXPECT_EQ(log.count(google::GLOG_ERROR), 0u);
    EXPECT_EQ(log.count(google::GLOG_WARNING), 0u);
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
        const auto result = loadSpatialMesh(leaf.resultId);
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
            const auto kept = loadSpatialMesh(ref.id);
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
        const auto result = loadSpatialMesh(node.resultId);
        ASSERT_TRUE(result);
        EXPECT_NEAR(meshArea(*result), t * t, 1e-6 * t * t);
        for (const auto& v : result->vertices) EXPECT_NEAR(v.z(), node.center().z(), 0.05 * t + 1e-9 * t);
    }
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
    const auto result = loadSpatialMesh(node.resultId);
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
    const auto result = loadSpatialMesh(node.resultId);
    ASSERT_TRUE(result);
    EXPECT_NEAR(meshArea(*result), t * t, 1e-9 * t * t);
    for (const auto& v : result->vertices) EXPECT_EQ(v.z(), node.zMin());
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
