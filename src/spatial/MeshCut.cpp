#include "spatial/MeshCut.h"

#include <algorithm>
#include <cmath>

#include <glog/logging.h>
#include <meshoptimizer.h>

#include "spatial/cgal/LineIntersectPlane.h"

namespace PELK {

static_assert(sizeof(MeshTriangle) == 3 * sizeof(uint32_t), "triangles are read as plain index arrays");

osg::BoundingBoxd boundOf(const std::vector<osg::Vec3d>& vertices) {
    osg::BoundingBoxd box;
    for (const osg::Vec3d& v : vertices) box.expandBy(v);
    return box;
}

bool trianglesInRange(const MeshTriangle* triangles, size_t triangleCount, size_t vertexCount) {
    for (size_t t = 0; t < triangleCount; ++t)
        for (int32_t i : triangles[t])
            if (i < 0 || static_cast<uint64_t>(i) >= vertexCount) return false;
    return true;
}

bool boxesOverlap(const osg::BoundingBoxd& a, const osg::BoundingBoxd& b) {
    for (int axis = 0; axis < 3; ++axis)
        if (std::min(a._max[axis], b._max[axis]) < std::max(a._min[axis], b._min[axis])) return false;
    return true;
}

CutPlane::CutPlane(const osg::Vec3d& point, const osg::Vec3d& normal)
    : a(normal.x()), b(normal.y()), c(normal.z()), d(-(normal * point)) {}

CutVertex CutVertexList::get(size_t i) const {
    CutVertex v;
    if (i < base_.vertexCount) {
        v.position = base_.vertices[i];
        v.normal = base_.normals ? base_.normals[i] : osg::Vec3f(0, 0, 0);
        v.uv = base_.uvs ? base_.uvs[i] : osg::Vec2f(0, 0);
    } else {
        const size_t k = i - base_.vertexCount;
        v.position = positions_[k];
        v.normal = normals_[k];
        v.uv = uvs_[k];
    }
    return v;
}

int32_t CutVertexList::append(const CutVertex& v) {
    const size_t index = size();
    positions_.push_back(v.position);
    normals_.push_back(v.normal);
    uvs_.push_back(v.uv);
    return static_cast<int32_t>(index);
}

bool lineIntersectPlane(const CutPlane& plane, const osg::Vec3d& a, const osg::Vec3d& b, osg::Vec3d& point) {
    const double coefficients[4] = {plane.a, plane.b, plane.c, plane.d};
    return intersectLinePlane(coefficients, a.ptr(), b.ptr(), point.ptr());
}

CutVertex interpolateCutVertex(const CutPlane& plane, const CutVertex& a, const CutVertex& b) {
    osg::Vec3d p;
    double w;  // weight of a
    const double edge = (a.position - b.position).length();
    if (lineIntersectPlane(plane, a.position, b.position, p) && edge > 0) {
        w = std::min(1.0, (p - b.position).length() / edge);
    } else {
        LOG(ERROR) << "line Intersect plane failed";
        const double da = plane.evaluate(a.position);
        const double db = plane.evaluate(b.position);
        double t = da / (da - db);  // parameter from a towards b
        if (!std::isfinite(t)) t = 0.5;
        t = std::clamp(t, 0.0, 1.0);
        p = a.position + (b.position - a.position) * t;
        w = 1.0 - t;
    }
    const float wa = static_cast<float>(w);
    const float wb = static_cast<float>(1.0 - w);
    CutVertex v;
    v.position = p;
    v.normal = a.normal * wa + b.normal * wb;
    if (v.normal.length() > 0) v.normal.normalize();
    v.uv = a.uv * wa + b.uv * wb;
    return v;
}

namespace {

inline void emit(int side, const MeshTriangle& t, std::vector<MeshTriangle>* positive,
                 std::vector<MeshTriangle>* negative) {
    std::vector<MeshTriangle>* target = side > 0 ? positive : negative;
    if (target) target->push_back(t);
}

inline int32_t crossing(const CutPlane& plane, CutVertexList& list, int32_t from, int32_t to) {
    return list.append(interpolateCutVertex(plane, list.get(from), list.get(to)));
}

}  // namespace

void cutTriangle(const CutPlane& plane, CutVertexList& list, const MeshTriangle& triangle,
                 std::vector<MeshTriangle>* positive, std::vector<MeshTriangle>* negative) {
    const int sides[3] = {plane.side(list.position(triangle[0])), plane.side(list.position(triangle[1])),
                          plane.side(list.position(triangle[2]))};
    cutTriangle(plane, list, triangle, sides, positive, negative);
}

void cutTriangle(const CutPlane& plane, CutVertexList& list, const MeshTriangle& triangle, const int sides[3],
                 std::vector<MeshTriangle>* positive, std::vector<MeshTriangle>* negative) {
    const int32_t t0 = triangle[0], t1 = triangle[1], t2 = triangle[2];
    const int s0 = sides[0], s1 = sides[1], s2 = sides[2];
    const int zeros = (s0 == 0) + (s1 == 0) + (s2 == 0);

    if (zeros == 3 || (s0 == s1 && s1 == s2)) {
        emit(zeros == 3 ? 1 : s0, triangle, positive, negative);
        return;
    }
    if (zeros == 2) {
        emit(s0 + s1 + s2, triangle, positive, negative);
        return;
    }
    if (zeros == 1) {
        if (s0 == 0) {
            if (s1 == s2) return emit(s1, triangle, positive, negative);
            const int32_t x = crossing(plane, list, t1, t2);
            emit(s1, {t0, t1, x}, positive, negative);
            emit(s2, {t0, x, t2}, positive, negative);
        } else if (s1 == 0) {
            if (s0 == s2) return emit(s0, triangle, positive, negative);
            const int32_t x = crossing(plane, list, t0, t2);
            emit(s0, {t0, t1, x}, positive, negative);
            emit(s2, {x, t1, t2}, positive, negative);
        } else {
            if (s0 == s1) return emit(s0, triangle, positive, negative);
            const int32_t x = crossing(plane, list, t0, t1);
            emit(s0, {t0, x, t2}, positive, negative);
            emit(s1, {x, t1, t2}, positive, negative);
        }
        return;
    }
    // No corner on the plane and not all on one side: one corner is alone on its side.
    if (s1 == s2) {  // (s, -s, -s)
        const int32_t x = crossing(plane, list, t0, t1);
        const int32_t y = crossing(plane, list, t0, t2);
        emit(s0, {t0, x, y}, positive, negative);
        emit(s1, {x, t1, t2}, positive, negative);
        emit(s1, {x, t2, y}, positive, negative);
    } else if (s0 == s2) {  // (s, -s, s)
        const int32_t x = crossing(plane, list, t0, t1);
        const int32_t y = crossing(plane, list, t1, t2);
        emit(s1, {x, t1, y}, positive, negative);
        emit(s0, {t0, x, t2}, positive, negative);
        emit(s0, {t2, x, y}, positive, negative);
    } else {  // (s, s, -s)
        const int32_t x = crossing(plane, list, t0, t2);
        const int32_t y = crossing(plane, list, t1, t2);
        emit(s2, {x, y, t2}, positive, negative);
        emit(s0, {t0, y, x}, positive, negative);
        emit(s0, {t0, t1, y}, positive, negative);
    }
}

bool buildCutArrays(const CutVertexList& list, const std::vector<MeshTriangle>& triangles, MeshArrays& out) {
    out = MeshArrays();
    if (list.size() == 0 || triangles.empty()) return false;
    std::vector<unsigned int> remap(list.size());
    const auto* indices = reinterpret_cast<const unsigned int*>(triangles.data());
    const size_t used = meshopt_optimizeVertexFetchRemap(remap.data(), indices, triangles.size() * 3, list.size());
    if (used == 0) return false;
    out.vertices.resize(used);
    out.normals.resize(used);
    out.uvs.resize(used);
    for (size_t i = 0; i < remap.size(); ++i) {
        const unsigned int target = remap[i];
        if (target == ~0u) continue;
        const CutVertex v = list.get(i);
        out.vertices[target] = v.position;
        out.normals[target] = v.normal;
        out.uvs[target] = v.uv;
    }
    out.triangles.resize(triangles.size());
    for (size_t t = 0; t < triangles.size(); ++t)
        for (int k = 0; k < 3; ++k) out.triangles[t][k] = static_cast<int32_t>(remap[triangles[t][k]]);
    return true;
}

namespace {

// The triangles of the view that reference only existing vertices; logs how many were dropped.
const MeshTriangle* validTriangles(const MeshView& mesh, std::vector<MeshTriangle>& storage, size_t& count) {
    count = mesh.triangleCount;
    if (trianglesInRange(mesh.triangles, mesh.triangleCount, mesh.vertexCount)) return mesh.triangles;
    storage.clear();
    for (size_t t = 0; t < mesh.triangleCount; ++t)
        if (trianglesInRange(&mesh.triangles[t], 1, mesh.vertexCount)) storage.push_back(mesh.triangles[t]);
    LOG(WARNING) << "cut skipped triangles with invalid indices:" << mesh.triangleCount - storage.size();
    count = storage.size();
    return storage.data();
}

void computeSides(const CutPlane& plane, const MeshView& mesh, std::vector<int8_t>& sides) {
    sides.resize(mesh.vertexCount);
    for (size_t i = 0; i < mesh.vertexCount; ++i) sides[i] = static_cast<int8_t>(plane.side(mesh.vertices[i]));
}

void cutAll(const CutPlane& plane, CutVertexList& list, const MeshTriangle* triangles, size_t count,
            const std::vector<int8_t>& sides, std::vector<MeshTriangle>* positive,
            std::vector<MeshTriangle>* negative) {
    for (size_t t = 0; t < count; ++t) {
        const MeshTriangle& tri = triangles[t];
        const int s[3] = {sides[tri[0]], sides[tri[1]], sides[tri[2]]};
        cutTriangle(plane, list, tri, s, positive, negative);
    }
}

}  // namespace

CutResult cutMeshByPlane(const MeshView& mesh, const CutPlane& plane, MeshArrays* positive, MeshArrays* negative) {
    std::vector<MeshTriangle> storage;
    size_t count = 0;
    const MeshTriangle* triangles = validTriangles(mesh, storage, count);
    std::vector<int8_t> sides;
    computeSides(plane, mesh, sides);

    CutVertexList list(mesh);
    std::vector<MeshTriangle> pos, neg;
    cutAll(plane, list, triangles, count, sides, positive ? &pos : nullptr, negative ? &neg : nullptr);
    CutResult result;
    if (negative) result.negative = buildCutArrays(list, neg, *negative);
    if (positive) result.positive = buildCutArrays(list, pos, *positive);
    return result;
}

ClipResult clipMeshToBox(const MeshView& mesh, const osg::BoundingBoxd& meshBox, const osg::BoundingBoxd& box,
                         double margin, MeshArrays& out) {
    if (!boxesOverlap(meshBox, box)) return ClipResult::Outside;
    if (box.contains(meshBox._min) && box.contains(meshBox._max)) return ClipResult::Inside;

    std::vector<MeshTriangle> storage;
    size_t count = 0;
    const MeshTriangle* triangles = validTriangles(mesh, storage, count);
    if (count == 0) return ClipResult::Outside;

    const osg::Vec3d centre = box.center();
    const osg::Vec3d half = (box._max - box._min) * 0.5;
    static const osg::Vec3d faces[6] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};

