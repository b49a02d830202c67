/*
 * Builds the meshes and pack options the packing tests share, and checks a finished atlas against
 * its source mesh. The generators return MeshData; inputOf wraps one as a public AtlasMeshInput
 * without copying, bakePackOptions derives options from its bounds, and buildAtlas runs AddMesh,
 * AddMeshJoin, ComputeCharts, ParameterizeCharts and PackCharts in that order on a new atlas the
 * caller destroys. checkAtlas then compares the single output mesh with the source face by face,
 * reads the internal chart groups to pick out planar and ortho charts, and rasterises each chart's
 * triangles into texel labels to count overlaps and coverage. The geometry helpers in the
 * anonymous namespace work in double.
 */
#include "PackingFixtures.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "ChartFixtures.h"
#include "atlas/ChartGroup.h"
#include "atlas/Context.h"

namespace packing_test {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Double-precision point used by the area and sphere helpers.
struct Vec3 {
    double x, y, z;
};

// Reads vertex v's three floats from the packed positions, widened to double; v must be below
// vertexCount.
Vec3 vertexOf(const MeshData& mesh, uint32_t v)
{
    return {mesh.positions[v * 3], mesh.positions[v * 3 + 1], mesh.positions[v * 3 + 2]};
}

// Half the length of the cross product of the two edges leaving a: (0,0,0), (1,0,0), (0,1,0) give
// cross product (0,0,1) and area 0.5; three collinear points give 0.
double triangleArea3(const Vec3& a, const Vec3& b, const Vec3& c)
{
    const Vec3 u{b.x - a.x, b.y - a.y, b.z - a.z}, v{c.x - a.x, c.y - a.y, c.z - a.z};
    const Vec3 n{u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
    return 0.5 * std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
}

struct P2 {
    double x, y;
};

// Signed triangle area, positive when a, b, c turn counter-clockwise with x right and y up: (0,0),
// (1,0), (0,1) give 0.5, and swapping b and c gives -0.5.
double signedArea2(const P2& a, const P2& b, const P2& c)
{
    return 0.5 * ((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y));
}

// Area of the triangle inside the unit square [x, x + 1] x [y, y + 1].
double overlapArea(const P2 tri[3], double x, double y)
{
    // Clips the triangle against the texel's four sides in turn, Sutherland–Hodgman style, so poly
    // can grow to seven vertices or shrink to none.
    std::vector<P2> poly(tri, tri + 3), next;
    // Walks each edge from the previous vertex s to e: a crossing of the limit adds the crossing
    // point, then an inside e is kept, so the order is preserved; a point exactly on the limit
    // counts as inside.
    auto clip = [&](int axis, double limit, bool keepAbove) {
        next.clear();
        for (size_t i = 0; i < poly.size(); i++) {
            const P2& s = poly[(i + poly.size() - 1) % poly.size()];
            const P2& e = poly[i];
            const double sv = axis == 0 ? s.x : s.y, ev = axis == 0 ? e.x : e.y;
            const bool sIn = keepAbove ? sv >= limit : sv <= limit;
            const bool eIn = keepAbove ? ev >= limit : ev <= limit;
            if (sIn != eIn) {
                // Reached only when one end is inside and the other strictly outside, so ev - sv
                // is never zero; s.x = 0.2 and e.x = 1.4 clipped at x = 1 give t = 0.8 / 1.2 =
                // 2/3.
                const double t = (limit - sv) / (ev - sv);
                next.push_back({s.x + (e.x - s.x) * t, s.y + (e.y - s.y) * t});
            }
            if (eIn)
                next.push_back(e);
        }
        // next becomes the input of the following clip, and the old poly buffer is reused for the
        // next output.
        poly.swap(next);
    };
    clip(0, x, true);
    clip(1, y, true);
    clip(0, x + 1, false);
    clip(1, y + 1, false);
    // Fans from poly[0]; the clipped polygon is convex, so the sum is its area with the triangle's
    // winding sign, which fabs removes. An empty or degenerate result gives 0.
    double area = 0.0;
    for (size_t i = 1; i + 1 < poly.size(); i++)
        area += signedArea2(poly[0], poly[i], poly[i + 1]);
    return std::fabs(area);
}

bool insideTriangle(const P2 tri[3], double px, double py)
{
    const P2 p{px, py};
    const double d0 = signedArea2(tri[0], tri[1], p), d1 = signedArea2(tri[1], tri[2], p),
                 d2 = signedArea2(tri[2], tri[0], p);
    const bool hasNeg = d0 < 0 || d1 < 0 || d2 < 0, hasPos = d0 > 0 || d1 > 0 || d2 > 0;
    // Inside when no edge has p on its negative side and another on its positive side, edges
    // included, so either winding works; a zero-area triangle contains nothing.
    return !(hasNeg && hasPos) && signedArea2(tri[0], tri[1], tri[2]) != 0.0;
}

}  // namespace

// Cube of side 1 centred at the origin: bits 0, 1 and 2 of a vertex index choose the x, y and z
// sign, so vertex 5 is (0.5, -0.5, 0.5). Each quad splits along its q0–q2 diagonal, giving 12
// triangles over a closed surface.
MeshData cubeMesh()
{
    MeshData mesh;
    for (int i = 0; i < 8; i++)
        mesh.addVertex((i & 1) ? 0.5f : -0.5f, (i & 2) ? 0.5f : -0.5f, (i & 4) ? 0.5f : -0.5f);
    const uint32_t quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& q : quads) {
        mesh.addFace(q[0], q[1], q[2]);
        mesh.addFace(q[0], q[2], q[3]);
    }
    return mesh;
}

