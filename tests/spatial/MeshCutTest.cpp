#include "spatial/MeshCut.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <set>

#include <gtest/gtest.h>

namespace PELK {
namespace {

double triangleArea(const osg::Vec3d& a, const osg::Vec3d& b, const osg::Vec3d& c) {
    return ((b - a) ^ (c - a)).length() * 0.5;
}

double meshArea(const MeshArrays& m) {
    double sum = 0;
    for (const MeshTriangle& t : m.triangles) sum += triangleArea(m.vertices[t[0]], m.vertices[t[1]], m.vertices[t[2]]);
    return sum;
}

// Area of the part of a triangle where the plane function is >= 0 (keepPositive) or <= 0, by
// clipping the polygon against the half space.
double clippedArea(const CutPlane& plane, const std::vector<osg::Vec3d>& polygon, bool keepPositive) {
    std::vector<osg::Vec3d> out;
    const size_t n = polygon.size();
    for (size_t i = 0; i < n; ++i) {
        const osg::Vec3d& p = polygon[i];
        const osg::Vec3d& q = polygon[(i + 1) % n];
        double dp = plane.evaluate(p), dq = plane.evaluate(q);
        if (!keepPositive) dp = -dp, dq = -dq;
        if (dp >= 0) out.push_back(p);
        if ((dp > 0 && dq < 0) || (dp < 0 && dq > 0)) out.push_back(p + (q - p) * (dp / (dp - dq)));
    }
    double area = 0;
    for (size_t i = 1; i + 1 < out.size(); ++i) area += triangleArea(out[0], out[i], out[i + 1]);
    return area;
}

// A texture coordinate that is an affine function of position: interpolation along any edge must
// reproduce it at the new vertex.
osg::Vec2f uvAt(const osg::Vec3d& p) {
    return osg::Vec2f(float(0.25 * p.x() + 0.125 * p.z() + 0.5), float(0.5 * p.y() - 0.0625 * p.z() + 0.25));
}

struct SidePattern {
    int s[3];
    size_t positive, negative;
};

// Every combination of corner sides against the plane z = 0, with the triangle counts per side.
const SidePattern kPatterns[27] = {
    {{1, 1, 1}, 1, 0},    {{1, 1, 0}, 1, 0},    {{1, 1, -1}, 2, 1},   {{1, 0, 1}, 1, 0},    {{1, 0, 0}, 1, 0},
    {{1, 0, -1}, 1, 1},   {{1, -1, 1}, 2, 1},   {{1, -1, 0}, 1, 1},   {{1, -1, -1}, 1, 2},  {{0, 1, 1}, 1, 0},
    {{0, 1, 0}, 1, 0},    {{0, 1, -1}, 1, 1},   {{0, 0, 1}, 1, 0},    {{0, 0, 0}, 1, 0},    {{0, 0, -1}, 0, 1},
    {{0, -1, 1}, 1, 1},   {{0, -1, 0}, 0, 1},   {{0, -1, -1}, 0, 1},  {{-1, 1, 1}, 2, 1},   {{-1, 1, 0}, 1, 1},
    {{-1, 1, -1}, 1, 2},  {{-1, 0, 1}, 1, 1},   {{-1, 0, 0}, 0, 1},   {{-1, 0, -1}, 0, 1},  {{-1, -1, 1}, 1, 2},
    {{-1, -1, 0}, 0, 1},  {{-1, -1, -1}, 0, 1},
};

TEST(MeshCut, EverySidePatternSplitsAreaExactlyAndKeepsWinding) {
    const CutPlane plane(osg::Vec3d(0, 0, 0), osg::Vec3d(0, 0, 1));
    const osg::Vec3d base[3] = {{0.3, -0.2, 0}, {2.1, 0.4, 0}, {0.7, 1.9, 0}};
    const double height[3] = {0.8, 1.7, 0.45};  // distinct, so split points are not symmetric
    for (const SidePattern& p : kPatterns) {
        SCOPED_TRACE(testing::Message() << p.s[0] << "," << p.s[1] << "," << p.s[2]);
        MeshArrays tri;
        for (int i = 0; i < 3; ++i) {
            osg::Vec3d v = base[i];
            v.z() = p.s[i] * height[i];
            tri.vertices.push_back(v);
            tri.uvs.push_back(uvAt(v));
            tri.normals.push_back(osg::Vec3f(float(i == 0), float(i == 1), float(i == 2)));
        }
        tri.triangles.push_back({0, 1, 2});
        const osg::Vec3d normal = (tri.vertices[1] - tri.vertices[0]) ^ (tri.vertices[2] - tri.vertices[0]);

        MeshArrays pos, neg;
        const CutResult r = cutMeshByPlane(MeshView(tri), plane, &pos, &neg);
        EXPECT_EQ(pos.triangles.size(), p.positive);
        EXPECT_EQ(neg.triangles.size(), p.negative);
        EXPECT_EQ(r.positive, p.positive > 0);
        EXPECT_EQ(r.negative, p.negative > 0);

        const bool inPlane = p.s[0] == 0 && p.s[1] == 0 && p.s[2] == 0;
        const double total = triangleArea(tri.vertices[0], tri.vertices[1], tri.vertices[2]);
        const double wantPos = inPlane ? total : clippedArea(plane, tri.vertices, true);
        const double wantNeg = inPlane ? 0 : clippedArea(plane, tri.vertices, false);
        EXPECT_NEAR(meshArea(pos), wantPos, 1e-12 * total);
        EXPECT_NEAR(meshArea(neg), wantNeg, 1e-12 * total);

        for (const MeshArrays* part : {&pos, &neg}) {
            ASSERT_EQ(part->normals.size(), part->vertices.size());
            ASSERT_EQ(part->uvs.size(), part->vertices.size());
            for (const MeshTriangle& t : part->triangles) {
                const osg::Vec3d n = (part->vertices[t[1]] - part->vertices[t[0]]) ^
                                     (part->vertices[t[2]] - part->vertices[t[0]]);
                if (n.length() > 1e-12) {
                    EXPECT_GT(n * normal, 0) << "winding reversed";
                }
            }
            for (size_t i = 0; i < part->vertices.size(); ++i) {
                const osg::Vec3d& v = part->vertices[i];
                const bool original = v == tri.vertices[0] || v == tri.vertices[1] || v == tri.vertices[2];
                if (original) continue;
                EXPECT_NEAR(v.z(), 0.0, 1e-9) << "new vertex off the plane";
                const osg::Vec2f want = uvAt(v);
                EXPECT_NEAR(part->uvs[i].x(), want.x(), 1e-6);
                EXPECT_NEAR(part->uvs[i].y(), want.y(), 1e-6);
                EXPECT_NEAR(part->normals[i].length(), 1.0, 1e-6);
            }
        }
    }
}

TEST(MeshCut, SplitTrianglesFollowTheTableOrder) {
    // Indices 3 and 4 are the new vertices X and Y, in the order they are made.
    struct Case {
        int s[3];
        std::vector<MeshTriangle> positive, negative;
    };
    const Case cases[] = {
        {{0, 1, -1}, {{0, 1, 3}}, {{0, 3, 2}}},
        {{1, 0, -1}, {{0, 1, 3}}, {{3, 1, 2}}},
        {{1, -1, 0}, {{0, 3, 2}}, {{3, 1, 2}}},
        {{1, -1, -1}, {{0, 3, 4}}, {{3, 1, 2}, {3, 2, 4}}},
        {{1, -1, 1}, {{0, 3, 2}, {2, 3, 4}}, {{3, 1, 4}}},
        {{1, 1, -1}, {{0, 4, 3}, {0, 1, 4}}, {{3, 4, 2}}},
        {{-1, 1, 1}, {{3, 1, 2}, {3, 2, 4}}, {{0, 3, 4}}},
    };
    const CutPlane plane(osg::Vec3d(0, 0, 0), osg::Vec3d(0, 0, 1));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.s[0] << "," << c.s[1] << "," << c.s[2]);
        std::vector<osg::Vec3d> v = {{0, 0, double(c.s[0])}, {1, 0, double(c.s[1])}, {0, 1, double(c.s[2])}};
        std::vector<osg::Vec3f> n;
        std::vector<osg::Vec2f> t;
        std::vector<MeshTriangle> tris = {{0, 1, 2}};
        CutVertexList list(MeshView(v, n, t, tris));
        std::vector<MeshTriangle> pos, neg;
        cutTriangle(plane, list, tris[0], &pos, &neg);
        EXPECT_EQ(pos, c.positive);
        EXPECT_EQ(neg, c.negative);
    }
}

