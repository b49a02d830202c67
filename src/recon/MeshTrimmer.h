#pragma once
// The steps of trimming an extracted surface where its vertices' density values are low: value
// smoothing, an exact cut of every polygon at the trim value, connected components with their
// areas, triangulation and the compaction of unused vertices.
#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "recon/PlyColorAndValueVertex.h"

namespace PELK {

using TrimVertex = PlyColorAndValueVertex<float>;
using TrimPolygon = std::vector<int>;
using TrimTriangle = std::array<int, 3>;
// Cut edge (see edgeKey) -> its vertex, shared by all polygons of one trimming.
using EdgeVertexTable = std::unordered_map<uint64_t, int>;

struct MeshTrimmer {
    // One pass: every vertex takes the mean of its value and its polygon neighbours' values (an
    // edge of two polygons counts twice), all from the values before the pass.
    static void smoothValues(std::vector<TrimVertex>& vertices, const std::vector<TrimPolygon>& polygons);

    // Appends the polygon whole to the list of its side (flag false) or, when it crosses the trim
    // value, one piece per run of corners on one side (flag true). Cut edges get one new vertex
    // each, appended to `vertices` and kept in `edgeVertices`.
    static void splitPolygon(const TrimPolygon& polygon, std::vector<TrimVertex>& vertices,
                             std::vector<TrimPolygon>& below, std::vector<TrimPolygon>& above,
                             std::vector<bool>& belowFlags, std::vector<bool>& aboveFlags,
                             EdgeVertexTable& edgeVertices, float trimValue);

    // Sets of polygons joined by shared edges, ordered by their highest polygon index, each
    // listing its polygons in increasing order.
    static std::vector<std::vector<int>> connectedComponents(const std::vector<TrimPolygon>& polygons);

    static double polygonArea(const std::vector<TrimVertex>& vertices, const TrimPolygon& polygon);

    // The point of edge (a, b) where the value reaches trimValue; the midpoint when a and b carry
    // the same value.
    static TrimVertex interpolateEdgeVertex(const TrimVertex& a, const TrimVertex& b, float trimValue);

    // Triangles of least area for polygons of more than three corners; triangles stay as they
    // are, smaller polygons are dropped.
    static void triangulate(const std::vector<TrimVertex>& vertices, const std::vector<TrimPolygon>& polygons,
                            std::vector<TrimTriangle>& triangles);

    // Keeps only the vertices some triangle uses, in their order, and renumbers the triangles.
    static void removeHangingVertices(std::vector<TrimVertex>& vertices, std::vector<TrimTriangle>& triangles);

    // The unordered pair (a, b): smaller index in the high 32 bits, larger in the low 32 bits.
    static uint64_t edgeKey(int a, int b) {
        const uint32_t lo = uint32_t(a < b ? b : a), hi = uint32_t(a < b ? a : b);
        return uint64_t(hi) << 32 | lo;
    }
};

}  // namespace PELK
