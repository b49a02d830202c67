#include "spatial/SurfaceFit.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>

namespace PELK {

namespace {

// Triangles binned into cubic cells of the tolerance's size: a point within the tolerance of a
// triangle lies in a cell next to one the triangle's box touches.
class NearTriangles {
public:
    NearTriangles(const MeshView& mesh, double cell) : mesh_(mesh), cell_(cell) {
        for (size_t t = 0; t < mesh.triangleCount; ++t) {
            const MeshTriangle& i = mesh.triangles[t];
            osg::BoundingBoxd box;
            for (int k = 0; k < 3; ++k) box.expandBy(mesh.vertices[i[k]]);
            if (!std::isfinite(box.xMin() + box.yMin() + box.zMin() + box.xMax() + box.yMax() + box.zMax())) continue;
            const Key lo = key(box._min), hi = key(box._max);
            for (int64_t x = lo.x; x <= hi.x; ++x)
                for (int64_t y = lo.y; y <= hi.y; ++y)
                    for (int64_t z = lo.z; z <= hi.z; ++z) cells_[Key{x, y, z}].push_back(uint32_t(t));
        }
    }

    // Whether a triangle lies within the cell size of p.
    bool near(const osg::Vec3d& p) const {
        const double reach = cell_ * cell_;
        const Key c = key(p);
        for (int64_t x = c.x - 1; x <= c.x + 1; ++x)
            for (int64_t y = c.y - 1; y <= c.y + 1; ++y)
                for (int64_t z = c.z - 1; z <= c.z + 1; ++z) {
                    const auto found = cells_.find(Key{x, y, z});
                    if (found == cells_.end()) continue;
                    for (uint32_t t : found->second) {
                        const MeshTriangle& i = mesh_.triangles[t];
                        const osg::Vec3d q = closest(p, mesh_.vertices[i[0]], mesh_.vertices[i[1]], mesh_.vertices[i[2]]);
                        if ((q - p).length2() <= reach) return true;
                    }
                }
        return false;
    }

private:
    struct Key {
        int64_t x, y, z;
        bool operator==(const Key& o) const { return x == o.x && y == o.y && z == o.z; }
    };
    struct KeyHash {
        size_t operator()(const Key& k) const {
            return size_t(k.x) * 0x9E3779B97F4A7C15ull ^ size_t(k.y) * 0xC2B2AE3D27D4EB4Full ^ size_t(k.z);
        }
    };
    Key key(const osg::Vec3d& p) const {
        return Key{int64_t(std::floor(p.x() / cell_)), int64_t(std::floor(p.y() / cell_)),
                   int64_t(std::floor(p.z() / cell_))};
    }

    // The point of triangle abc nearest to p, by the closest feature: a corner, an edge or the face.
    static osg::Vec3d closest(const osg::Vec3d& p, const osg::Vec3d& a, const osg::Vec3d& b, const osg::Vec3d& c) {
        const osg::Vec3d ab = b - a, ac = c - a, ap = p - a;
        const double d1 = ab * ap, d2 = ac * ap;
        if (d1 <= 0 && d2 <= 0) return a;
        const osg::Vec3d bp = p - b;
        const double d3 = ab * bp, d4 = ac * bp;
        if (d3 >= 0 && d4 <= d3) return b;
        const double vc = d1 * d4 - d3 * d2;
        if (vc <= 0 && d1 >= 0 && d3 <= 0) return a + ab * (d1 / (d1 - d3));
        const osg::Vec3d cp = p - c;
        const double d5 = ab * cp, d6 = ac * cp;
        if (d6 >= 0 && d5 <= d6) return c;
        const double vb = d5 * d2 - d1 * d6;
        if (vb <= 0 && d2 >= 0 && d6 <= 0) return a + ac * (d2 / (d2 - d6));
        const double va = d3 * d6 - d5 * d4;
        if (va <= 0 && d4 - d3 >= 0 && d5 - d6 >= 0) return b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
        const double sum = va + vb + vc;
        if (!(sum > 0)) return a;  // degenerate: its corners are as near as it gets
        return a + ab * (vb / sum) + ac * (vc / sum);
    }