TEST(MeshCut, FailedIntersectionStaysOnTheEdge) {
    const CutPlane plane(osg::Vec3d(0, 0, 0), osg::Vec3d(0, 0, 1));
    CutVertex a{{5, 5, 1}, {0, 0, 1}, {0, 0}};
    CutVertex b{{7, 5, 1}, {0, 0, 1}, {1, 1}};
    // Parallel to the plane: no single intersection.
    CutVertex mid = interpolateCutVertex(plane, a, b);
    EXPECT_NE(mid.position, osg::Vec3d(0, 0, 0));
    EXPECT_EQ(mid.position, osg::Vec3d(6, 5, 1));
    EXPECT_FLOAT_EQ(mid.uv.x(), 0.5f);
    // A zero-length edge: the vertex itself.
    CutVertex same = interpolateCutVertex(plane, a, a);
    EXPECT_EQ(same.position, a.position);
    // A regular crossing.
    CutVertex c{{5, 5, -3}, {1, 0, 0}, {1, 0}};
    CutVertex x = interpolateCutVertex(plane, a, c);
    EXPECT_NEAR(x.position.z(), 0, 1e-12);
    EXPECT_NEAR(x.uv.x(), 0.25f, 1e-6);  // a quarter of the way from a
}

// A vertex a cut makes in an axis-aligned plane lies in it exactly, so that the next clip to the
// same box finds it in the face; other planes leave it where the edge crosses them.
TEST(MeshCut, CutVerticesLieExactlyInAxisAlignedPlanes) {
    const struct {
        const char* name;
        osg::Vec3d point, normal;
        bool snapped;
    } planes[] = {
        {"x = 0.3, from below", {0.1 * 3, 0, 0}, {1, 0, 0}, true},
        {"y = -7.3, from above", {0, -7.3, 0}, {0, -1, 0}, true},
        {"z = 1000 / 3", {0, 0, 1000.0 / 3}, {0, 0, 1}, true},
        {"a tilted plane", {0.3, 0.2, 0.1}, {1, 1, 0}, false},
    };
    for (const auto& plane : planes) {
        SCOPED_TRACE(plane.name);
        const CutPlane cut(plane.point, plane.normal);
        int axis = 0;
        for (int a = 0; a < 3; ++a)
            if (plane.normal[a] != 0) axis = a;
        for (int k = 0; k < 50; ++k) {
            // Edges from one side to the other at odd slopes.
            const osg::Vec3d a = plane.point + osg::Vec3d(0.37 * k, -0.11 * k, 0.013 * k + 0.1) + plane.normal * (0.7 + 0.01 * k);
            const osg::Vec3d b = plane.point + osg::Vec3d(-0.29 * k, 0.41, 0.7) - plane.normal * (1.3 + 0.03 * k);
            const CutVertex v = interpolateCutVertex(cut, CutVertex{a, {0, 0, 1}, {0, 0}}, CutVertex{b, {0, 0, 1}, {1, 1}});
            if (plane.snapped) EXPECT_EQ(v.position[axis], plane.point[axis]) << k;
            EXPECT_NEAR(cut.evaluate(v.position), 0.0, 1e-12 * (1 + a.length() + b.length()));
            // On the edge: its distance from the line through a and b.
            const osg::Vec3d along = b - a;
            EXPECT_NEAR(((v.position - a) ^ along).length() / along.length(), 0.0, 1e-9) << k;
        }
    }
}

