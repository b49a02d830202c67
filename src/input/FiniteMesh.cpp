/*
 * Removes geometry at non-finite positions from meshes: first the triangles that use such
 * positions, then the vertices themselves. The remaining triangles are renumbered.
 * dropNonFiniteVertices compacts every per-vertex list through one old-to-new index table, so
 * vertices, normals, texture coordinates and colours stay aligned entry by entry.
 */
#include "input/FiniteMesh.h"

#include <cmath>
#include <cstdint>

#include "core/Mesh.h"

namespace PELK {

namespace {

// Keeps the entries whose vertex is kept; an attribute list of another length is no per-vertex
// list and stays as it is.
template <typename T>
void keepPerVertex(std::vector<T>& list, const std::vector<uint32_t>& newIndex, size_t vertexCount) {
    if (list.size() != vertexCount) return;
    size_t kept = 0;
    for (size_t i = 0; i < vertexCount; ++i)
        if (newIndex[i] != UINT32_MAX) list[kept++] = list[i];
    list.resize(kept);
}

}  // namespace

bool isFinitePoint(const osg::Vec3f& point) {
    return std::isfinite(point.x()) && std::isfinite(point.y()) && std::isfinite(point.z());
}

size_t dropNonFiniteTriangles(const std::vector<osg::Vec3f>& vertices, std::vector<osg::Vec3ui>& triangles) {
    // Indices past the vertex list fail too, so the triangles that remain can be renumbered
    // without bounds checks.
    const auto placed = [&vertices](unsigned int index) {
        return index < vertices.size() && isFinitePoint(vertices[index]);
    };
    size_t kept = 0;
    for (const osg::Vec3ui& t : triangles)
        if (placed(t[0]) && placed(t[1]) && placed(t[2])) triangles[kept++] = t;
    const size_t dropped = triangles.size() - kept;
    triangles.resize(kept);
    return dropped;
}

size_t dropNonFiniteVertices(Mesh& mesh) {
    const size_t count = mesh.vertices.size();
    size_t firstBad = 0;
    while (firstBad < count && isFinitePoint(mesh.vertices[firstBad])) ++firstBad;
    // When every vertex is finite, the triangle pass is skipped as well and 0 is returned.
    if (firstBad == count) return 0;

    // Triangles are dropped before renumbering, so every corner left indexes a finite vertex and
    // never maps to UINT32_MAX. With vertices A, NaN, B, newIndex is 0, MAX, 1, and a triangle
    // using 0 and 2 then uses 0 and 1.
    const size_t dropped = dropNonFiniteTriangles(mesh.vertices, mesh.triangles);
    std::vector<uint32_t> newIndex(count, UINT32_MAX);
    uint32_t next = 0;
    for (size_t i = 0; i < count; ++i)
        if (isFinitePoint(mesh.vertices[i])) newIndex[i] = next++;
    for (osg::Vec3ui& t : mesh.triangles)
        for (int k = 0; k < 3; ++k) t[k] = newIndex[t[k]];
    keepPerVertex(mesh.normals, newIndex, count);
    keepPerVertex(mesh.uvs, newIndex, count);
    keepPerVertex(mesh.colors, newIndex, count);
    keepPerVertex(mesh.vertices, newIndex, count);
    return dropped;
}

}  // namespace PELK
