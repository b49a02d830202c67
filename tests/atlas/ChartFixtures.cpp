/*
 * Builds the mesh fixtures shared by the chart tests and benchmarks: a cube, an icosphere, a
 * spherical cap, a UV sphere, a tilted flat grid and a bumpy height function, all as plain
 * MeshData. inputOf hands such data to AddMesh as packed 32-bit floats and indices. buildCharts
 * runs AddMesh and ComputeCharts with the given growth options, and ParameterizeCharts if asked.
 * snapshotCharts then reads every chart back, group by group, as source faces and uvs, so two runs
 * can be compared.
 */
#include "ChartFixtures.h"

#include <cmath>
#include <map>
#include <utility>

#include "atlas/ChartGroup.h"
#include "atlas/Context.h"

namespace atlas_test {

using namespace atlas::internal;

// The bake's chart growth settings, used by both chart benchmarks, so changing a value here moves
// their numbers.
atlas::ChartGrowthOptions bakeGrowthOptions()
{
    atlas::ChartGrowthOptions options;
    options.chartAreaLimit = 0.0f;
    options.boundaryLengthLimit = 0.0f;
    options.normalDeviationWeight = 2.0f;
    options.roundnessWeight = 0.01f;
    options.straightnessWeight = 6.0f;
    options.normalSeamWeight = 4.0f;
    options.textureSeamWeight = 0.5f;
    options.growthCostLimit = 0.0f;
    options.iterationCount = 1;
    return options;
}

// Welded, the eight corners are shared and each side indexes them; unwelded, each side adds its
// own four corners, 24 in all. Each side splits along its v0 to v2 diagonal, giving 12 faces
// either way.
MeshData makeCube(bool welded)
{
    // Corners of each side, counter-clockwise seen from outside.
    static const float corners[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                        {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    static const uint32_t sides[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4},
                                         {2, 3, 7, 6}, {1, 2, 6, 5}, {3, 0, 4, 7}};
    MeshData mesh;
    if (welded) {
        for (const auto& c : corners)
            mesh.addVertex(c[0], c[1], c[2]);
    }
    for (const auto& side : sides) {
        uint32_t v[4];
        for (uint32_t i = 0; i < 4; i++) {
            if (welded) {
                v[i] = side[i];
            } else {
                v[i] = mesh.vertexCount();
                mesh.addVertex(corners[side[i]][0], corners[side[i]][1], corners[side[i]][2]);
            }
        }
        mesh.addFace(v[0], v[1], v[2]);
        mesh.addFace(v[0], v[2], v[3]);
    }
    return mesh;
}

namespace {

void addUnitVertex(MeshData& mesh, float x, float y, float z)
{
    const float l = std::sqrt(x * x + y * y + z * z);
    mesh.addVertex(x / l, y / l, z / l);
}

}  // namespace

MeshData makeIcosphere(uint32_t subdivisions)
{
    MeshData mesh;
    // The golden ratio; the twelve points (±1, ±t, 0) in their cyclic arrangements are the
    // icosahedron's corners, pushed onto the unit sphere.
    const float t = (1.0f + std::sqrt(5.0f)) / 2.0f;
    const float v[12][3] = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                            {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
    for (const auto& p : v)
        addUnitVertex(mesh, p[0], p[1], p[2]);
    std::vector<uint32_t> faces = {0, 11, 5, 0, 5, 1, 0, 1, 7, 0, 7, 10, 0, 10, 11, 1, 5, 9, 5, 11, 4,
                                   11, 10, 2, 10, 7, 6, 7, 1, 8, 3, 9, 4, 3, 4, 2, 3, 2, 6, 3, 6, 8,
                                   3, 8, 9, 4, 9, 5, 2, 4, 11, 6, 2, 10, 8, 6, 7, 9, 8, 1};
    // Each pass splits every face into four, so s passes give 20 x 4^s faces and 10 x 4^s + 2
    // vertices: 80 faces and 42 vertices after one pass.
    for (uint32_t s = 0; s < subdivisions; s++) {
        std::map<std::pair<uint32_t, uint32_t>, uint32_t> midpoints;
        auto midpoint = [&](uint32_t a, uint32_t b) {
            // The key is the sorted pair, so the two faces sharing an edge get one midpoint vertex
            // and the mesh stays welded.
            const auto key = std::make_pair(std::min(a, b), std::max(a, b));
            auto it = midpoints.find(key);
            if (it != midpoints.end())
                return it->second;
            const uint32_t index = mesh.vertexCount();
            // The sum of the two ends points the same way as their midpoint, and addUnitVertex
            // scales it onto the sphere.
            addUnitVertex(mesh, mesh.positions[a * 3] + mesh.positions[b * 3],
                          mesh.positions[a * 3 + 1] + mesh.positions[b * 3 + 1],
                          mesh.positions[a * 3 + 2] + mesh.positions[b * 3 + 2]);
            midpoints[key] = index;
            return index;
        };
        std::vector<uint32_t> next;
        for (size_t f = 0; f < faces.size(); f += 3) {
            const uint32_t a = faces[f], b = faces[f + 1], c = faces[f + 2];
            const uint32_t ab = midpoint(a, b), bc = midpoint(b, c), ca = midpoint(c, a);
            // Three corner faces and the middle one, each keeping the parent's winding.
            next.insert(next.end(), {a, ab, ca, b, bc, ab, c, ca, bc, ab, bc, ca});
        }
        faces.swap(next);
    }
    mesh.indices = faces;
    return mesh;
}

// One pole vertex at (0, 0, 1) and rings of segments vertices at polar angles up to maxAngle; a
// fan of segments faces goes round the pole, then two faces per segment between neighbouring
// rings.
MeshData makeSphericalCap(uint32_t rings, uint32_t segments, float maxAngle)
{
    MeshData mesh;
    mesh.addVertex(0, 0, 1);
    for (uint32_t r = 1; r <= rings; r++) {
        const float polar = maxAngle * static_cast<float>(r) / static_cast<float>(rings);
        for (uint32_t s = 0; s < segments; s++) {
            const float azimuth = 6.2831853f * static_cast<float>(s) / static_cast<float>(segments);
            mesh.addVertex(std::sin(polar) * std::cos(azimuth), std::sin(polar) * std::sin(azimuth),
                           std::cos(polar));
        }
    }
    // Index of segment s on ring r, with s wrapping, so s = segments closes the ring: for 8
    // segments, ring(1, 8) is 1, the same as ring(1, 0).
    auto ring = [segments](uint32_t r, uint32_t s) { return 1 + (r - 1) * segments + s % segments; };
    for (uint32_t s = 0; s < segments; s++)
        mesh.addFace(0, ring(1, s), ring(1, s + 1));
    for (uint32_t r = 1; r < rings; r++) {
        for (uint32_t s = 0; s < segments; s++) {
            mesh.addFace(ring(r, s), ring(r + 1, s), ring(r + 1, s + 1));
            mesh.addFace(ring(r, s), ring(r + 1, s + 1), ring(r, s + 1));
        }
    }
    return mesh;
}

// Two poles plus stacks - 1 rings of slices vertices, and 2 x slices x (stacks - 1) faces, e.g.
// 100,000 for 250 slices and 201 stacks.
MeshData makeUvSphere(uint32_t slices, uint32_t stacks)
{
    MeshData mesh;
    mesh.addVertex(0, 0, 1);
    for (uint32_t k = 1; k < stacks; k++) {
        const float polar = 3.14159265f * static_cast<float>(k) / static_cast<float>(stacks);
        for (uint32_t s = 0; s < slices; s++) {
            const float azimuth = 6.2831853f * static_cast<float>(s) / static_cast<float>(slices);
            mesh.addVertex(std::sin(polar) * std::cos(azimuth), std::sin(polar) * std::sin(azimuth),
                           std::cos(polar));
        }
    }
    mesh.addVertex(0, 0, -1);
    const uint32_t south = mesh.vertexCount() - 1;
    auto ring = [slices](uint32_t k, uint32_t s) { return 1 + (k - 1) * slices + s % slices; };
    for (uint32_t s = 0; s < slices; s++) {
        mesh.addFace(0, ring(1, s), ring(1, s + 1));
        // The south fan takes its ring corners in reverse order so its faces, seen from outside,
        // wind the same way as the north fan's.
        mesh.addFace(south, ring(stacks - 1, s + 1), ring(stacks - 1, s));
    }
    for (uint32_t k = 1; k + 1 < stacks; k++) {
        for (uint32_t s = 0; s < slices; s++) {
            mesh.addFace(ring(k, s), ring(k + 1, s), ring(k + 1, s + 1));
            mesh.addFace(ring(k, s), ring(k + 1, s + 1), ring(k, s + 1));
        }
    }
    return mesh;
}

float bumpyHeight(float x, float y)
{
    return 3.0f * std::sin(x * 0.05f) * std::cos(y * 0.07f) + 0.2f * std::sin(x * 1.3f + y);
}

// A linear map of the z = 0 grid: the result stays flat, with a normal along (0.576, -0.64, 0.48),
// so the plane is parallel to no coordinate plane.
MeshData tiltedFlatGrid(uint32_t n)
{
    MeshData mesh = makeGrid(n);
    for (size_t i = 0; i < mesh.positions.size(); i += 3) {
        const float x = mesh.positions[i], y = mesh.positions[i + 1];
        mesh.positions[i] = 0.8f * x;
        mesh.positions[i + 1] = 0.36f * x + 0.6f * y;
        mesh.positions[i + 2] = -0.48f * x + 0.8f * y;
    }
    return mesh;
}

atlas::AtlasMeshInput inputOf(const MeshData& mesh)
{
    atlas::AtlasMeshInput input;
    input.vertexCount = mesh.vertexCount();
    input.positions = mesh.positions.data();
    input.positionStride = 12;
    input.indexCount = static_cast<uint32_t>(mesh.indices.size());
    input.indices = mesh.indices.data();
    input.indexFormat = atlas::IndexFormat::UInt32;
    return input;
}

ChartSnapshot snapshotCharts(const atlas::Atlas* atlas)
{
    ChartSnapshot snapshot;
    const Context* context = static_cast<const Context*>(atlas);
    for (const ChartGroup* group : context->chartGroups) {
        for (uint32_t c = 0; c < group->chartCount(); c++) {
            const Chart* chart = group->chart(c);
            std::vector<uint32_t> faces;
            // Chart faces are local to the group and are mapped back to source faces.
            for (uint32_t f : chart->faces())
                faces.push_back(group->faceToSourceFace(f));
            snapshot.faces.push_back(faces);
            std::vector<float> uvs;
            // UVs are stored flat, u then v, for each vertex of the chart's own mesh.
            for (uint32_t v = 0; v < chart->mesh()->vertexCount(); v++) {
                uvs.push_back(chart->mesh()->texcoord(v).x);
                uvs.push_back(chart->mesh()->texcoord(v).y);
            }
            snapshot.uvs.push_back(uvs);
        }
    }
    return snapshot;
}

atlas::Atlas* buildCharts(const MeshData& mesh, const atlas::ChartGrowthOptions& options, bool parameterize)
{
    atlas::Atlas* atlas = atlas::CreateAtlas();
    // EXPECT rather than ASSERT: a failed AddMesh is recorded and the atlas is still returned; no
    // AddMeshJoin is called, and the caller destroys the atlas.
    EXPECT_EQ(atlas::AddMesh(atlas, inputOf(mesh)), atlas::AddMeshResult::Success);
    atlas::ComputeCharts(atlas, options);
    if (parameterize)
        atlas::ParameterizeCharts(atlas);
    return atlas;
}

}  // namespace atlas_test