// A wavy, textured height field over [-0.93, 0.97] x [-0.9, 0.95], n x n quads, inside [-1, 1]^3.
MeshArrays texturedGrid(int n, bool withUvs) {
    MeshArrays m;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
            const double x = -0.93 + 1.9 * i / n, y = -0.9 + 1.85 * j / n;
            const osg::Vec3d p(x, y, 0.7 * std::sin(2.3 * x + 0.4) * std::cos(1.7 * y) + 0.05);
            m.vertices.push_back(p);
            if (withUvs) m.uvs.push_back(osg::Vec2f(float(i) / n, float(j) / n));
        }
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const int32_t a = j * (n + 1) + i, b = a + 1, c = a + n + 1, d = c + 1;
            m.triangles.push_back({a, b, d});
            m.triangles.push_back({a, d, c});
        }
    return m;
}

void expectCompact(const MeshArrays& m) {
    std::vector<bool> used(m.vertices.size(), false);
    for (const MeshTriangle& t : m.triangles)
        for (int32_t i : t) {
            ASSERT_GE(i, 0);
            ASSERT_LT(size_t(i), m.vertices.size());
            used[i] = true;
        }
    for (size_t i = 0; i < used.size(); ++i) EXPECT_TRUE(used[i]) << "unused vertex " << i;
    EXPECT_EQ(m.normals.size(), m.vertices.size());
    EXPECT_EQ(m.uvs.size(), m.vertices.size());
}

