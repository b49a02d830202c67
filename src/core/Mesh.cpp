/*
 * Geometry fix-ups built on two helpers: faceNormal, the unit cross product of a triangle's edges,
 * and indicesInRange. computeFaceNormals and removeInvalidTriangles keep faceNormals index-aligned
 * with triangles. unshareVertices rebuilds the vertex arrays with three vertices per triangle and
 * flat normals, and computeBound rebuilds the box from vertices. The methods that index vertices
 * check the indices first and log rather than read out of range.
 */
#include "core/Mesh.h"

#include <glog/logging.h>

namespace PELK {

namespace {

// The normal follows the right-hand rule: a=(0,0,0), b=(1,0,0), c=(0,1,0) gives (0,0,1). A
// zero-length cross product, from collinear or coincident corners, is returned as zero rather than
// divided.
osg::Vec3f faceNormal(const osg::Vec3f& a, const osg::Vec3f& b, const osg::Vec3f& c) {
    osg::Vec3f n = (b - a) ^ (c - a);
    const float length = n.length();
    if (length > 0.0f) n /= length;
    return n;
}

bool indicesInRange(const osg::Vec3ui& t, size_t vertexCount) {
    return t[0] < vertexCount && t[1] < vertexCount && t[2] < vertexCount;
}

}  // namespace

void Mesh::computeFaceNormals() {
    // Already-filled normals are kept even if triangles have changed since; clear faceNormals to
    // force a recompute.
    if (!faceNormals.empty()) return;
    faceNormals.reserve(triangles.size());
    bool outOfRange = false;
    for (const auto& t : triangles) {
        if (!indicesInRange(t, vertices.size())) {
            outOfRange = true;
            // A zero normal holds the slot so that faceNormals[i] still belongs to triangles[i]; a
            // single WARNING covers all bad triangles.
            faceNormals.push_back(osg::Vec3f());
            continue;
        }
        faceNormals.push_back(faceNormal(vertices[t[0]], vertices[t[1]], vertices[t[2]]));
    }
    if (outOfRange) LOG(WARNING) << "triangle index out of range, vertex count:" << vertices.size();
}

void Mesh::unshareVertices() {
    const size_t vertexCount = vertices.size();
    // Everything is checked before anything is moved, so an error return leaves the mesh as it
    // was.
    if (!uvs.empty() && uvs.size() != vertexCount) {
        LOG(ERROR) << "unshareVertices uv count " << uvs.size() << " != vertex count " << vertexCount;
        return;
    }
    for (const auto& t : triangles) {
        if (!indicesInRange(t, vertexCount)) {
            LOG(ERROR) << "unshareVertices triangle index out of range, vertex count:" << vertexCount;
            return;
        }
    }
    // Colours stay attached to their vertices when there is one per vertex.
    const bool withColors = !colors.empty() && colors.size() == vertexCount;

    std::vector<osg::Vec3f> oldVertices;
    std::vector<osg::Vec2f> oldUvs;
    std::vector<osg::Vec3f> oldColors;
    std::vector<osg::Vec3ui> oldTriangles;
    // Swapping moves the old arrays out without copying and leaves the members empty for the
    // rebuild. normals are dropped because each corner gets its triangle's face normal.
    oldVertices.swap(vertices);
    oldUvs.swap(uvs);
    oldTriangles.swap(triangles);
    if (withColors) oldColors.swap(colors);
    normals.clear();

    const size_t cornerCount = oldTriangles.size() * 3;
    vertices.reserve(cornerCount);
    normals.reserve(cornerCount);
    if (!oldUvs.empty()) uvs.reserve(cornerCount);
    if (withColors) colors.reserve(cornerCount);
    triangles.reserve(oldTriangles.size());

    // For example, triangles (0,1,2) and (2,1,3), which share an edge, become six vertices with
    // triangles (0,1,2) and (3,4,5).
    uint32_t next = 0;
    for (const auto& t : oldTriangles) {
        const osg::Vec3f n = faceNormal(oldVertices[t[0]], oldVertices[t[1]], oldVertices[t[2]]);
        for (int corner = 0; corner < 3; ++corner) {
            vertices.push_back(oldVertices[t[corner]]);
            if (!oldUvs.empty()) uvs.push_back(oldUvs[t[corner]]);
            if (withColors) colors.push_back(oldColors[t[corner]]);
            normals.push_back(n);
        }
        triangles.emplace_back(next, next + 1, next + 2);
        next += 3;
    }
}

void Mesh::computeBound() {
    // init empties the box, so a mesh without vertices ends with an invalid bound.
    bound.init();
    for (const auto& v : vertices) bound.expandBy(osg::Vec3d(v));
}

void Mesh::removeInvalidTriangles(const std::string& owner) {
    const size_t vertexCount = vertices.size();
    // Face normals are kept in step with their triangles when there is one per triangle.
    const bool withFaceNormals = !faceNormals.empty() && faceNormals.size() == triangles.size();
    // Compacts in place: kept is the write position and never passes i, so each triangle only
    // moves backward.
    size_t kept = 0;
    for (size_t i = 0; i < triangles.size(); ++i) {
        const osg::Vec3ui& t = triangles[i];
        // The index checks come first, so vertices is only read for triangles whose indices are in
        // range.
        bool valid = t[0] != t[1] && t[1] != t[2] && t[0] != t[2] && indicesInRange(t, vertexCount);
        if (valid) {
            // Vec3f equality compares the floats, so a NaN coordinate never equals.
            const osg::Vec3f& a = vertices[t[0]];
            const osg::Vec3f& b = vertices[t[1]];
            const osg::Vec3f& c = vertices[t[2]];
            valid = !(a == b) && !(b == c) && !(a == c);
        }
        if (!valid) continue;
        triangles[kept] = t;
        if (withFaceNormals) faceNormals[kept] = faceNormals[i];
        ++kept;
    }
    // When nothing was removed, there is no resize and no log line.
    if (kept == triangles.size()) return;
    const size_t removed = triangles.size() - kept;
    triangles.resize(kept);
    if (withFaceNormals) faceNormals.resize(kept);
    LOG(WARNING) << "find invalide triangle count:" << removed << (owner.empty() ? "" : " ") << owner;
}

}  // namespace PELK