MeshData icosphereMesh(uint32_t subdivisions)
{
    // Starts from the 12 icosahedron vertices, built from the golden ratio t and pushed onto the
    // unit sphere, and its 20 faces; s rounds give 20·4^s faces, so one round gives 80 faces on 12
    // + 30 = 42 vertices.
    const double t = (1.0 + std::sqrt(5.0)) / 2.0;
    std::vector<Vec3> points = {{-1, t, 0}, {1, t, 0},  {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                                {0, -1, -t}, {0, 1, -t}, {t, 0, -1},  {t, 0, 1},  {-t, 0, -1}, {-t, 0, 1}};
    auto normalize = [](Vec3 p) {
        const double l = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
        return Vec3{p.x / l, p.y / l, p.z / l};
    };
    for (Vec3& p : points)
        p = normalize(p);
    std::vector<uint32_t> faces = {0, 11, 5, 0, 5,  1,  0,  1,  7,  0,  7, 10, 0, 10, 11, 1, 5, 9, 5, 11,
                                   4, 11, 10, 2, 10, 7, 6, 7, 1, 8, 3, 9, 4, 3, 4, 2, 3, 2, 6, 3,
                                   6, 8, 3, 8, 9, 4, 9, 5, 2, 4, 11, 6, 2, 10, 8, 6, 7, 9, 8, 1};
    for (uint32_t s = 0; s < subdivisions; s++) {
        // Fresh each round; midpoints are keyed by the sorted edge ends, so both faces on an edge
        // reuse one new vertex.
        std::map<std::pair<uint32_t, uint32_t>, uint32_t> midpoints;
        auto midpoint = [&](uint32_t a, uint32_t b) {
            const auto key = std::make_pair(std::min(a, b), std::max(a, b));
            const auto found = midpoints.find(key);
            if (found != midpoints.end())
                return found->second;
            const Vec3 m{(points[a].x + points[b].x) / 2, (points[a].y + points[b].y) / 2, (points[a].z + points[b].z) / 2};
            points.push_back(normalize(m));
            const uint32_t index = static_cast<uint32_t>(points.size() - 1);
            midpoints[key] = index;
            return index;
        };
        std::vector<uint32_t> next;
        for (size_t f = 0; f < faces.size(); f += 3) {
            const uint32_t a = faces[f], b = faces[f + 1], c = faces[f + 2];
            const uint32_t ab = midpoint(a, b), bc = midpoint(b, c), ca = midpoint(c, a);
            // Three corner triangles keep the parent's winding, then the middle triangle ab, bc,
            // ca.
            const uint32_t refined[12] = {a, ab, ca, b, bc, ab, c, ca, bc, ab, bc, ca};
            next.insert(next.end(), refined, refined + 12);
        }
        faces.swap(next);
    }
    MeshData mesh;
    for (const Vec3& p : points)
        mesh.addVertex(static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z));
    mesh.indices = faces;
    return mesh;
}