TEST(MeshCut, OctantsPartitionATexturedGrid) {
    const MeshArrays grid = texturedGrid(40, true);
    const osg::BoundingBoxd gridBox = boundOf(grid.vertices);
    const double total = meshArea(grid);
    for (double margin : {0.0, 0.1}) {
        SCOPED_TRACE(margin);
        double sum = 0;
        for (int o = 0; o < 8; ++o) {
            const osg::Vec3d lo((o & 4) ? 0 : -1, (o & 2) ? 0 : -1, (o & 1) ? 0 : -1);
            const osg::BoundingBoxd cube(lo, lo + osg::Vec3d(1, 1, 1));
            MeshArrays part;
            const ClipResult r = clipMeshToBox(MeshView(grid), gridBox, cube, margin, part);
            if (r == ClipResult::Outside) continue;
            ASSERT_EQ(r, ClipResult::Clipped);
            expectCompact(part);
            const double e = 0.5 * margin + 1e-12;
            for (const osg::Vec3d& v : part.vertices)
                for (int a = 0; a < 3; ++a) {
                    EXPECT_GE(v[a], cube._min[a] - e);
                    EXPECT_LE(v[a], cube._max[a] + e);
                }
            sum += meshArea(part);
        }
        if (margin == 0.0) {
            EXPECT_NEAR(sum, total, 1e-9 * total);
        } else {
            EXPECT_GT(sum, total);
        }
    }
}

// The clip as six successive plane cuts, each compacting its negative part.
ClipResult clipBySixCuts(const MeshArrays& mesh, const osg::BoundingBoxd& box, double margin, MeshArrays& out) {
    const osg::Vec3d centre = box.center(), half = (box._max - box._min) * 0.5;
    const osg::Vec3d faces[6] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
    MeshArrays current = mesh;
    for (const osg::Vec3d& n : faces) {
        MeshArrays negative;
        const CutPlane plane(centre + osg::componentMultiply(n, half) * (1.0 + margin), n);
        if (!cutMeshByPlane(MeshView(current), plane, nullptr, &negative).negative) return ClipResult::Outside;
        current = std::move(negative);
    }
    out = std::move(current);
    return ClipResult::Clipped;
}

TEST(MeshCut, ClipMatchesSixSuccessivePlaneCutsExactly) {
    // Grid vertices land exactly on some faces (x = 0.5 and y = 0.25 are grid lines), so every
    // side pattern occurs; the random heights cross the z faces.
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> h(-0.6, 0.6);
    MeshArrays m;
    const int n = 24;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
            m.vertices.emplace_back(-1.0 + 0.0625 * i, -1.0 + j / 12.0, h(rng));
            m.uvs.emplace_back(float(i) / n, float(j) / n);
            m.normals.emplace_back(0.f, 0.f, 1.f);
        }
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const int32_t a = j * (n + 1) + i, b = a + 1, c = a + n + 1, d = c + 1;
            m.triangles.push_back({a, b, d});
            m.triangles.push_back({a, d, c});
        }
    const osg::BoundingBoxd meshBox = boundOf(m.vertices);
    const osg::BoundingBoxd boxes[] = {
        {-0.5, -0.5, -0.25, 0.5, 0.25, 0.25}, {0, 0, 0, 1, 1, 1}, {-2, -0.75, -2, 0.25, 2, 0.1}, {0.4, 0.4, 5, 1, 1, 6}};
    for (size_t k = 0; k < std::size(boxes); ++k)
        for (double margin : {0.0, 0.05}) {
            SCOPED_TRACE(testing::Message() << "box " << k << " margin " << margin);
            const osg::BoundingBoxd& box = boxes[k];
            MeshArrays fused, sequential;
            const ClipResult a = clipMeshToBox(MeshView(m), meshBox, box, margin, fused);
            const ClipResult b = clipBySixCuts(m, box, margin, sequential);
            ASSERT_EQ(a, b);
            EXPECT_EQ(fused.triangles, sequential.triangles);
            EXPECT_EQ(fused.vertices, sequential.vertices);
            EXPECT_EQ(fused.normals, sequential.normals);
            EXPECT_EQ(fused.uvs, sequential.uvs);
        }
}

TEST(MeshCut, ClipToAWholeBoxKeepsEverythingAndLeavesTheInputAlone) {
    MeshArrays grid = texturedGrid(6, false);  // no uvs, no normals
    const osg::BoundingBoxd tight = boundOf(grid.vertices);
    grid.vertices.push_back(osg::Vec3d(9, 9, 9));  // unused, outside every box but the first
    const osg::BoundingBoxd gridBox = boundOf(grid.vertices);
    const MeshArrays before = grid;

    MeshArrays out;
    // The unenlarged box contains the piece: nothing to do.
    EXPECT_EQ(clipMeshToBox(MeshView(grid), gridBox, osg::BoundingBoxd(-10, -10, -10, 10, 10, 10), 0, out),
              ClipResult::Inside);
    // Only the enlarged box holds the triangles: compacted, zero uvs and normals, same area.
    const ClipResult r = clipMeshToBox(MeshView(grid), gridBox, osg::BoundingBoxd(-2, -2, -2, 2, 2, 2), 0.0, out);
    ASSERT_EQ(r, ClipResult::Clipped);
    expectCompact(out);
    EXPECT_EQ(out.vertices.size(), grid.vertices.size() - 1);
    EXPECT_DOUBLE_EQ(meshArea(out), meshArea(grid));
    for (const osg::Vec2f& uv : out.uvs) EXPECT_EQ(uv, osg::Vec2f(0, 0));
    EXPECT_TRUE(grid.uvs.empty());
    EXPECT_TRUE(grid.normals.empty());
    EXPECT_EQ(grid.vertices, before.vertices);

    // A box that only touches the grid's box on a face: overlap passes, nothing remains.
    grid.vertices.pop_back();
    EXPECT_EQ(clipMeshToBox(MeshView(grid), tight, osg::BoundingBoxd(tight._max.x(), -2, -2, 3, 2, 2), 0.0, out),
              ClipResult::Outside);
    // A box that misses it.
    EXPECT_EQ(clipMeshToBox(MeshView(grid), tight, osg::BoundingBoxd(5, 5, 5, 6, 6, 6), 0.0, out),
              ClipResult::Outside);
}

