/*
 * Measures how far points lie from a triangle surface, up to a fixed search radius, and sums the
 * distances up. closestOnTriangle finds the nearest point on one triangle. SurfaceDistance files
 * each triangle under every cubic cell, with an edge equal to the radius, that the triangle's
 * bounding box touches. A query then scans the 27 cells around the point and keeps the smallest
 * distance. figuresOf reduces a list of such distances to mean, 95th percentile and maximum.
 */
#pragma once
// Distances from points to a triangle surface, for measuring rebuilt surfaces against their source.
#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>
#include <vector>

#include <osg/Vec3d>

namespace vantrel_test {

// The point of triangle abc nearest to p (the closest-feature walk over vertices, edges and face).
inline osg::Vec3d closestOnTriangle(const osg::Vec3d& p, const osg::Vec3d& a, const osg::Vec3d& b,
                                    const osg::Vec3d& c) {
    const osg::Vec3d ab = b - a, ac = c - a, ap = p - a;
    const double d1 = ab * ap, d2 = ac * ap;
    // d1 and d2 project ap onto both edges from a; when neither is positive, p lies behind a on
    // both, so a is nearest.
    if (d1 <= 0 && d2 <= 0) return a;
    const osg::Vec3d bp = p - b;
    const double d3 = ab * bp, d4 = ac * bp;
    if (d3 >= 0 && d4 <= d3) return b;
    const double vc = d1 * d4 - d3 * d2;
    // vc is a signed area term: nonpositive with p between a and b along ab puts the answer on
    // edge ab, at parameter d1/(d1-d3).
    if (vc <= 0 && d1 >= 0 && d3 <= 0) return a + ab * (d1 / (d1 - d3));
    const osg::Vec3d cp = p - c;
    const double d5 = ab * cp, d6 = ac * cp;
    if (d6 >= 0 && d5 <= d6) return c;
    const double vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0) return a + ac * (d2 / (d2 - d6));
    const double va = d3 * d6 - d5 * d4;
    if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) return b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
    // p projects inside the face, and va, vb and vc act as barycentric weights normalised by their
    // sum.
    const double denom = 1.0 / (va + vb + vc);
    return a + ab * (vb * denom) + ac * (vc * denom);
}

// Triangles binned into cubic cells, answering distances up to a search radius.
class SurfaceDistance {
public:
    // Every index in triangles must address an entry of vertices; the indices are used unchecked.
    SurfaceDistance(std::vector<osg::Vec3d> vertices, const std::vector<std::array<int64_t, 3>>& triangles,
                    double radius)
        : vertices_(std::move(vertices)), triangles_(triangles), cell_(radius) {
        for (size_t t = 0; t < triangles_.size(); ++t) {
            osg::Vec3d lo = vertices_[triangles_[t][0]], hi = lo;
            for (int k = 1; k < 3; ++k)
                for (int a = 0; a < 3; ++a) {
                    lo[a] = std::min(lo[a], vertices_[triangles_[t][k]][a]);
                    hi[a] = std::max(hi[a], vertices_[triangles_[t][k]][a]);
                }
            const Key l = key(lo), h = key(hi);
            // A triangle spanning several cells is listed in each, so it is found from any of
            // them.
            for (int64_t x = l.x; x <= h.x; ++x)
                for (int64_t y = l.y; y <= h.y; ++y)
                    for (int64_t z = l.z; z <= h.z; ++z) cells_[Key{x, y, z}].push_back(t);
        }
    }

    // The distance from p to the surface, or the radius when nothing is nearer.
    double operator()(const osg::Vec3d& p) const {
        // Starting at the radius caps the result. Because the cell edge equals the radius, every
        // surface point within the radius of p lies in the 3x3x3 block around p's cell.
        double best = cell_;
        const Key c = key(p);
        for (int64_t x = c.x - 1; x <= c.x + 1; ++x)
            for (int64_t y = c.y - 1; y <= c.y + 1; ++y)
                for (int64_t z = c.z - 1; z <= c.z + 1; ++z) {
                    const auto found = cells_.find(Key{x, y, z});
                    if (found == cells_.end()) continue;
                    for (size_t t : found->second) {
                        const auto& tri = triangles_[t];
                        const osg::Vec3d q =
                            closestOnTriangle(p, vertices_[tri[0]], vertices_[tri[1]], vertices_[tri[2]]);
                        best = std::min(best, (q - p).length());
                    }
                }
        return best;
    }

private:
    struct Key {
        int64_t x, y, z;
        bool operator==(const Key& o) const { return x == o.x && y == o.y && z == o.z; }
    };
    struct KeyHash {
        size_t operator()(const Key& k) const { return size_t(k.x * 73856093 ^ k.y * 19349663 ^ k.z * 83492791); }
    };
    Key key(const osg::Vec3d& p) const {
        // floor rather than truncation sends negatives to the lower cell: x = -0.5 with cell 1
        // gives -1, not 0.
        return Key{int64_t(std::floor(p.x() / cell_)), int64_t(std::floor(p.y() / cell_)),
                   int64_t(std::floor(p.z() / cell_))};
    }

    std::vector<osg::Vec3d> vertices_;
    std::vector<std::array<int64_t, 3>> triangles_;
    double cell_;
    std::unordered_map<Key, std::vector<size_t>, KeyHash> cells_;
};

// Mean and 95th percentile of a list of distances.
struct DistanceFigures {
    double mean = 0, p95 = 0, max = 0;
};
inline DistanceFigures figuresOf(std::vector<double> d) {
    DistanceFigures f;
    if (d.empty()) return f;
    for (double v : d) f.mean += v;
    f.mean /= double(d.size());
    std::sort(d.begin(), d.end());
    // The index 0.95*n is clamped to the last entry: n = 10 picks index 9, the maximum, and n =
    // 100 picks index 95.
    f.p95 = d[std::min(d.size() - 1, size_t(0.95 * double(d.size())))];
    f.max = d.back();
    return f;
}

}  // namespace vantrel_test