MeshData flatGridMesh(uint32_t n)
{
    return atlas_test::makeGrid(n);
}

MeshData bumpyTerrainMesh(uint32_t n)
{
    // A height field of two waves, a broad one of amplitude 2.5 and a short one of 0.4, so the xy
    // plan remains a one-to-one flattening.
    return atlas_test::makeGrid(n, [](float x, float y) {
        return 2.5f * std::sin(x * 0.21f) * std::cos(y * 0.17f) + 0.4f * std::sin(0.9f * x + 0.6f * y);
    });
}

MeshData componentsMesh(uint32_t* zeroAreaFace, bool withCube)
{
    // Appends only new vertices to a 6 x 6 grid: a bent strip, optionally a cube, then the
    // zero-area face whose index goes to *zeroAreaFace.
    MeshData mesh = atlas_test::makeGrid(6);
    // A strip bent by 90 degrees along its middle.
    const uint32_t strip = mesh.vertexCount();
    // Nine columns of three vertices: up to i = 4 a column moves along x, after that it climbs
    // along z at x = 14, so the strip turns by 90 degrees at i = 4. Vertex (i, j) is strip + 3i +
    // j.
    for (uint32_t i = 0; i <= 8; i++) {
        for (uint32_t j = 0; j <= 2; j++) {
            const float s = static_cast<float>(i);
            mesh.addVertex(10.0f + std::min(s, 4.0f), static_cast<float>(j), std::max(0.0f, s - 4.0f));
        }
    }
    for (uint32_t i = 0; i < 8; i++) {
        for (uint32_t j = 0; j < 2; j++) {
            const uint32_t v = strip + i * 3 + j;
            // Two triangles per cell between columns i and i + 1.
            mesh.addFace(v, v + 3, v + 4);
            mesh.addFace(v, v + 4, v + 1);
        }
    }
    if (withCube) {
        const MeshData cube = cubeMesh();
        const uint32_t cubeBase = mesh.vertexCount();
        for (uint32_t v = 0; v < cube.vertexCount(); v++)
            mesh.addVertex(cube.positions[v * 3] * 3.0f + 3.0f, cube.positions[v * 3 + 1] * 3.0f + 12.0f,
                           cube.positions[v * 3 + 2] * 3.0f);
        for (size_t i = 0; i < cube.indices.size(); i += 3)
            mesh.addFace(cubeBase + cube.indices[i], cubeBase + cube.indices[i + 1], cubeBase + cube.indices[i + 2]);
    }
    const uint32_t line = mesh.vertexCount();
    // Three collinear points on the x axis, so the face joining them has zero area.
    mesh.addVertex(20.0f, 0.0f, 0.0f);
    mesh.addVertex(21.0f, 0.0f, 0.0f);
    mesh.addVertex(22.0f, 0.0f, 0.0f);
    *zeroAreaFace = static_cast<uint32_t>(mesh.indices.size() / 3);
    mesh.addFace(line, line + 1, line + 2);
    return mesh;
}