// One triangle whose corners are given as (a, b, c) with `axis` taking the value a, the next axis
// b and the one after c.
MeshArrays triangleOnAxis(int axis, const osg::Vec3d (&corners)[3]) {
    MeshArrays m;
    for (const osg::Vec3d& c : corners) {
        osg::Vec3d v;
        v[axis] = c.x();
        v[(axis + 1) % 3] = c.y();
        v[(axis + 2) % 3] = c.z();
        m.vertices.push_back(v);
        m.uvs.push_back(uvAt(v));
    }
    m.triangles.push_back({0, 1, 2});
    return m;
}

// The mesh with a triangle far from every box of the tests added, as pieces reach past their cube.
MeshArrays reachingFar(MeshArrays m) {
    const int32_t first = int32_t(m.vertices.size());
    for (const osg::Vec3d& v : {osg::Vec3d(10, 10, 10), osg::Vec3d(11, 10, 10), osg::Vec3d(10, 11, 10)}) {
        m.vertices.push_back(v);
        m.uvs.push_back(uvAt(v));
    }
    m.triangles.push_back({first, first + 1, first + 2});
    return m;
}

// The area of the mesh that the clip leaves in `box`.
double areaIn(const MeshArrays& mesh, const osg::BoundingBoxd& box, double margin) {
    MeshArrays out;
    switch (clipMeshToBox(MeshView(mesh), boundOf(mesh.vertices), box, margin, out)) {
        case ClipResult::Inside: return meshArea(mesh);
        case ClipResult::Clipped: return meshArea(out);
        case ClipResult::Outside: break;
    }
    return 0;
}

osg::BoundingBoxd shifted(const osg::BoundingBoxd& box, int axis, double by) {
    osg::Vec3d d(0, 0, 0);
    d[axis] = by;
    return osg::BoundingBoxd(box._min + d, box._max + d);
}

TEST(MeshCut, ATriangleInAFacePlaneBelongsToTheCubeAboveIt) {
    const osg::BoundingBoxd cube(0, 0, 0, 1, 1, 1);
    struct Case {
        const char* name;
        osg::Vec3d corners[3];  // the first coordinate on the face plane
        bool crossesSide;       // reaches below the next axis' lower face
    } cases[] = {
        {"within the face", {{0, 0.1, 0.2}, {0, 0.9, 0.3}, {0, 0.4, 0.8}}, false},
        {"crossing a side face", {{0, -0.5, 0.2}, {0, 0.8, 0.2}, {0, 0.3, 0.9}}, true},
    };
    for (const Case& c : cases)
        for (int axis = 0; axis < 3; ++axis)
            for (int high = 0; high < 2; ++high) {
                SCOPED_TRACE(testing::Message() << c.name << ", axis " << axis << (high ? " high" : " low"));
                osg::Vec3d corners[3] = {c.corners[0], c.corners[1], c.corners[2]};
                for (osg::Vec3d& v : corners) v.x() = high;
                const MeshArrays tri = triangleOnAxis(axis, corners), piece = reachingFar(tri);
                // The part inside the cube's extent on the other axes.
                const osg::Vec3d sideNormal = osg::Vec3d((axis + 1) % 3 == 0, (axis + 1) % 3 == 1, (axis + 1) % 3 == 2);
                const double want = c.crossesSide ? clippedArea(CutPlane(osg::Vec3d(0, 0, 0), sideNormal),
                                                                tri.vertices, true)
                                                  : meshArea(tri);
                // The cube and its neighbour across the face: the one whose lower face it is holds it.
                const osg::BoundingBoxd neighbour = shifted(cube, axis, high ? 1.0 : -1.0);
                const double inCube = areaIn(piece, cube, 0.0), inNeighbour = areaIn(piece, neighbour, 0.0);
                EXPECT_NEAR(high ? inNeighbour : inCube, want, 1e-12);
                EXPECT_EQ(high ? inCube : inNeighbour, 0.0);
                if (c.crossesSide) continue;
                // With a margin the same holds of the enlarged cube's own faces (placed as the clip
                // places them).
                const double margin = 0.1;
                for (osg::Vec3d& v : corners) v.x() = 0.5 + (high ? 0.5 : -0.5) * (1.0 + margin);
                const MeshArrays onEnlarged = triangleOnAxis(axis, corners);
                EXPECT_NEAR(areaIn(reachingFar(onEnlarged), cube, margin), high ? 0.0 : meshArea(onEnlarged), 1e-12);
            }
    // A mesh within the closed cube stays whole, but one lying wholly in a face two cubes share goes
    // to the cube above that face only, as its triangles would.
    for (int axis = 0; axis < 3; ++axis) {
        SCOPED_TRACE(testing::Message() << "lone triangle in a face, axis " << axis);
        const MeshArrays lone = triangleOnAxis(axis, {{1, 0.1, 0.2}, {1, 0.9, 0.3}, {1, 0.4, 0.8}});
        const osg::BoundingBoxd above = shifted(cube, axis, 1.0);
        const osg::BoundingBoxd box = boundOf(lone.vertices);
        MeshArrays out;
        EXPECT_EQ(clipMeshToBox(MeshView(lone), box, cube, 0.0, out), ClipResult::Outside);
        EXPECT_EQ(clipMeshToBox(MeshView(lone), box, above, 0.0, out), ClipResult::Inside);
        // With a margin the face is no face of the enlarged cube: the mesh stays whole.
        EXPECT_EQ(clipMeshToBox(MeshView(lone), box, cube, 0.1, out), ClipResult::Inside);
    }
}

