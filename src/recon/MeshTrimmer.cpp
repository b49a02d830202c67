/*
 * Trims a polygon mesh by per-vertex values: smoothing over polygon edges, cutting polygons where
 * the value crosses the trim value, grouping pieces by shared edges, measuring areas,
 * triangulating and compacting vertices. Cutting only appends to the caller's vertex list, so
 * existing indices stay valid until removeHangingVertices renumbers them.
 */
#include "recon/MeshTrimmer.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "recon/MinAreaTriangulator.h"

namespace PELK {

void MeshTrimmer::smoothValues(std::vector<TrimVertex>& vertices, const std::vector<TrimPolygon>& polygons) {
    // count[v] counts edge ends at v, and sums are read from values untouched until the second
    // loop.
    std::vector<int> count(vertices.size(), 0);
    std::vector<float> sum(vertices.size(), 0.0f);
    for (const TrimPolygon& polygon : polygons) {
        const size_t n = polygon.size();
        for (size_t k = 0; k < n; ++k) {
            const int a = polygon[k], b = polygon[(k + 1) % n];
            ++count[a];
            ++count[b];
            sum[a] += vertices[b].value;
            sum[b] += vertices[a].value;
        }
    }
    for (size_t v = 0; v < vertices.size(); ++v)
        vertices[v].value = (sum[v] + vertices[v].value) / float(count[v] + 1);
}

TrimVertex MeshTrimmer::interpolateEdgeVertex(const TrimVertex& a, const TrimVertex& b, float trimValue) {
    TrimVertex v;
    const auto colorByte = [](double c) { return (unsigned char)std::clamp(int(c), 0, 255); };
    if (a.value != b.value) {
        // s is where the linear value meets trimValue: a = 0.2, b = 0.6, trim 0.3 gives s = 0.1 /
        // 0.4 = 0.25.
        const float s = (a.value - trimValue) / (a.value - b.value);
        for (int i = 0; i < 3; ++i) {
            v.point[i] = a.point[i] * (1.0f - s) + b.point[i] * s;
            // Adding 0.5 before the int conversion rounds the blend to nearest; the clamp keeps it
            // within a byte.
            v.color[i] = colorByte(float(a.color[i]) * (1.0f - s) + float(b.color[i]) * s + 0.5);
        }
        v.value = a.value * (1.0f - s) + b.value * s;
    } else {
        for (int i = 0; i < 3; ++i) {
            v.point[i] = (a.point[i] + b.point[i]) * 0.5f;
            v.color[i] = colorByte((int(a.color[i]) + int(b.color[i])) * 0.5 + 0.5);
        }
        v.value = (a.value + b.value) * 0.5f;
    }
    return v;
}

void MeshTrimmer::splitPolygon(const TrimPolygon& polygon, std::vector<TrimVertex>& vertices,
                               std::vector<TrimPolygon>& below, std::vector<TrimPolygon>& above,
                               std::vector<bool>& belowFlags, std::vector<bool>& aboveFlags,
                               EdgeVertexTable& edgeVertices, float trimValue) {
    const int n = int(polygon.size());
    std::vector<bool> isAbove(static_cast<size_t>(n));
    int aboveCount = 0;
    for (int k = 0; k < n; ++k) {
        // A corner exactly at trimValue counts as below.
        isAbove[k] = trimValue < vertices[polygon[k]].value;
        aboveCount += isAbove[k];
    }
    if (aboveCount == n || aboveCount == 0) {
        (aboveCount == n ? above : below).push_back(polygon);
        (aboveCount == n ? aboveFlags : belowFlags).push_back(false);
        return;
    }

    const auto edgeVertex = [&](int p, int c) {
        const int a = polygon[p], b = polygon[c];
        // The index the new vertex will take is stored only for a new edge; another polygon
        // cutting the same edge in either direction gets that same index, because edgeKey ignores
        // order.
        const auto found = edgeVertices.emplace(edgeKey(a, b), int(vertices.size()));
        // The new vertex is made before the push: vertices[a] may move when the list grows.
        if (found.second) {
            const TrimVertex e = interpolateEdgeVertex(vertices[a], vertices[b], trimValue);
            vertices.push_back(e);
        }
        return found.first->second;
    };

    int j = 0;
    while (!(isAbove[j] && !isAbove[(j + n - 1) % n])) ++j;
    TrimPolygon piece{edgeVertex((j + n - 1) % n, j)};
    bool side = true;
    // Running m up to n brings the walk back to corner j and closes the last piece. Square 0,1
    // above and 2,3 below gives above (e30, 0, 1, e12) and below (e12, 2, 3, e30); the piece
    // started on the final step is dropped.
    for (int m = 0; m <= n; ++m) {
        const int c = (j + m) % n, p = (j + m + n - 1) % n;
        if (isAbove[c] == side) {
            piece.push_back(polygon[c]);
            continue;
        }
        const int e = edgeVertex(p, c);
        piece.push_back(e);
        (side ? above : below).push_back(std::move(piece));
        (side ? aboveFlags : belowFlags).push_back(true);
        piece = TrimPolygon{e, polygon[c]};
        side = !side;
    }
}

namespace {

int findRoot(std::vector<int>& parent, int i) {
    while (parent[i] != i) {
        parent[i] = parent[parent[i]];
        i = parent[i];
    }
    return i;
}

}  // namespace

std::vector<std::vector<int>> MeshTrimmer::connectedComponents(const std::vector<TrimPolygon>& polygons) {
    const int count = int(polygons.size());
    std::vector<int> parent(polygons.size());
    std::iota(parent.begin(), parent.end(), 0);

    // Every edge listed at its smaller vertex with the larger one and its polygon: polygons that
    // share an edge meet in one vertex's short list, without a hash of all edges.
    int vertexCount = 0;
    for (const TrimPolygon& polygon : polygons)
        for (int corner : polygon) vertexCount = std::max(vertexCount, corner + 1);
    // A counting sort: each edge counts at slot smaller vertex + 1, and the prefix sum below turns
    // counts into list starts, with fill as each list's next free slot.
    std::vector<int> first(static_cast<size_t>(vertexCount) + 1, 0);
    for (const TrimPolygon& polygon : polygons)
        for (size_t k = 0; k < polygon.size(); ++k) ++first[std::min(polygon[k], polygon[(k + 1) % polygon.size()]) + 1];
    for (int v = 0; v < vertexCount; ++v) first[v + 1] += first[v];
    std::vector<std::pair<int, int>> edges(static_cast<size_t>(first[vertexCount]));
    std::vector<int> fill(first.begin(), first.end() - 1);
    for (int i = 0; i < count; ++i) {
        const TrimPolygon& polygon = polygons[i];
        for (size_t k = 0; k < polygon.size(); ++k) {
            const int a = polygon[k], b = polygon[(k + 1) % polygon.size()];
            edges[fill[std::min(a, b)]++] = {std::max(a, b), i};
        }
    }
    // Two entries in one vertex's list with the same larger vertex are one edge shared by two
    // polygons, so their sets are joined. The smaller root becomes the parent, so each root is its
    // set's lowest polygon index.
    for (int v = 0; v < vertexCount; ++v)
        for (int e = first[v]; e < first[v + 1]; ++e)
            for (int f = e + 1; f < first[v + 1]; ++f) {
                if (edges[e].first != edges[f].first) continue;
                const int a = findRoot(parent, edges[e].second), b = findRoot(parent, edges[f].second);
                if (a != b) parent[std::max(a, b)] = std::min(a, b);
            }

    // A component is complete at its highest polygon: number components in that order.
    std::vector<int> root(polygons.size()), last(polygons.size(), -1), size(polygons.size(), 0);
    for (int i = 0; i < count; ++i) {
        // last[r] ends as the highest polygon of the set rooted at r, and size[r] as its polygon
        // count.
        root[i] = findRoot(parent, i);
        last[root[i]] = i;
        ++size[root[i]];
    }
    std::vector<int> number(polygons.size(), -1);
    int components = 0;
    for (int i = 0; i < count; ++i)
        if (last[root[i]] == i) number[root[i]] = components++;
    std::vector<std::vector<int>> result(static_cast<size_t>(components));
    for (int i = 0; i < count; ++i)
        if (last[i] >= 0) result[number[i]].reserve(size_t(size[i]));
    // Polygons are pushed in increasing index, so each list is sorted.
    for (int i = 0; i < count; ++i) result[number[root[i]]].push_back(i);
    return result;
}

namespace {

float crossLength(const Point3D<float>& u, const Point3D<float>& v) {
    const float x = u[1] * v[2] - u[2] * v[1];
    const float y = u[2] * v[0] - u[0] * v[2];
    const float z = u[0] * v[1] - u[1] * v[0];
    return std::sqrt(x * x + y * y + z * z);
}

}  // namespace

double MeshTrimmer::polygonArea(const std::vector<TrimVertex>& vertices, const TrimPolygon& polygon) {
    const size_t n = polygon.size();
    if (n < 3) return 0;
    if (n == 3) {
        const Point3D<float>& a = vertices[polygon[0]].point;
        return double(crossLength(vertices[polygon[1]].point - a, vertices[polygon[2]].point - a) * 0.5f);
    }
    // Larger polygons are summed as triangles fanned from the corner centroid; a unit square gives
    // four triangles of 0.25, area 1.
    Point3D<float> center;
    for (int corner : polygon) center += vertices[corner].point;
    center = center * float(1.0 / double(n));
    double area = 0;
    for (size_t k = 0; k < n; ++k) {
        const Point3D<float> u = vertices[polygon[k]].point - center;
        const Point3D<float> v = vertices[polygon[(k + 1) % n]].point - center;
        area += double(crossLength(u, v) * 0.5f);
    }
    return area;
}

void MeshTrimmer::triangulate(const std::vector<TrimVertex>& vertices, const std::vector<TrimPolygon>& polygons,
                              std::vector<TrimTriangle>& triangles) {
    triangles.clear();
    MinAreaTriangulator triangulator;
    std::vector<MinAreaTriangulator::Corner> corners;
    std::vector<MinAreaTriangulator::Triangle> pieces;
    for (const TrimPolygon& polygon : polygons) {
        if (polygon.size() == 3) {
            triangles.push_back({polygon[0], polygon[1], polygon[2]});
            continue;
        }
        if (polygon.size() < 3) continue;
        corners.clear();
        for (int corner : polygon) corners.push_back(vertices[corner].point);
        // The triangulator's indices point into corners and map back to mesh vertices through
        // polygon.
        triangulator.triangulate(corners, pieces);
        for (const auto& t : pieces) triangles.push_back({polygon[t[0]], polygon[t[1]], polygon[t[2]]});
    }
}

void MeshTrimmer::removeHangingVertices(std::vector<TrimVertex>& vertices, std::vector<TrimTriangle>& triangles) {
    // -1 marks an unused vertex; 0 marks a used one until it gets its new index.
    std::vector<int> newIndex(vertices.size(), -1);
    for (const TrimTriangle& t : triangles)
        for (int corner : t) newIndex[corner] = 0;
    int used = 0;
    for (size_t v = 0; v < vertices.size(); ++v) {
        if (newIndex[v] < 0) continue;
        newIndex[v] = used;
        // used never passes v, so in-place compaction never overwrites a vertex not yet read.
        vertices[used++] = vertices[v];
    }
    vertices.resize(size_t(used));
    for (TrimTriangle& t : triangles)
        for (int& corner : t) corner = newIndex[corner];
}

}  // namespace PELK
