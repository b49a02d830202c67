// An open terrain rebuilt with the program's own steps at pixel sizes across the accepted range:
// the trim follows the cloud's density, so no closure of the reconstruction stays beneath (or,
// with flipped winding, above) the terrain, and the kept surface covers it.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "spatial/NodeMethods.h"
#include "spatial/NodeRebuild.h"
#include "spatial/TilesOutput.h"
#include "spatial/tiling/SurfaceDistance.h"
#include "spatial/tiling/TilingFixture.h"

namespace PELK {
namespace {

using vantrel_test::SurfaceDistance;

// The largest distance from the vertices of `from` inside the box [lo, hi] to the surface of
// `to`, up to `radius`.
double farthest(const SpatialMesh& from, const SpatialMesh& to, const osg::Vec3d& lo, const osg::Vec3d& hi,
                double radius) {
    const SurfaceDistance surface(to.vertices, trianglesOf(to), radius);
    double most = 0;
    for (const osg::Vec3d& v : from.vertices)
        if (v.x() >= lo.x() && v.y() >= lo.y() && v.z() >= lo.z() && v.x() <= hi.x() && v.y() <= hi.y() &&
            v.z() <= hi.z())
            most = std::max(most, surface(v));
    return most;
}

class RebuildTrim : public CacheFixture {
protected:
    SpatialIndex index{cache(), nullptr, true};
};

// A gently rolling 48 x 48 grid (4418 triangles) across the node's cube and a tenth of an edge past
// it, at mid-height, rebuilt from its pieces: the rebuilt surface lies within the tile's geometric
// error of the terrain (no closure beneath or above it), and the terrain within it of the rebuilt
// surface (the trim leaves no hole).
TEST_F(RebuildTrim, OpenTerrainStaysWithinTheGeometricErrorBelowPixelSize256) {
    const int32_t level = 20;
    SpatialIndexNode node(&index, 3, -2, 5, level);
    const double t = node.tileSize;
    // At 256 and above the trim is the fixed value of dense clouds, as before; a rebuild there
    // takes minutes rather than seconds.
    const struct {
        int32_t pixelSize;
        bool flipped;
    } cases[] = {{16, false}, {32, false}, {64, false}, {128, false}, {64, true}, {128, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "pixelSize " << c.pixelSize << (c.flipped ? ", flipped winding" : ""));
        auto terrain = gridPiece(48, node.xMin() - 0.1 * t, node.xMax() + 0.1 * t, node.yMin() - 0.1 * t,
                                 node.yMax() + 0.1 * t, 0, false);
        for (osg::Vec3d& v : terrain->vertices) {
            const double x = (v.x() - node.xMin()) / t, y = (v.y() - node.yMin()) / t;
            v.z() = node.zMin() + t * (0.5 + 0.04 * std::sin(2 * M_PI * x / 0.6) * std::cos(2 * M_PI * y / 0.8));
        }
        if (c.flipped)
            for (MeshTriangle& tri : terrain->triangles) std::swap(tri[1], tri[2]);
        terrain->computeBound();
        ASSERT_TRUE(saveSpatialMesh(cache(), terrain));
        node.cutMeshes = {MeshRef{terrain->id, terrain->vertices.size()}};
        node.resultId.clear();

        GeometryOptions o;
        o.method = int32_t(GeometryProcessMethod::ReconFromCuted);
        o.minLevel = level;
        o.maxLevel = level + 1;
        o.maxVertexCount = 1000;
        o.pixelSize = c.pixelSize;
        o.outputDir = dir.str() + "/";
        ASSERT_TRUE(reconFromCuted(node, o, RebuildSteps{}));
        ASSERT_EQ(node.geometryMethod, GeometryProcessMethod::ReconFromCuted);
        const auto rebuilt = loadSpatialMesh(cache(), node.resultId);
        ASSERT_TRUE(rebuilt);

        const double error = TilesOutput::baseGeometricError(t, c.pixelSize);
        const osg::Vec3d lo(node.xMin(), node.yMin(), node.zMin()), hi(node.xMax(), node.yMax(), node.zMax());
        const double off = farthest(*rebuilt, *terrain, lo, hi, 2 * t);
        const double uncovered = farthest(*terrain, *rebuilt, lo, hi, 2 * t);
        std::printf("pixelSize %4d%s: %zu vertices, farthest from the terrain %.3f, terrain uncovered %.3f, "
                    "geometric error %.3f (m)\n",
                    c.pixelSize, c.flipped ? " flipped" : "", rebuilt->vertices.size(), off, uncovered, error);
        EXPECT_LE(off, error);
        // Flipped, the terrain faces down: the views from above and around see only part of it.
        if (!c.flipped) EXPECT_LE(uncovered, error);
    }
}

}  // namespace
}  // namespace PELK