TEST(MeshCut, FacePlaneTrianglesGoToTheSameCubesAtEveryLevel) {
    // Triangles in the planes 0, 1 and 2 of each axis, each across four of the children: the
    // parent [0, 2]^3 holds what its eight children hold together, all of it or, in its upper
    // face, nothing.
    const osg::BoundingBoxd parent(0, 0, 0, 2, 2, 2);
    for (int axis = 0; axis < 3; ++axis)
        for (double plane : {0.0, 1.0, 2.0}) {
            SCOPED_TRACE(testing::Message() << "axis " << axis << " plane " << plane);
            const osg::Vec3d corners[3] = {{plane, 0.3, 0.2}, {plane, 1.7, 0.6}, {plane, 0.9, 1.8}};
            const MeshArrays tri = triangleOnAxis(axis, corners), piece = reachingFar(tri);
            double children = 0;
            for (int o = 0; o < 8; ++o) {
                const osg::Vec3d lo((o & 4) ? 1 : 0, (o & 2) ? 1 : 0, (o & 1) ? 1 : 0);
                children += areaIn(piece, osg::BoundingBoxd(lo, lo + osg::Vec3d(1, 1, 1)), 0.0);
            }
            const double whole = areaIn(piece, parent, 0.0);
            EXPECT_NEAR(children, whole, 1e-12);
            EXPECT_NEAR(whole, plane < 2 ? meshArea(tri) : 0.0, 1e-12);
        }
}

// A square of 2 x 2 quads with its corner at `origin` and edges `u`, `v`.
void addSquare(MeshArrays& m, const osg::Vec3d& origin, const osg::Vec3d& u, const osg::Vec3d& v) {
    const int32_t base = int32_t(m.vertices.size());
    for (int j = 0; j <= 2; ++j)
        for (int i = 0; i <= 2; ++i) {
            m.vertices.push_back(origin + u * (i / 2.0) + v * (j / 2.0));
            m.uvs.push_back(uvAt(m.vertices.back()));
        }
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) {
            const int32_t a = base + j * 3 + i, b = a + 1, c = a + 3, d = c + 1;
            m.triangles.push_back({a, b, d});
            m.triangles.push_back({a, d, c});
        }
}

// An axis-aligned box's six faces.
MeshArrays boxSurface(const osg::Vec3d& lo, double edge) {
    MeshArrays m;
    const osg::Vec3d x(edge, 0, 0), y(0, edge, 0), z(0, 0, edge);
    for (const auto& [origin, u, v] : std::vector<std::array<osg::Vec3d, 3>>{
             {lo, y, x}, {lo + z, x, y}, {lo, x, z}, {lo + y, z, x}, {lo, z, y}, {lo + x, y, z}})
        addSquare(m, origin, u, v);
    return m;
}