// Sphere of radius about 1 with a ripple of 0.04, poles at exactly ±1, and sqrt(faces / 4) stacks,
// at least 3: faces = 400 gives stacks 10, slices 20 and 20 + 320 + 20 = 360 faces, the 2·20·9 of
// the formula.
MeshData curvedMesh(uint32_t faces)
{
    // 2 x slices x (stacks - 1) faces with slices = 2 x stacks.
    const uint32_t stacks = std::max<uint32_t>(3, static_cast<uint32_t>(std::sqrt(faces / 4.0)));
    const uint32_t slices = 2 * stacks;
    MeshData mesh;
    auto radius = [](double theta, double phi) { return 1.0 + 0.04 * std::sin(9.0 * theta) * std::sin(7.0 * phi); };
    mesh.addVertex(0.0f, 0.0f, 1.0f);
    for (uint32_t i = 1; i < stacks; i++) {
        const double theta = kPi * i / stacks;
        for (uint32_t j = 0; j < slices; j++) {
            const double phi = 2.0 * kPi * j / slices;
            const double r = radius(theta, phi);
            mesh.addVertex(static_cast<float>(r * std::sin(theta) * std::cos(phi)),
                           static_cast<float>(r * std::sin(theta) * std::sin(phi)),
                           static_cast<float>(r * std::cos(theta)));
        }
    }
    const uint32_t south = mesh.vertexCount();
    mesh.addVertex(0.0f, 0.0f, -1.0f);
    // Index of the vertex on latitude row i, 1 to stacks - 1, and column j; j % slices wraps
    // column slices back to 0, closing each row.
    auto ring = [slices](uint32_t i, uint32_t j) { return 1 + (i - 1) * slices + j % slices; };
    // Top cap: a fan round the north pole, vertex 0.
    for (uint32_t j = 0; j < slices; j++)
        mesh.addFace(0, ring(1, j), ring(1, j + 1));
    for (uint32_t i = 1; i + 1 < stacks; i++) {
        for (uint32_t j = 0; j < slices; j++) {
            mesh.addFace(ring(i, j), ring(i + 1, j), ring(i + 1, j + 1));
            mesh.addFace(ring(i, j), ring(i + 1, j + 1), ring(i, j + 1));
        }
    }
    // Bottom cap round the south pole, with the ring order reversed from the top fan.
    for (uint32_t j = 0; j < slices; j++)
        mesh.addFace(south, ring(stacks - 1, j + 1), ring(stacks - 1, j));
    return mesh;
}

atlas::AtlasMeshInput inputOf(const MeshData& mesh, const std::vector<float>* uvs)
{
    atlas::AtlasMeshInput input;
    input.vertexCount = mesh.vertexCount();
    input.positions = mesh.positions.data();
    input.positionStride = 12;
    if (uvs) {
        input.uvs = uvs->data();
        input.uvStride = 8;
    }
    input.indexCount = static_cast<uint32_t>(mesh.indices.size());
    input.indices = mesh.indices.data();
    input.indexFormat = atlas::IndexFormat::UInt32;
    return input;
}

atlas::PackOptions bakePackOptions(const MeshData& mesh, uint32_t size)
{
    // r is half the diagonal of the mesh's axis-aligned bounds, so texelsPerUnit puts size texels
    // across that radius: bounds of 10 x 10 x 0 give r ≈ 7.07 and, with size 128, about 18.1
    // texels per unit. chartSizeLimit is size as well, and atlasResolution stays 0.
    float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
    for (uint32_t v = 0; v < mesh.vertexCount(); v++) {
        for (int a = 0; a < 3; a++) {
            lo[a] = std::min(lo[a], mesh.positions[v * 3 + a]);
            hi[a] = std::max(hi[a], mesh.positions[v * 3 + a]);
        }
    }
    double d2 = 0.0;
    for (int a = 0; a < 3; a++)
        d2 += static_cast<double>(hi[a] - lo[a]) * (hi[a] - lo[a]);
    const double r = std::sqrt(d2 * 0.25);
    atlas::PackOptions options;
    options.bilinearMargin = true;
    options.alignToBlocks = false;
    options.exhaustiveSearch = true;
    options.makeImage = false;
    options.chartSizeLimit = size;
    options.padding = 1;
    options.texelsPerUnit = static_cast<float>(size / r);
    options.atlasResolution = 0;
    return options;
}

atlas::Atlas* buildAtlas(const MeshData& mesh, atlas::PackOptions& options, const std::vector<float>* uvs)
{
    atlas::Atlas* atlas = atlas::CreateAtlas();
    EXPECT_EQ(atlas::AddMesh(atlas, inputOf(mesh, uvs)), atlas::AddMeshResult::Success);
    atlas::AddMeshJoin(atlas);
    atlas::ComputeCharts(atlas, atlas_test::bakeGrowthOptions());
    atlas::ParameterizeCharts(atlas);
    atlas::PackCharts(atlas, options);
    return atlas;
}

