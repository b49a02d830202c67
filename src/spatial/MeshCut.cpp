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
    // Negative indices read as unsigned are larger than any vertex count.
    const auto* indices = reinterpret_cast<const uint32_t*>(triangles);
    uint32_t largest = 0;
    for (size_t k = 0; k < triangleCount * 3; ++k) largest = std::max(largest, indices[k]);
    return triangleCount == 0 || uint64_t(largest) < vertexCount;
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
        if (base_.colors) v.color = base_.colors[i];
    } else {
        const size_t k = i - base_.vertexCount;
        v.position = positions_[k];
        v.normal = normals_[k];
        v.uv = uvs_[k];
        v.color = colors_[k];
    }
    return v;
}

int32_t CutVertexList::append(const CutVertex& v) {
    const size_t index = size();
    positions_.push_back(v.position);
    normals_.push_back(v.normal);
    uvs_.push_back(v.uv);
    colors_.push_back(v.color);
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
        // In the plane of an axis-aligned face exactly, so that the next clip to the same box finds
        // the vertex in the face and leaves its triangles as they are.
        const double n[3] = {plane.a, plane.b, plane.c};
        for (int axis = 0; axis < 3; ++axis)
            if (std::abs(n[axis]) == 1.0 && n[(axis + 1) % 3] == 0.0 && n[(axis + 2) % 3] == 0.0)
                p[axis] = -plane.d / n[axis];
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
    v.color = a.color * wa + b.color * wb;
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

bool buildCutArrays(const CutVertexList& list, std::vector<MeshTriangle> triangles, MeshArrays& out) {
    out = MeshArrays();
    if (list.size() == 0 || triangles.empty()) return false;
    std::vector<unsigned int> remap(list.size());
    auto* indices = reinterpret_cast<unsigned int*>(triangles.data());
    const size_t indexCount = triangles.size() * 3;
    const size_t used = meshopt_optimizeVertexFetchRemap(remap.data(), indices, indexCount, list.size());
    if (used == 0) return false;
    out.vertices.reserve(used);
    out.normals.reserve(used);
    out.uvs.reserve(used);
    if (list.hasColors()) out.colors.reserve(used);
    // New numbers are handed out in order of first use, so walking the indices in order meets each
    // vertex first exactly when its number equals the count emitted so far.
    for (size_t k = 0; k < indexCount; ++k) {
        const unsigned int target = remap[indices[k]];
        if (target == out.vertices.size()) {
            const CutVertex v = list.get(indices[k]);
            out.vertices.push_back(v.position);
            out.normals.push_back(v.normal);
            out.uvs.push_back(v.uv);
            if (list.hasColors()) out.colors.push_back(v.color);
        }
        indices[k] = target;
    }
    out.triangles = std::move(triangles);
    return true;
}

namespace {

// The faces whose plane the box does not hold, as a bit mask over the faces' order.
constexpr unsigned facesNotHeld() {
    unsigned mask = 0;
    for (int p = 0; p < 6; ++p)
        if (!boxHoldsFacePlane(p)) mask |= 1u << p;
    return mask;
}
constexpr unsigned kFacesNotHeld = facesNotHeld();

// Sides of every vertex against the six faces of a box, as bit masks. The faces are axis-aligned
// with unit normals, so a·x + b·y + c·z + d has the sign of d - x on a lower face and of x + d on
// an upper one; a vertex with a coordinate that is not finite makes the sum not a number (side 0),
// and takes the general evaluation.
void classifyAgainstFaces(const CutPlane (&planes)[6], const MeshView& mesh, uint8_t* below, uint8_t* above) {
    double limit[6];
    for (int p = 0; p < 6; ++p) limit[p] = (p & 1) ? -planes[p].d : planes[p].d;
    for (size_t i = 0; i < mesh.vertexCount; ++i) {
        const osg::Vec3d& v = mesh.vertices[i];
        uint8_t b = 0, a = 0;
        if (std::isfinite(v.x()) && std::isfinite(v.y()) && std::isfinite(v.z())) {
            for (int axis = 0; axis < 3; ++axis) {
                const double c = v[axis];
                const double lo = limit[2 * axis], hi = limit[2 * axis + 1];
                b |= uint8_t((c > lo) << (2 * axis)) | uint8_t((c < hi) << (2 * axis + 1));
                a |= uint8_t((c < lo) << (2 * axis)) | uint8_t((c > hi) << (2 * axis + 1));
            }
        } else {
            for (int p = 0; p < 6; ++p) {
                const int side = planes[p].side(v);
                b |= uint8_t(side < 0) << p;
                a |= uint8_t(side > 0) << p;
            }
        }
        below[i] = b;
        above[i] = a;
    }
}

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
    if (negative) result.negative = buildCutArrays(list, std::move(neg), *negative);
    if (positive) result.positive = buildCutArrays(list, std::move(pos), *positive);
    return result;
}

ClipResult clipMeshToBox(const MeshView& mesh, const osg::BoundingBoxd& meshBox, const osg::BoundingBoxd& box,
                         double margin, MeshArrays& out) {
    if (!boxesOverlap(meshBox, box)) return ClipResult::Outside;

    const osg::Vec3d centre = box.center();
    const osg::Vec3d half = (box._max - box._min) * 0.5;
    static const osg::Vec3d faces[6] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
    CutPlane planes[6];
    for (int p = 0; p < 6; ++p)
        planes[p] = CutPlane(centre + osg::componentMultiply(faces[p], half) * (1.0 + margin), faces[p]);

    // A mesh within the box stays whole unless it reaches a face plane the box does not hold: then
    // its triangles are looked at one by one.
    const bool withinClosedBox = box.contains(meshBox._min) && box.contains(meshBox._max);
    bool whole = withinClosedBox;
    for (int p = 0; p < 6 && whole; ++p) {
        if (boxHoldsFacePlane(p)) continue;
        const double plane = (p & 1) ? -planes[p].d : planes[p].d;
        whole = (p & 1) ? meshBox._max[p / 2] < plane : meshBox._min[p / 2] > plane;
    }
    if (whole) return ClipResult::Inside;

    std::vector<MeshTriangle> storage;
    size_t count = 0;
    const MeshTriangle* triangles = validTriangles(mesh, storage, count);
    if (count == 0) return ClipResult::Outside;

    // The six cuts run one triangle at a time: each triangle's parts go through the faces in order,
    // which yields the same triangles in the same order as cutting the whole mesh face after face,
    // and the one compaction at the end numbers the vertices as the last of those cuts would.
    // Bit p: the vertex lies strictly below (inside) or strictly above (outside) face p.
    std::vector<uint8_t> below(mesh.vertexCount), above(mesh.vertexCount);
    classifyAgainstFaces(planes, mesh, below.data(), above.data());

    CutVertexList list(mesh);
    auto sideOf = [&](int32_t v, int p) {
        if (size_t(v) >= list.baseCount()) return planes[p].side(list.position(v));
        return (below[v] >> p & 1) ? -1 : ((above[v] >> p & 1) ? 1 : 0);
    };
    std::vector<MeshTriangle> kept, work, next;
    kept.reserve(count);
    bool changed = count != mesh.triangleCount;
    for (size_t t = 0; t < count; ++t) {
        const MeshTriangle& tri = triangles[t];
        // While the triangle is whole, the table only needs to know per face whether a corner lies
        // below it and whether one lies above: a corner above splits it or, with none below, drops
        // it; otherwise it stays whole, but for one lying in a face plane the box does not hold.
        const unsigned anyBelow = below[tri[0]] | below[tri[1]] | below[tri[2]];
        const unsigned anyAbove = above[tri[0]] | above[tri[1]] | above[tri[2]];
        const unsigned decisive = anyAbove | (~anyBelow & kFacesNotHeld);
        if (decisive == 0) {
            kept.push_back(tri);
            continue;
        }
        changed = true;
        const int first = __builtin_ctz(decisive);
        if (!(anyBelow >> first & 1)) continue;
        work.assign(1, tri);
        for (int p = first; p < 6 && !work.empty(); ++p) {
            next.clear();
            for (const MeshTriangle& part : work) {
                const int sides[3] = {sideOf(part[0], p), sideOf(part[1], p), sideOf(part[2], p)};
                if (boxHoldsFacePlane(p) && sides[0] == 0 && sides[1] == 0 && sides[2] == 0)
                    next.push_back(part);
                else
                    cutTriangle(planes[p], list, part, sides, nullptr, &next);
            }
            work.swap(next);
        }
        kept.insert(kept.end(), work.begin(), work.end());
    }
    // Within the closed box, every triangle whole and none dropped: the mesh as it is.
    if (!changed && withinClosedBox) return ClipResult::Inside;
    if (!buildCutArrays(list, std::move(kept), out)) return ClipResult::Outside;
    return ClipResult::Clipped;
}

}  // namespace PELK