TEST(MeshCut, SurfacesInFacePlanesAreHeldOnceAtEveryLevelWithAndWithoutTheMargin) {
    // Unit cubes and the cubes of edge 2 above them, around the plane point c (0: the planes
    // through the origin; 2: planes between cubes of both levels). Walls, ground and boxes lie in
    // the planes through c and cross the other faces there; the boxes touch the planes from above,
    // from below (wholly within the closed cube below, their upper faces in its upper face planes)
    // or straddle them.
    for (double c : {0.0, 2.0}) {
        const osg::Vec3d p(c, c, c);
        struct Case {
            const char* name;
            MeshArrays mesh;
            osg::Vec3d facePoint;  // a point on the part lying in the planes through c; it is
                                   // held by the cube whose lower corner is c on those axes
        } cases[] = {
            {"wall in y = c", {}, p + osg::Vec3d(0.3, 0, 0.3)},
            {"ground in z = c", {}, p + osg::Vec3d(-0.3, 0.3, 0)},
            {"box above the corner", boxSurface(p, 0.5), p + osg::Vec3d(0.1, 0.2, 0)},
            {"box below the corner", boxSurface(p - osg::Vec3d(0.5, 0.5, 0.5), 0.5), p - osg::Vec3d(0, 0.2, 0.1)},
            {"box around the corner", boxSurface(p - osg::Vec3d(0.25, 0.25, 0.25), 0.5), p},
        };
        addSquare(cases[0].mesh, p - osg::Vec3d(0.6, 0, 0.6), osg::Vec3d(1.3, 0, 0), osg::Vec3d(0, 0, 1.3));
        addSquare(cases[1].mesh, p - osg::Vec3d(0.6, 0.6, 0), osg::Vec3d(0, 1.3, 0), osg::Vec3d(1.3, 0, 0));
        for (const Case& k : cases)
            for (double edge : {1.0, 2.0})
                for (double margin : {0.0, 0.1}) {
                    SCOPED_TRACE(testing::Message() << k.name << ", c " << c << ", edge " << edge << ", margin " << margin);
                    const double total = meshArea(k.mesh);
                    double held = 0;
                    for (int i = -2; i < 2; ++i)
                        for (int j = -2; j < 2; ++j)
                            for (int l = -2; l < 2; ++l) {
                                const osg::Vec3d lo = osg::Vec3d(i, j, l) * edge + p;
                                const osg::BoundingBoxd cube(lo, lo + osg::Vec3d(edge, edge, edge));
                                // As a node keeps it: the insertion's piece with the margin, clipped
                                // to the cube.
                                MeshArrays piece;
                                switch (clipMeshToBox(MeshView(k.mesh), boundOf(k.mesh.vertices), cube, margin, piece)) {
                                    case ClipResult::Inside: piece = k.mesh; break;
                                    case ClipResult::Clipped: break;
                                    case ClipResult::Outside: continue;
                                }
                                const double area = areaIn(piece, cube, 0.0);
                                held += area;
                                // A node's own clipped pieces come back whole from the same clip.
                                MeshArrays again;
                                if (margin == 0.0 && area > 0)
                                    EXPECT_EQ(clipMeshToBox(MeshView(piece), boundOf(piece.vertices), cube, 0.0, again),
                                              ClipResult::Inside);
                                const bool owner = cube.contains(k.facePoint) && k.facePoint.x() < cube.xMax() &&
                                                   k.facePoint.y() < cube.yMax() && k.facePoint.z() < cube.zMax();
                                if (owner) EXPECT_GT(area, 0.0);
                            }
                    EXPECT_NEAR(held, total, 1e-12 * total);
                }
    }
}

TEST(MeshCut, ATriangleTouchingAFaceLeavesNothingInTheNeighbour) {
    const osg::BoundingBoxd cube(0, 0, 0, 1, 1, 1);
    struct Case {
        const char* name;
        osg::Vec3d corners[3];  // the first coordinate across the face x = 1
        bool inCube;
    } cases[] = {
        {"an edge in the face, inside", {{1, 0.1, 0.2}, {1, 0.9, 0.3}, {0.5, 0.4, 0.8}}, true},
        {"an edge in the face, outside", {{1, 0.1, 0.2}, {1, 0.9, 0.3}, {1.5, 0.4, 0.8}}, false},
        {"a corner in the face, inside", {{1, 0.1, 0.2}, {0.7, 0.9, 0.3}, {0.5, 0.4, 0.8}}, true},
        {"a corner in the face, outside", {{1, 0.1, 0.2}, {1.2, 0.9, 0.3}, {1.5, 0.4, 0.8}}, false},
    };
    for (const Case& c : cases)
        for (int axis = 0; axis < 3; ++axis) {
            SCOPED_TRACE(testing::Message() << c.name << ", axis " << axis);
            const MeshArrays tri = triangleOnAxis(axis, c.corners), piece = reachingFar(tri);
            const osg::BoundingBoxd neighbour = shifted(cube, axis, 1.0);
            const osg::BoundingBoxd& holder = c.inCube ? cube : neighbour;
            const osg::BoundingBoxd& other = c.inCube ? neighbour : cube;
            EXPECT_NEAR(areaIn(piece, holder, 0.0), meshArea(tri), 1e-12);
            MeshArrays out;
            EXPECT_EQ(clipMeshToBox(MeshView(piece), boundOf(piece.vertices), other, 0.0, out), ClipResult::Outside);
        }
    // A triangle in the face plane z = 0 across x = 1: the two cubes above split it, the cubes
    // below hold nothing of it.
    const MeshArrays flatTriangle = triangleOnAxis(2, {{0, 0.5, 0.2}, {0, 1.6, 0.4}, {0, 0.8, 0.9}});
    const MeshArrays flat = reachingFar(flatTriangle);
    const double left = areaIn(flat, cube, 0.0), right = areaIn(flat, shifted(cube, 0, 1.0), 0.0);
    EXPECT_GT(left, 0.0);
    EXPECT_GT(right, 0.0);
    EXPECT_NEAR(left + right, meshArea(flatTriangle), 1e-12);
    EXPECT_EQ(areaIn(flat, shifted(cube, 2, -1.0), 0.0), 0.0);
    EXPECT_EQ(areaIn(flat, shifted(shifted(cube, 2, -1.0), 0, 1.0), 0.0), 0.0);
}

