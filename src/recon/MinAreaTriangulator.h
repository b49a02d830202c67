#pragma once
#include <array>
#include <vector>

#include "recon/Point3D.h"

namespace PELK {

// Splits one polygon into the triangles of least total area (dynamic programming over chords).
// Triangles keep the polygon's winding; ties keep the earlier choice, so planar polygons come out
// as a fan from corner 0. Not shared between threads.
class MinAreaTriangulator {
public:
    using Corner = Point3D<float>;
    using Triangle = std::array<int, 3>;

    // Replaces triangles by the triangulation of points (indices into points); fewer than three
    // points give none.
    void triangulate(const std::vector<Corner>& points, std::vector<Triangle>& triangles);

    // Twice the area of the triangle (a, b, c) as the triangulator sums it.
    static float area(const Corner& a, const Corner& b, const Corner& c);

private:
    float bestArea(int i, int j);
    void collect(int i, int j, std::vector<Triangle>& triangles) const;

    const std::vector<Corner>* points_ = nullptr;
    int n_ = 0;
    std::vector<float> best_;  // n x n; least area of the sub-polygon from j forward to i
    std::vector<int> mid_;     // n x n; the corner that closes chord i-j, -1 until computed
};

}  // namespace PELK
