#pragma once
// Meshes and helpers for the chart tests and benchmark.
#include <cstdint>
#include <vector>

#include "AtlasTestSupport.h"
#include "atlas/Atlas.h"

namespace atlas_test {

// The options the texture bake passes to ComputeCharts.
atlas::ChartGrowthOptions bakeGrowthOptions();

// Unit cube, outward faces. Welded: 8 shared vertices; otherwise 4 per side.
MeshData makeCube(bool welded);
// Icosahedron subdivided `subdivisions` times onto the unit sphere: 20 x 4^n faces.
MeshData makeIcosphere(uint32_t subdivisions);
// Unit-sphere cap around +z up to polar angle `maxAngle`: a pole vertex and `rings` rings of
// `segments` vertices; outward faces.
MeshData makeSphericalCap(uint32_t rings, uint32_t segments, float maxAngle);
// Latitude-longitude unit sphere: 2 x slices x (stacks - 1) faces.
MeshData makeUvSphere(uint32_t slices, uint32_t stacks);
// Smooth hills with small ripples, for makeGrid.
float bumpyHeight(float x, float y);
// makeGrid(n) tilted out of every axis plane, still flat.
MeshData tiltedFlatGrid(uint32_t n);

atlas::AtlasMeshInput inputOf(const MeshData& mesh);

// Faces of every chart (group by group) and the texture coordinates of every chart-mesh
// vertex, in atlas order.
struct ChartSnapshot {
    std::vector<std::vector<uint32_t>> faces;
    std::vector<std::vector<float>> uvs;
    bool operator==(const ChartSnapshot& other) const { return faces == other.faces && uvs == other.uvs; }
};
ChartSnapshot snapshotCharts(const atlas::Atlas* atlas);

// CreateAtlas, AddMesh, ComputeCharts and, when asked, ParameterizeCharts.
atlas::Atlas* buildCharts(const MeshData& mesh, const atlas::ChartGrowthOptions& options, bool parameterize);

}  // namespace atlas_test
