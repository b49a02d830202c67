#include "spatial/FacePlaneSurface.h"

#include <algorithm>
#include <cmath>

#include <osg/Vec2d>

#include "spatial/Surface.h"

namespace PELK {

namespace {

// The triangles of a face plane face along its axis this closely.
constexpr double kFacingCosine = 0.9;
// The map of where the pieces have surface in a plane: cells of a quarter of the reach, at most
// this many along an edge of the face.
constexpr double kCellsPerReach = 4.0;
constexpr int kMaxCells = 512;

double cross(const osg::Vec2d& a, const osg::Vec2d& b) { return a.x() * b.y() - a.y() * b.x(); }

double distanceToSegment(const osg::Vec2d& p, const osg::Vec2d& a, const osg::Vec2d& b) {
    const osg::Vec2d ab = b - a;
    const double length2 = ab.length2();
    const double t = length2 > 0 ? std::clamp(((p - a) * ab) / length2, 0.0, 1.0) : 0.0;
    return (a + ab * t - p).length();
}

double distanceToTriangle(const osg::Vec2d& p, const osg::Vec2d& a, const osg::Vec2d& b, const osg::Vec2d& c) {
    if (cross(b - a, c - a) != 0) {
        const double s = cross(b - a, p - a), t = cross(c - b, p - b), u = cross(a - c, p - c);
        if ((s >= 0 && t >= 0 && u >= 0) || (s <= 0 && t <= 0 && u <= 0)) return 0;
    }
    return std::min({distanceToSegment(p, a, b), distanceToSegment(p, b, c), distanceToSegment(p, c, a)});
}

// The cells of a face of the cube that lie within the reach of the pieces' surface in its plane
// (a cell counts when a point within it may): points beyond the face are taken at its nearest point.
class PlaneMap {
public:
    PlaneMap(const osg::BoundingBoxd& cube, int axis, double reach, const TriangleSurface& surface)
        : u_((axis + 1) % 3), v_((axis + 2) % 3), lo_(cube._min[u_], cube._min[v_]) {
        const osg::Vec2d extent(cube._max[u_] - cube._min[u_], cube._max[v_] - cube._min[v_]);
        cell_ = std::max(reach / kCellsPerReach, std::max(extent.x(), extent.y()) / kMaxCells);
        if (!(cell_ > 0) || !std::isfinite(cell_)) cell_ = 1;
        for (int k = 0; k < 2; ++k) n_[k] = std::clamp(int(std::ceil(extent[k] / cell_)), 1, kMaxCells);
        near_.assign(size_t(n_[0]) * n_[1], false);
        // A point of a cell lies within half its diagonal of the cell's centre.
        const double within = reach + cell_ * std::sqrt(0.5);
        for (const MeshTriangle& t : surface.triangles) {
            const osg::Vec2d a = inPlane(surface.vertices[t[0]]), b = inPlane(surface.vertices[t[1]]),
                             c = inPlane(surface.vertices[t[2]]);
            int from[2], to[2];
            for (int k = 0; k < 2; ++k) {
                from[k] = cellAt(std::min({a[k], b[k], c[k]}) - within, k);
                to[k] = cellAt(std::max({a[k], b[k], c[k]}) + within, k);
            }
            for (int j = from[1]; j <= to[1]; ++j)
                for (int i = from[0]; i <= to[0]; ++i) {
                    const size_t at = size_t(j) * n_[0] + i;
                    if (near_[at]) continue;
                    const osg::Vec2d centre = lo_ + osg::Vec2d((i + 0.5) * cell_, (j + 0.5) * cell_);
                    near_[at] = distanceToTriangle(centre, a, b, c) <= within;
                }
        }
    }

    bool holds(const osg::Vec3d& p) const {
        const osg::Vec2d q = inPlane(p);
        return near_[size_t(cellAt(q.y(), 1)) * n_[0] + cellAt(q.x(), 0)];
    }

private:
    osg::Vec2d inPlane(const osg::Vec3d& p) const { return osg::Vec2d(p[u_], p[v_]); }
    // The cell along axis k of the map holding the coordinate, or the nearest one.
    int cellAt(double coordinate, int k) const {
        const double c = std::floor((coordinate - lo_[k]) / cell_);
        return c >= 0 ? int(std::min(c, double(n_[k] - 1))) : 0;
    }

    int u_, v_;
    osg::Vec2d lo_;
    double cell_ = 1;
    int n_[2] = {1, 1};
    std::vector<bool> near_;
};

// The coordinate along `axis` the surface lies at: the median of its corners', one of them.
double coordinateOf(const TriangleSurface& surface, int axis) {
    std::vector<double> values;
    values.reserve(surface.vertices.size());
    for (const osg::Vec3d& v : surface.vertices) values.push_back(v[axis]);
    const auto middle = values.begin() + values.size() / 2;
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

}  // namespace

void FacePlaneSurface::add(const MeshView& piece) {
    for (size_t i = 0; i < piece.triangleCount; ++i) {
        const MeshTriangle& t = piece.triangles[i];
        if (!trianglesInRange(&t, 1, piece.vertexCount)) continue;
        const osg::Vec3d &a = piece.vertices[t[0]], &b = piece.vertices[t[1]], &c = piece.vertices[t[2]];
        for (int p = 0; p < 6; ++p) {
            const int axis = p / 2;
            const double face = p & 1 ? cube_._max[axis] : cube_._min[axis];
            if (!liesInPlane(a[axis], face) || !liesInPlane(b[axis], face) || !liesInPlane(c[axis], face)) continue;
            TriangleSurface& surface = faces_[p];
            const int32_t first = int32_t(surface.vertices.size());
            surface.vertices.insert(surface.vertices.end(), {a, b, c});
            surface.triangles.push_back({first, first + 1, first + 2});
        }
    }
}

bool FacePlaneSurface::empty() const {
    return std::all_of(faces_.begin(), faces_.end(), [](const TriangleSurface& s) { return s.triangles.empty(); });
}

void FacePlaneSurface::putInto(std::vector<osg::Vec3d>& vertices, const std::vector<MeshTriangle>& triangles,
                               const std::vector<bool>& exact, double reach) const {
    if (!(reach > 0)) return;
    // Per vertex and axis: the face whose plane it goes into, or -1.
    std::vector<std::array<int8_t, 3>> into(vertices.size(), {-1, -1, -1});
    std::array<double, 6> at{};
    for (int p = 0; p < 6; ++p) {
        const TriangleSurface& surface = faces_[p];
        if (surface.triangles.empty()) continue;
        const int axis = p / 2;
        at[p] = coordinateOf(surface, axis);
        const PlaneMap map(cube_, axis, reach, surface);
        for (const MeshTriangle& t : triangles) {
            if (!trianglesInRange(&t, 1, vertices.size())) continue;
            const osg::Vec3d &a = vertices[t[0]], &b = vertices[t[1]], &c = vertices[t[2]];
            osg::Vec3d normal = (b - a) ^ (c - a);
            if (!(normal.normalize() > 0) || std::abs(normal[axis]) < kFacingCosine) continue;
            bool near = true;
            for (const osg::Vec3d* v : {&a, &b, &c}) near = near && std::abs((*v)[axis] - at[p]) <= reach && map.holds(*v);
            if (near)
                for (int k = 0; k < 3; ++k) into[t[k]][axis] = int8_t(p);
        }
    }
    for (size_t i = 0; i < vertices.size(); ++i) {
        if (i < exact.size() && exact[i]) continue;
        for (int axis = 0; axis < 3; ++axis)
            if (into[i][axis] >= 0) vertices[i][axis] = at[into[i][axis]];
    }
}

}  // namespace PELK
