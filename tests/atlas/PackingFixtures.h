#pragma once
// Meshes, the bake's atlas settings and an invariant checker for packed atlases.
#include <cstdint>
#include <set>
#include <vector>

#include "AtlasTestSupport.h"
#include "atlas/Atlas.h"

namespace packing_test {

using atlas_test::MeshData;

// Unit cube with 8 shared vertices.
MeshData cubeMesh();
// Icosahedron subdivided onto the unit sphere: 20 x 4^subdivisions faces.
MeshData icosphereMesh(uint32_t subdivisions);
// n x n quads over [0, n]^2, flat.
MeshData flatGridMesh(uint32_t n);
// n x n quads of rolling terrain.
MeshData bumpyTerrainMesh(uint32_t n);
// Separate pieces (a grid, a bent strip and, when asked, a cube) and one zero-area face,
// which is face `zeroAreaFace`.
MeshData componentsMesh(uint32_t* zeroAreaFace, bool withCube = true);
// Rippled sphere of about `faces` faces (latitude-longitude), for the benchmark.
MeshData curvedMesh(uint32_t faces);

atlas::AtlasMeshInput inputOf(const MeshData& mesh, const std::vector<float>* uvs = nullptr);

// The bake's PackOptions for an atlas of `size` texels (texelsPerUnit = size / half the
// bounding-box diagonal); its chart options are atlas_test::bakeGrowthOptions.
atlas::PackOptions bakePackOptions(const MeshData& mesh, uint32_t size);

// CreateAtlas, AddMesh, AddMeshJoin, ComputeCharts, ParameterizeCharts, PackCharts.
atlas::Atlas* buildAtlas(const MeshData& mesh, atlas::PackOptions& options, const std::vector<float>* uvs = nullptr);

struct AtlasReport {
    double coverage = 0.0;  // texel centres inside a chart triangle / atlas texels
    uint32_t charts = 0;
    uint32_t orthoOrPlanarCharts = 0;
    uint32_t ignoredFaces = 0;
};

// Checks, with gtest expectations, every invariant of a packed single-mesh atlas:
// - 3 indices per input face whose source vertices repeat the input face;
// - every face in exactly one chart, or ignored (page and chart -1, uv 0, 0), the ignored
//   ones being exactly `ignoredFaces`;
// - uvs finite and inside the atlas;
// - no texel covered by two charts after a 1-texel dilation;
// - planar and ortho charts at the packing's texel density within 0.1% (beyond the
//   rounding of their extents up to whole texels), unless the size limit shrank them;
// - no flipped triangle in valid charts.
AtlasReport checkAtlas(const atlas::Atlas* atlas, const MeshData& mesh, const atlas::PackOptions& options,
                       const std::set<uint32_t>& ignoredFaces);

}  // namespace packing_test