TEST(MeshCut, MismatchedArraysAndBadIndicesAreNeverRead) {
    MeshArrays m = texturedGrid(4, true);
    m.uvs.pop_back();                               // one short: dropped
    m.normals.assign(3, osg::Vec3f(0, 0, 1));       // wrong count: dropped
    m.triangles.push_back({0, 1, int32_t(m.vertices.size())});  // past the end
    m.triangles.push_back({-1, 1, 2});
    MeshArrays pos, neg;
    const CutResult r = cutMeshByPlane(MeshView(m), CutPlane(osg::Vec3d(0.1, 0, 0), osg::Vec3d(1, 0, 0)), &pos, &neg);
    EXPECT_TRUE(r.positive);
    EXPECT_TRUE(r.negative);
    EXPECT_GE(pos.triangles.size() + neg.triangles.size(), 32u);
    for (const MeshArrays* part : {&pos, &neg}) {
        expectCompact(*part);
        for (const osg::Vec2f& uv : part->uvs) EXPECT_EQ(uv, osg::Vec2f(0, 0));
    }
}

// A colour that is an affine function of position, so the colour interpolated along any edge is
// the colour of the new vertex's position.
osg::Vec3f colorAt(const osg::Vec3d& p) {
    return osg::Vec3f(float(0.5 + 0.4 * p.x()), float(0.5 - 0.3 * p.y() + 0.1 * p.z()), float(0.25 + 0.2 * p.z()));
}

TEST(MeshCut, SplitTrianglesCarryInterpolatedColours) {
    // One triangle crossing the cube's +x face (x = 1) and its -y face (y = -1).
    MeshArrays m;
    m.vertices = {{0.2, 0.1, 0.3}, {1.8, 0.4, 0.5}, {0.6, -1.7, 0.1}};
    m.triangles = {{0, 1, 2}};
    for (const osg::Vec3d& v : m.vertices) m.colors.push_back(colorAt(v));
    const osg::BoundingBoxd cube(-1, -1, -1, 1, 1, 1);

    MeshArrays clipped;
    ASSERT_EQ(clipMeshToBox(MeshView(m), boundOf(m.vertices), cube, 0.0, clipped), ClipResult::Clipped);
    MeshArrays pos, neg;
    const CutResult r = cutMeshByPlane(MeshView(m), CutPlane(osg::Vec3d(1, 0, 0), osg::Vec3d(1, 0, 0)), &pos, &neg);
    ASSERT_TRUE(r.positive && r.negative);
    for (const MeshArrays* part : {&clipped, &pos, &neg}) {
        ASSERT_EQ(part->colors.size(), part->vertices.size());
        const size_t made = std::count_if(part->vertices.begin(), part->vertices.end(), [&](const osg::Vec3d& v) {
            return std::find(m.vertices.begin(), m.vertices.end(), v) == m.vertices.end();
        });
        EXPECT_GE(made, 2u);
        for (size_t i = 0; i < part->vertices.size(); ++i)
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(part->colors[i][c], colorAt(part->vertices[i])[c], 1e-5) << i;
    }

    // A piece without colours gets none.
    m.colors.clear();
    ASSERT_EQ(clipMeshToBox(MeshView(m), boundOf(m.vertices), cube, 0.0, clipped), ClipResult::Clipped);
    EXPECT_TRUE(clipped.colors.empty());
}

}  // namespace
}  // namespace PELK
