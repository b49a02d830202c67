// Rebuilds with the program's own steps, measured against the surfaces they were made from. A render
// pixel is the cube edge over the render size (twice the pixel size from pieces, four times from
// the next level).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "spatial/NodeMethods.h"
#include "spatial/NodeRebuild.h"
#include "spatial/OctreeGrid.h"
#include "spatial/tiling/SurfaceDistance.h"
#include "spatial/tiling/TilingFixture.h"
#include "support/LogCapture.h"

namespace PELK {
namespace {

namespace fs = std::filesystem;
using vantrel_test::DistanceFigures;
using vantrel_test::SurfaceDistance;


// Distances from each vertex of `from` to the surface of `to`, up to `radius`.
std::vector<double> distances(const SpatialMesh& from, const SpatialMesh& to, double radius) {
    const SurfaceDistance surface(to.vertices, trianglesOf(to), radius);
    std::vector<double> d;
    for (const osg::Vec3d& v : from.vertices) d.push_back(surface(v));
    return d;
}

// The mesh data/meshes/<name>.off of Debian's CGAL data (package libcgal-demo), as a piece.
std::shared_ptr<SpatialMesh> cgalScan(const std::string& name, const fs::path& folder) {
    const std::string member = "data/meshes/" + name + ".off";
    for (const char* archive : {"/usr/share/doc/libcgal-demo/data.tar.gz", "/usr/share/doc/libcgal-dev/data.tar.gz"}) {
        if (!fs::exists(archive)) continue;
        const std::string command = std::string("tar -xzf ") + archive + " -C '" + folder.string() + "' " + member;
        if (std::system(command.c_str()) == 0) break;
    }
    std::ifstream in(folder / member);
    std::string magic;
    int64_t vertices = 0, faces = 0, edges = 0;
    if (!(in >> magic >> vertices >> faces >> edges) || magic != "OFF" || vertices <= 0) return nullptr;
    auto piece = std::make_shared<SpatialMesh>();
    piece->vertices.resize(size_t(vertices));
    for (osg::Vec3d& v : piece->vertices)
        if (!(in >> v.x() >> v.y() >> v.z())) return nullptr;
    for (int64_t f = 0; f < faces; ++f) {
        int n = 0;
        std::vector<int32_t> corners;
        if (!(in >> n) || n < 3) return nullptr;
        corners.resize(size_t(n));
        for (int32_t& c : corners)
            if (!(in >> c) || c < 0 || c >= vertices) return nullptr;
        for (int k = 1; k + 1 < n; ++k) piece->triangles.push_back({corners[0], corners[k], corners[k + 1]});
    }
    piece->computeBound();
    return piece;
}

// A height field over the cloud's points in cells twice the thinning's (box diagonal / res): one
// vertex per cell corner at the mean height of the points around it, triangles where all three
// corners saw points. Unlike a Poisson
// surface it has no behaviour of its own at the edges of the points, so what it shows of a seam is
// what the points show.
std::shared_ptr<Mesh> heightField(const PointCloud& cloud, int res) {
    osg::BoundingBoxd box;
    for (const CloudPoint& p : cloud.points) box.expandBy(osg::Vec3d(p.position));
    auto mesh = std::make_shared<Mesh>();
    if (!box.valid()) return mesh;
    const double cell = 2 * (box._max - box._min).length() / res;
    const int nx = int((box.xMax() - box.xMin()) / cell) + 2, ny = int((box.yMax() - box.yMin()) / cell) + 2;
    std::vector<double> sum(size_t(nx) * ny, 0.0), count(size_t(nx) * ny, 0.0);
    for (const CloudPoint& p : cloud.points) {
        const int i = int(std::lround((p.position.x() - box.xMin()) / cell));
        const int j = int(std::lround((p.position.y() - box.yMin()) / cell));
        sum[size_t(j) * nx + i] += p.position.z();
        count[size_t(j) * nx + i] += 1;
    }
    std::vector<int64_t> index(sum.size(), -1);
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            const size_t k = size_t(j) * nx + i;
            if (count[k] == 0) continue;
            index[k] = int64_t(mesh->vertices.size());
            mesh->vertices.emplace_back(box.xMin() + i * cell, box.yMin() + j * cell, sum[k] / count[k]);
        }
    auto add = [&](size_t a, size_t b, size_t c) {
        if (index[a] >= 0 && index[b] >= 0 && index[c] >= 0)
            mesh->triangles.emplace_back(uint32_t(index[a]), uint32_t(index[b]), uint32_t(index[c]));
    };
    for (int j = 0; j + 1 < ny; ++j)
        for (int i = 0; i + 1 < nx; ++i) {
            const size_t a = size_t(j) * nx + i, b = a + 1, c = a + nx, d = c + 1;
            add(a, b, d);
            add(a, d, c);
        }
    mesh->computeBound();
    return mesh;
}

class NodeRebuildSurface : public CacheFixture {
protected:
    SpatialIndex index{cache(), nullptr, true};