    MeshView mesh_;
    double cell_;
    std::unordered_map<Key, std::vector<uint32_t>, KeyHash> cells_;
};

// Sample parts of a triangle split k x k ways along its edges, at most this many ways.
constexpr int kMostSplits = 32;

bool lexicallyBefore(const osg::Vec3d& p, const osg::Vec3d& q) {
    return p.x() != q.x() ? p.x() < q.x() : p.y() != q.y() ? p.y() < q.y() : p.z() < q.z();
}

// Area of `from` whose samples lie farther than the tolerance from `to`; its total area in `area`.
double areaAway(const MeshView& from, const NearTriangles& to, double tolerance, double& area) {
    const double spacing = 0.5 * tolerance;
    double away = 0;
    area = 0;
    for (size_t t = 0; t < from.triangleCount; ++t) {
        const MeshTriangle& i = from.triangles[t];
        // The corners in one order, so that a triangle handed on with its corners turned (as an
        // atlas hands them back) is sampled at the same points.
        const osg::Vec3d* p[3] = {&from.vertices[i[0]], &from.vertices[i[1]], &from.vertices[i[2]]};
        if (lexicallyBefore(*p[1], *p[0])) std::swap(p[0], p[1]);
        if (lexicallyBefore(*p[2], *p[1])) std::swap(p[1], p[2]);
        if (lexicallyBefore(*p[1], *p[0])) std::swap(p[0], p[1]);
        const osg::Vec3d &a = *p[0], &b = *p[1], &c = *p[2];
        const double s = 0.5 * ((b - a) ^ (c - a)).length();
        if (!std::isfinite(s) || s <= 0) continue;
        area += s;
        const double longest = std::max({(b - a).length(), (c - b).length(), (a - c).length()});
        const int k = int(std::clamp(std::ceil(longest / spacing), 1.0, double(kMostSplits)));
        const double part = s / (double(k) * double(k));
        const osg::Vec3d u = (b - a) / double(k), v = (c - a) / double(k);
        // k^2 parts: (i, j) with i + j < k pointing one way, i + j < k - 1 the other.
        for (int pi = 0; pi < k; ++pi)
            for (int pj = 0; pi + pj < k; ++pj) {
                if (!to.near(a + u * (pi + 1.0 / 3) + v * (pj + 1.0 / 3))) away += part;
                if (pi + pj + 1 < k && !to.near(a + u * (pi + 2.0 / 3) + v * (pj + 2.0 / 3))) away += part;
            }
    }
    return away;
}

// The cells of a kSeenCells x kSeenCells grid over the box's face across `axis` whose centre some
// triangle's projection holds.
class Projection {
public:
    Projection(const osg::BoundingBoxd& box, int axis) : u_((axis + 1) % 3), v_((axis + 2) % 3) {
        lo_[0] = box._min[u_];
        lo_[1] = box._min[v_];
        cell_[0] = (box._max[u_] - box._min[u_]) / kSeenCells;
        cell_[1] = (box._max[v_] - box._min[v_]) / kSeenCells;
        if (cell_[0] > 0 && cell_[1] > 0 && std::isfinite(cell_[0] * cell_[1])) cells_.assign(kCount, 0);
    }

    double cellArea() const { return cell_[0] * cell_[1]; }
    bool seen(int i, int j) const { return !cells_.empty() && cells_[size_t(j) * kSeenCells + size_t(i)] != 0; }

    void add(const MeshView& mesh) {
        if (cells_.empty()) return;
        for (size_t t = 0; t < mesh.triangleCount; ++t) {
            const MeshTriangle& tri = mesh.triangles[t];
            double u[3], v[3];
            for (int k = 0; k < 3; ++k) {
                u[k] = (mesh.vertices[tri[k]][u_] - lo_[0]) / cell_[0] - 0.5;  // in cells, centres at integers
                v[k] = (mesh.vertices[tri[k]][v_] - lo_[1]) / cell_[1] - 0.5;
            }
            const double turn = (u[1] - u[0]) * (v[2] - v[0]) - (v[1] - v[0]) * (u[2] - u[0]);
            if (!(std::abs(turn) > 0) || !std::isfinite(turn)) continue;
            const double s = turn > 0 ? 1.0 : -1.0;
            // The cells whose centres the triangle's box holds; none for a box beside the grid.
            const auto first = [](double lo) { return int(std::clamp(std::ceil(lo), 0.0, double(kSeenCells))); };
            const auto last = [](double hi) { return int(std::clamp(std::floor(hi), -1.0, kSeenCells - 1.0)); };
            const int i0 = first(std::min({u[0], u[1], u[2]})), i1 = last(std::max({u[0], u[1], u[2]}));
            const int j0 = first(std::min({v[0], v[1], v[2]})), j1 = last(std::max({v[0], v[1], v[2]}));
            for (int j = j0; j <= j1; ++j)
                for (int i = i0; i <= i1; ++i) {
                    bool in = true;
                    for (int k = 0; k < 3 && in; ++k) {
                        const int n = (k + 1) % 3;
                        in = s * ((u[n] - u[k]) * (j - v[k]) - (v[n] - v[k]) * (i - u[k])) >= 0;
                    }
                    if (in) cells_[size_t(j) * kSeenCells + size_t(i)] = 1;
                }
        }
    }

