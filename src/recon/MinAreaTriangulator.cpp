/*
 * Least-area triangulation of one polygon: up to four corners are handled directly, larger
 * polygons by memoised recursion over chords (bestArea) and then a walk of the stored split
 * corners (collect). The point pointer and tables are member state set by triangulate.
 */
#include "recon/MinAreaTriangulator.h"

#include <cfloat>
#include <cmath>

namespace PELK {

float MinAreaTriangulator::area(const Corner& a, const Corner& b, const Corner& c) {
    const float u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const float v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const float x = u[1] * v[2] - u[2] * v[1];
    const float y = u[2] * v[0] - u[0] * v[2];
    const float z = u[0] * v[1] - u[1] * v[0];
    const float squared = x * x + y * y + z * z;
    return float(std::sqrt(double(squared)));
}

void MinAreaTriangulator::triangulate(const std::vector<Corner>& points, std::vector<Triangle>& triangles) {
    triangles.clear();
    const int n = int(points.size());
    if (n < 3) return;
    if (n == 3) {
        triangles.push_back({0, 1, 2});
        return;
    }
    if (n == 4) {
        // Four corners have just two diagonals; on a tie the 0-2 diagonal is kept.
        const float a = area(points[0], points[1], points[2]) + area(points[2], points[3], points[0]);
        const float b = area(points[0], points[1], points[3]) + area(points[3], points[1], points[2]);
        if (a > b) {
            triangles.push_back({0, 1, 3});
            triangles.push_back({3, 1, 2});
        } else {
            triangles.push_back({0, 1, 2});
            triangles.push_back({2, 3, 0});
        }
        return;
    }
    points_ = &points;
    n_ = n;
    best_.assign(size_t(n) * n, -1.0f);
    mid_.assign(size_t(n) * n, -1);
    // Chord 0-1 spans the whole polygon from corner 1 forward around to corner 0, so its best
    // split covers everything.
    bestArea(0, 1);
    const int m = mid_[0 * n + 1];
    triangles.push_back({0, 1, m});
    collect(0, m, triangles);
    collect(m, 1, triangles);
    points_ = nullptr;
}

float MinAreaTriangulator::bestArea(int i, int j) {
    const int n = n_;
    // ii unwraps i past j, so the corners strictly between j and i run j+1 .. ii-1 modulo n; n =
    // 5, i = 0, j = 1 gives candidates 2, 3, 4.
    const int ii = i < j ? i + n : i;
    float& best = best_[size_t(i) * n + j];
    int& mid = mid_[size_t(i) * n + j];
    // Neighbouring corners close no triangle: area 0.
    if (j + 1 >= ii) {
        best = 0;
        return 0;
    }
    if (mid != -1) return best;
    const std::vector<Corner>& p = *points_;
    float a = FLT_MAX;
    int m = -1;
    for (int r = j + 1; r < ii; r++) {
        const int rr = r % n;
        // Spanned from the middle corner: (p_i - p_r) x (p_j - p_r).
        float candidate = area(p[rr], p[i], p[j]);
        // A partial sum above the best so far is dropped early, because the remaining areas are
        // non-negative.
        if (candidate > a) continue;
        candidate += bestArea(i, rr);
        if (candidate > a) continue;
        candidate += bestArea(rr, j);
        if (candidate < a) {
            a = candidate;
            m = rr;
        }
    }
    if (m == -1) {
        // No finite area (NaN or overflowing corners): split at the next corner so the polygon is
        // still covered, rather than leaving no split to follow.
        m = (j + 1) % n;
        bestArea(i, m);
        bestArea(m, j);
    }
    best = a;
    mid = m;
    return a;
}

void MinAreaTriangulator::collect(int i, int j, std::vector<Triangle>& triangles) const {
    const int n = n_;
    const int ii = i < j ? i + n : i;
    // Neighbouring corners leave nothing to split, as in bestArea.
    if (j + 1 >= ii) return;
    const int m = mid_[size_t(i) * n + j];
    triangles.push_back({i, j, m});
    collect(i, m, triangles);
    collect(m, j, triangles);
}

}  // namespace PELK