    // A face that has every vertex strictly inside passes every triangle unchanged, so its cut is
    // skipped: compaction is idempotent, and one compaction at the end stands in for the skipped ones.
    MeshArrays current;
    MeshView view = mesh;
    view.triangles = triangles;
    view.triangleCount = count;
    bool compacted = false;
    std::vector<int8_t> sides;
    std::vector<MeshTriangle> negative;
    for (const osg::Vec3d& n : faces) {
        const osg::Vec3d point = centre + osg::componentMultiply(n, half) * (1.0 + margin);
        const CutPlane plane(point, n);
        computeSides(plane, view, sides);
        if (std::all_of(sides.begin(), sides.end(), [](int8_t s) { return s < 0; })) continue;

        CutVertexList list(view);
        negative.clear();
        negative.reserve(view.triangleCount);
        cutAll(plane, list, view.triangles, view.triangleCount, sides, nullptr, &negative);
        MeshArrays next;
        if (!buildCutArrays(list, negative, next)) return ClipResult::Outside;
        current = std::move(next);
        view = MeshView(current);
        compacted = true;
    }
    if (!compacted) {
        CutVertexList list(view);
        std::vector<MeshTriangle> all(view.triangles, view.triangles + view.triangleCount);
        if (!buildCutArrays(list, all, current)) return ClipResult::Outside;
    }
    out = std::move(current);
    return ClipResult::Clipped;
}

}  // namespace PELK