    // Seen cells of this projection, and of them those without a cell of `cover` seen within one cell.
    void uncovered(const Projection& cover, double& seenArea, double& lostArea) const {
        if (cells_.empty()) return;
        for (int j = 0; j < kSeenCells; ++j)
            for (int i = 0; i < kSeenCells; ++i) {
                if (!seen(i, j)) continue;
                seenArea += cellArea();
                bool covered = false;
                for (int dj = -1; dj <= 1 && !covered; ++dj)
                    for (int di = -1; di <= 1 && !covered; ++di) {
                        const int ci = i + di, cj = j + dj;
                        covered = ci >= 0 && cj >= 0 && ci < kSeenCells && cj < kSeenCells && cover.seen(ci, cj);
                    }
                if (!covered) lostArea += cellArea();
            }
    }

private:
    static constexpr size_t kCount = size_t(kSeenCells) * size_t(kSeenCells);
    int u_, v_;
    double lo_[2] = {}, cell_[2] = {};
    std::vector<uint8_t> cells_;  // empty for a box without extent across the axis
};

}  // namespace

void TriangleSurface::add(const MeshView& mesh) {
    const size_t offset = vertices.size();
    vertices.insert(vertices.end(), mesh.vertices, mesh.vertices + mesh.vertexCount);
    for (size_t t = 0; t < mesh.triangleCount; ++t) {
        const MeshTriangle& i = mesh.triangles[t];
        if (!trianglesInRange(&i, 1, mesh.vertexCount)) continue;
        triangles.push_back({int32_t(i[0] + offset), int32_t(i[1] + offset), int32_t(i[2] + offset)});
    }
}

double SurfaceFit::worstShare() const {
    auto share = [](double away, double area) { return area > 0 ? away / area : 0.0; };
    return std::max(share(inputAway, inputArea), share(resultAway, resultArea));
}

double SurfaceFit::lostShare() const { return inputSeen > 0 ? lost / inputSeen : 0.0; }

SurfaceFit measureSurfaceFit(const MeshView& input, const MeshView& result, double tolerance,
                             const osg::BoundingBoxd& box) {
    SurfaceFit fit;
    fit.tolerance = tolerance;
    if (!(tolerance > 0) || !std::isfinite(tolerance)) return fit;
    // Triangles with an index outside their mesh's vertices are left out.
    TriangleSurface checked[2];
    const MeshView* views[2] = {&input, &result};
    MeshView valid[2];
    for (int k = 0; k < 2; ++k) {
        valid[k] = *views[k];
        if (trianglesInRange(valid[k].triangles, valid[k].triangleCount, valid[k].vertexCount)) continue;
        checked[k].add(valid[k]);
        valid[k] = checked[k].view();
    }
    fit.inputAway = areaAway(valid[0], NearTriangles(valid[1], tolerance), tolerance, fit.inputArea);
    fit.resultAway = areaAway(valid[1], NearTriangles(valid[0], tolerance), tolerance, fit.resultArea);
    for (int axis = 0; axis < 3; ++axis) {
        Projection seen(box, axis), cover(box, axis);
        seen.add(valid[0]);
        cover.add(valid[1]);
        seen.uncovered(cover, fit.inputSeen, fit.lost);
    }
    return fit;
}

bool surfaceFits(const SurfaceFit& fit) {
    return fit.worstShare() <= kSurfaceAwayShare && fit.lostShare() <= kSurfaceLostShare;
}

}  // namespace PELK