AtlasReport checkAtlas(const atlas::Atlas* atlas, const MeshData& mesh, const atlas::PackOptions& options,
                       const std::set<uint32_t>& ignoredFaces)
{
    AtlasReport report;
    // Everything below reads meshes[0], so a count other than one ends the check with the report
    // as built so far.
    EXPECT_EQ(atlas->meshCount, 1u);
    EXPECT_EQ(atlas->atlasCount, 1u);
    if (atlas->meshCount != 1)
        return report;
    const atlas::AtlasOutputMesh& out = atlas->meshes[0];
    const uint32_t faceCount = static_cast<uint32_t>(mesh.indices.size() / 3);
    EXPECT_EQ(out.indexCount, faceCount * 3);
    if (out.indexCount != faceCount * 3)
        return report;
    uint32_t badIndices = 0, badSources = 0;
    // Each output index must be in range and name a vertex whose sourceVertex is the source index
    // at the same position, so faces and their corners keep their order.
    for (uint32_t i = 0; i < out.indexCount; i++) {
        if (out.indices[i] >= out.vertexCount) {
            badIndices++;
            continue;
        }
        if (out.vertices[out.indices[i]].sourceVertex != mesh.indices[i])
            badSources++;
    }
    EXPECT_EQ(badIndices, 0u);
    EXPECT_EQ(badSources, 0u);
    // Out-of-range indices would make the reads below run past the vertex array.
    if (badIndices)
        return report;

    // Every face in exactly one chart or ignored.
    std::vector<int32_t> chartOfFace(faceCount, -1);
    uint32_t repeated = 0;
    // A face out of range or listed by a second chart counts as repeated; the first chart to list
    // a face keeps it.
    for (uint32_t c = 0; c < out.chartCount; c++) {
        for (uint32_t i = 0; i < out.charts[c].faceCount; i++) {
            const uint32_t f = out.charts[c].faces[i];
            if (f >= faceCount || chartOfFace[f] != -1)
                repeated++;
            else
                chartOfFace[f] = static_cast<int32_t>(c);
        }
    }
    EXPECT_EQ(repeated, 0u);
    EXPECT_EQ(out.chartCount, atlas->chartCount);
    report.charts = out.chartCount;
    uint32_t wrongChart = 0, wrongIgnored = 0, badUv = 0;
    const float width = static_cast<float>(atlas->width), height = static_cast<float>(atlas->height);
    for (uint32_t f = 0; f < faceCount; f++) {
        const int32_t c = chartOfFace[f];
        if (c < 0)
            report.ignoredFaces++;
        // A face lies outside every chart exactly when ignoredFaces lists it.
        if ((c < 0) != (ignoredFaces.count(f) > 0))
            wrongIgnored++;
        for (uint32_t k = 0; k < 3; k++) {
            const atlas::AtlasOutputVertex& v = out.vertices[out.indices[f * 3 + k]];
            // Ignored corners must have chart -1, atlas -1 and uv (0, 0); chart corners must carry
            // their chart and that chart's atlas index.
            if (c < 0) {
                if (v.chartIndex != -1 || v.atlasIndex != -1 || v.uv[0] != 0.0f || v.uv[1] != 0.0f)
                    wrongChart++;
            } else if (v.chartIndex != c || v.atlasIndex != static_cast<int32_t>(out.charts[c].atlasIndex)) {
                wrongChart++;
            }
        }
    }
    for (uint32_t v = 0; v < out.vertexCount; v++) {
        const float u = out.vertices[v].uv[0], w = out.vertices[v].uv[1];
        // Output uvs are in texels: each must be finite and within [0, width] x [0, height].
        if (!std::isfinite(u) || !std::isfinite(w) || u < 0.0f || w < 0.0f || u > width || w > height)
            badUv++;
    }
    EXPECT_EQ(wrongChart, 0u);
    EXPECT_EQ(wrongIgnored, 0u);
    EXPECT_EQ(badUv, 0u);

    // Kinds of the charts, in atlas order.
    std::vector<bool> orthoOrPlanar;
    // The atlas is cast to its internal Context to reach the chart groups; charts of groups that
    // are not vertex maps are taken in group order, and the check relies on that order matching
    // the output charts, with the counts compared below.
    const atlas::internal::Context* context = static_cast<const atlas::internal::Context*>(atlas);
    for (const atlas::internal::ChartGroup* group : context->chartGroups) {
        if (group->isVertexMap())
            continue;
        for (uint32_t c = 0; c < group->chartCount(); c++) {
            const atlas::internal::Chart* chart = group->chart(c);
            orthoOrPlanar.push_back(chart->isPlanar() || chart->parameterization().isOrtho);
        }
    }
    EXPECT_EQ(orthoOrPlanar.size(), out.chartCount);
    // Padded with false when the counts differ, so indexing by output chart stays in range once
    // the mismatch is recorded.
    orthoOrPlanar.resize(out.chartCount, false);

    const uint32_t W = atlas->width, H = atlas->height;
    // label holds the last chart to claim each texel after dilation; centreCovered marks texels
    // whose centre lies inside some chart triangle.
    std::vector<int32_t> label(static_cast<size_t>(W) * H, -1);
    std::vector<uint8_t> centreCovered(static_cast<size_t>(W) * H, 0);
    uint64_t overlaps = 0;
    uint32_t flippedCharts = 0, densityFailures = 0;
    for (uint32_t c = 0; c < out.chartCount; c++) {
        const atlas::AtlasOutputChart& chart = out.charts[c];
        double lox = 1e30, loy = 1e30, hix = -1e30, hiy = -1e30;
        double uvArea = 0.0, surfaceArea = 0.0;
        uint32_t positive = 0, negative = 0;
        for (uint32_t i = 0; i < chart.faceCount; i++) {
            const uint32_t f = chart.faces[i];
            P2 tri[3];
            for (int k = 0; k < 3; k++) {
                const atlas::AtlasOutputVertex& v = out.vertices[out.indices[f * 3 + k]];
                tri[k] = {v.uv[0], v.uv[1]};
                lox = std::min(lox, tri[k].x);
                hix = std::max(hix, tri[k].x);
                loy = std::min(loy, tri[k].y);
                hiy = std::max(hiy, tri[k].y);
            }
            const double a = signedArea2(tri[0], tri[1], tri[2]);
            // Faces with |a| up to 1e-6 count on neither side; a chart with flags 0 that has both
            // signs has flipped triangles.
            if (a > 1e-6)
                positive++;
            else if (a < -1e-6)
                negative++;
            uvArea += std::fabs(a);
            surfaceArea += triangleArea3(vertexOf(mesh, mesh.indices[f * 3]), vertexOf(mesh, mesh.indices[f * 3 + 1]),
                                         vertexOf(mesh, mesh.indices[f * 3 + 2]));
        }
        if (chart.flags == 0 && positive > 0 && negative > 0)
            flippedCharts++;
        // Planar and ortho charts: one texel density, texelsPerUnit, stretched only by the
        // rounding of each extent up to whole texels.
        const double extentW = hix - lox, extentH = hiy - loy;
        const double limit = options.chartSizeLimit;
        // Only planar or ortho charts with surface area whose larger extent stays more than 1.5
        // texels under chartSizeLimit get the density test; a limit of 0 means no limit.
        if (orthoOrPlanar[c] && surfaceArea > 0.0 && (limit == 0 || std::max(extentW, extentH) < limit - 1.5)) {
            report.orthoOrPlanarCharts++;
            // density is the uv-to-surface length ratio over texelsPerUnit and must be at least
            // 0.999. Rounding an extent E up to whole texels stretches it by at most E / (E - 1),
            // so extents 10 x 5 allow sqrt(10/9 · 5/4) ≈ 1.18; below 1.5 texels there is no upper
            // bound.
            const double density = std::sqrt(uvArea / surfaceArea) / atlas->texelsPerUnit;
            double upper = 1e30;
            if (extentW > 1.5 && extentH > 1.5)
                upper = std::sqrt(extentW / (extentW - 1.0) * extentH / (extentH - 1.0));
            if (density < 0.999 || density > upper * 1.001) {
                densityFailures++;
                ADD_FAILURE() << "chart " << c << " density " << density << " x texelsPerUnit, extent " << extentW
                              << " x " << extentH;
            }
        }
        // Texels the chart touches (more than a trace), dilated by one.
        const int64_t x0 = std::max<int64_t>(0, static_cast<int64_t>(std::floor(lox)) - 1);
        const int64_t y0 = std::max<int64_t>(0, static_cast<int64_t>(std::floor(loy)) - 1);
        const int64_t x1 = std::min<int64_t>(W - 1, static_cast<int64_t>(std::ceil(hix)) + 1);
        const int64_t y1 = std::min<int64_t>(H - 1, static_cast<int64_t>(std::ceil(hiy)) + 1);
        // A chart lying wholly outside the atlas leaves an empty box and is skipped.
        if (x1 < x0 || y1 < y0)
            continue;
        const int64_t bw = x1 - x0 + 1, bh = y1 - y0 + 1;
        std::vector<uint8_t> touched(static_cast<size_t>(bw * bh), 0);
        for (uint32_t i = 0; i < chart.faceCount; i++) {
            const uint32_t f = chart.faces[i];
            P2 tri[3];
            double fx0 = 1e30, fy0 = 1e30, fx1 = -1e30, fy1 = -1e30;
            for (int k = 0; k < 3; k++) {
                const atlas::AtlasOutputVertex& v = out.vertices[out.indices[f * 3 + k]];
                tri[k] = {v.uv[0], v.uv[1]};
                fx0 = std::min(fx0, tri[k].x);
                fx1 = std::max(fx1, tri[k].x);
                fy0 = std::min(fy0, tri[k].y);
                fy1 = std::max(fy1, tri[k].y);
            }
            // Only texels under the face's own bounding box are tested, which stay within the
            // chart box and the atlas. A texel counts as touched only if more than 1e-4 of its
            // unit area lies in the face, so a triangle merely grazing it does not mark it.
            for (int64_t y = std::max<int64_t>(y0, static_cast<int64_t>(std::floor(fy0)));
                 y <= std::min<int64_t>(y1, static_cast<int64_t>(std::floor(fy1))); y++) {
                for (int64_t x = std::max<int64_t>(x0, static_cast<int64_t>(std::floor(fx0)));
                     x <= std::min<int64_t>(x1, static_cast<int64_t>(std::floor(fx1))); x++) {
                    if (overlapArea(tri, static_cast<double>(x), static_cast<double>(y)) > 1e-4)
                        touched[(y - y0) * bw + (x - x0)] = 1;
                    if (insideTriangle(tri, x + 0.5, y + 0.5))
                        centreCovered[static_cast<size_t>(y) * W + x] = 1;
                }
            }
        }
        // A texel is claimed when it or one of its eight neighbours was touched; a texel already
        // claimed by another chart is an overlap. Charts touching columns 5 and 7 both claim
        // column 6, so touched texels must be more than two apart.
        for (int64_t y = y0; y <= y1; y++) {
            for (int64_t x = x0; x <= x1; x++) {
                bool near = false;
                for (int64_t dy = -1; dy <= 1 && !near; dy++) {
                    for (int64_t dx = -1; dx <= 1 && !near; dx++) {
                        const int64_t tx = x + dx - x0, ty = y + dy - y0;
                        near = tx >= 0 && ty >= 0 && tx < bw && ty < bh && touched[ty * bw + tx];
                    }
                }
                if (!near)
                    continue;
                int32_t& owner = label[static_cast<size_t>(y) * W + x];
                if (owner >= 0 && owner != static_cast<int32_t>(c))
                    overlaps++;
                owner = static_cast<int32_t>(c);
            }
        }
    }
    EXPECT_EQ(overlaps, 0u) << "texels covered by two charts after a 1-texel dilation";
    EXPECT_EQ(flippedCharts, 0u) << "valid charts with flipped triangles";
    EXPECT_EQ(densityFailures, 0u);
    uint64_t covered = 0;
    for (uint8_t v : centreCovered)
        covered += v;
    // Fraction of all texels whose centre lies inside some chart triangle; 0 for an atlas of zero
    // size.
    report.coverage = W && H ? static_cast<double>(covered) / (static_cast<double>(W) * H) : 0.0;
    return report;
}

}  // namespace packing_test