    GeometryOptions options(GeometryProcessMethod method, int32_t pixelSize, int32_t budget) const {
        GeometryOptions o;
        o.method = int32_t(method);
        o.minLevel = 18;
        o.maxLevel = 21;
        o.maxVertexCount = budget;
        o.pixelSize = pixelSize;
        o.outputDir = dir.str() + "/";
        return o;
    }
};

// A scan placed in a node's cube and rebuilt from it lies within two render pixels of the scan, and
// holds fewer vertices than the budget it was over.
TEST_F(NodeRebuildSurface, ScanIsRebuiltWithinTwoPixelsUnderItsBudget) {
    auto scan = cgalScan("bunny00", dir.path());
    ASSERT_TRUE(scan) << "the CGAL data archive (package libcgal-demo) holds data/meshes/bunny00.off";
    SpatialIndexNode node(&index, 3, -2, 5, 20);
    const double t = node.tileSize;
    // Scaled to 0.8 of the edge and centred in the cube.
    const osg::Vec3d extent = scan->_max - scan->_min;
    const double scale = 0.8 * t / std::max({extent.x(), extent.y(), extent.z()});
    for (osg::Vec3d& v : scan->vertices) v = node.center() + (v - scan->center()) * scale;
    scan->computeBound();
    ASSERT_TRUE(saveSpatialMesh(cache(), scan));
    node.cutMeshes = {MeshRef{scan->id, scan->vertices.size()}};

    const int32_t budget = 10000;
    // The program's steps at the default depth (10): samples a few finest cells apart.
    GeometryOptions o = options(GeometryProcessMethod::ReconFromCuted, 256, budget);
    ASSERT_EQ(geometryClass(scan->vertices.size(), o), GeometryProcessMethod::ReconFromCuted);
    RebuildSteps steps;
    // The rendered points, which see the scan from above and around, not from below.
    std::vector<osg::Vec3d> seen;
    steps.cloud = [&](const Model& model, const CloudRenderParams& params) {
        std::shared_ptr<PointCloud> cloud = modelToCloudSoftRender(model, params);
        if (cloud)
            for (const CloudPoint& p : cloud->points) seen.push_back(node.center() + osg::Vec3d(p.position) * t);
        return cloud;
    };
    ASSERT_TRUE(reconFromCuted(node, o, steps));
    ASSERT_EQ(node.geometryMethod, GeometryProcessMethod::ReconFromCuted);
    const auto result = loadSpatialMesh(cache(), node.resultId);
    ASSERT_TRUE(result);

    const double pixel = t / (2 * o.pixelSize);
    const DistanceFigures toScan = vantrel_test::figuresOf(distances(*result, *scan, 8 * pixel));
    const SurfaceDistance rebuilt(result->vertices, trianglesOf(*result), 8 * pixel);
    std::vector<double> coverage;
    for (const osg::Vec3d& p : seen) coverage.push_back(rebuilt(p));
    const DistanceFigures toResult = vantrel_test::figuresOf(coverage);
    std::printf(
        "bunny rebuilt: %zu of %zu vertices; to the scan mean %.3f p95 %.3f max %.3f pixels; rendered points to it "
        "mean %.3f p95 %.3f pixels\n",
        result->vertices.size(), scan->vertices.size(), toScan.mean / pixel, toScan.p95 / pixel, toScan.max / pixel,
        toResult.mean / pixel, toResult.p95 / pixel);
    EXPECT_LT(result->vertices.size(), size_t(budget));
    EXPECT_LE(toScan.mean, 2 * pixel);
    EXPECT_LE(toScan.p95, 2 * pixel);
    // It covers what the views saw; the unseen underside is trimmed away.
    EXPECT_LE(toResult.mean, 2 * pixel);
    EXPECT_LE(toResult.p95, 2 * pixel);
}

// Two neighbours rebuilt from the next level each see past their shared face, so their surfaces
// meet there within one render pixel: rendered, thinned and simplified by the program, reconstructed
// as a height field.
TEST_F(NodeRebuildSurface, NeighboursFromTheNextLevelMeetAtTheirFace) {
    const int32_t level = 20;
    const double t = tileSizeOfLevel(level), h = t / 2;
    // A rolling terrain over the next-level cubes of both rings, cut into next-level results.
    auto terrain = gridPiece(193, -1 * h, 5 * h, -1 * h, 3 * h, 0, false);
    for (osg::Vec3d& v : terrain->vertices)
        v.z() = 0.5 * t + 0.12 * t * std::sin(v.x() / (0.35 * t)) * std::cos(v.y() / (0.5 * t));
    terrain->computeBound();
    for (int32_t x = -1; x <= 4; ++x)
        for (int32_t y = -1; y <= 2; ++y)
            for (int32_t z = -1; z <= 2; ++z) {
                SpatialIndexNode next(&index, x, y, z, level + 1);
                const auto piece = interWithAABB(terrain, next, 0.0);
                if (!piece) continue;
                ASSERT_TRUE(saveSpatialMesh(cache(), piece));
                next.resultId = piece->id;
                next.geometryMethod = GeometryProcessMethod::KeepCuted;
                ASSERT_TRUE(next.save(cache()));
            }

    // The simplification may move the surface by simplifyError / res of the model's extent, two
    // node edges here: at the default error that alone allows two pixels on either side.
    const struct {
        float simplifyError;
        double meanPixels, maxPixels;
    } cases[] = {{0.5f, 0.5, 1.0}, {1.0f, 1.0, 3.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.simplifyError);
        GeometryOptions o = options(GeometryProcessMethod::ReconFromChildren, 64, 1000);
        o.simplifyError = c.simplifyError;
        const double pixel = t / (4 * o.pixelSize);
        RebuildSteps steps;
        steps.reconstruct = [](const PointCloud& cloud, int32_t, const std::string&) {
            return heightField(cloud, 4 * 64);
        };
        std::shared_ptr<SpatialMesh> rebuilt[2];
        for (int32_t x : {0, 1}) {
            SpatialIndexNode node(&index, x, 0, 0, level);
            node.split();  // a node with a next level
            ASSERT_TRUE(reconFromChildren(node, o, steps));
            ASSERT_EQ(node.geometryMethod, GeometryProcessMethod::ReconFromChildren);
            rebuilt[x] = loadSpatialMesh(cache(), node.resultId);
            ASSERT_TRUE(rebuilt[x]);
        }
        for (int side : {0, 1}) {
            const SpatialMesh& a = *rebuilt[side];
            const SpatialMesh& b = *rebuilt[1 - side];
            const SurfaceDistance other(b.vertices, trianglesOf(b), 4 * pixel);
            std::vector<double> gaps;
            for (const osg::Vec3d& v : a.vertices)
                if (std::fabs(v.x() - t) < 1e-9 * t) gaps.push_back(other(v));
            const DistanceFigures f = vantrel_test::figuresOf(gaps);
            std::printf("simplify error %.2f, face of node %d: %zu boundary vertices, gap mean %.3f max %.3f pixels\n",
                        c.simplifyError, side, gaps.size(), f.mean / pixel, f.max / pixel);
            EXPECT_GT(gaps.size(), 8u);
            EXPECT_LE(f.mean, c.meanPixels * pixel);
            EXPECT_LE(f.max, c.maxPixels * pixel);
            const DistanceFigures source = vantrel_test::figuresOf(distances(a, *terrain, 8 * pixel));
            EXPECT_LE(source.p95, 2 * pixel);
        }
    }
}

}  // namespace
}  // namespace PELK
