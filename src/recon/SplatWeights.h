#pragma once
// B-spline weights of a node's neighbours at a point, as the splatting of samples uses them. The
// full B-spline elements live with the solver's tables; these two are all that splatting needs.
#include "recon/Point3D.h"

namespace PELK {

// Quadratic B-spline weights for the neighbours at relative offsets -1, 0, +1, with t the point's
// position inside the node's cell (0 at its start, 1 at its end).
inline void quadraticWeights(double t, double w[3]) {
    w[0] = (1 - t) * (1 - t) / 2;
    w[1] = 0.5 + t - t * t;
    w[2] = t * t / 2;
}

// Linear weights for the node and its +1 neighbour.
inline void linearWeights(double t, double w[2]) {
    w[0] = 1 - t;
    w[1] = t;
}

// Per axis, the weights of the cell starting at `start` with edge `width` at p (t in double).
inline void quadraticWeights(const Point3D<float>& p, const Point3D<float>& start, float width, double w[3][3]) {
    for (int a = 0; a < 3; ++a) quadraticWeights((double(p[a]) - double(start[a])) / double(width), w[a]);
}
inline void linearWeights(const Point3D<float>& p, const Point3D<float>& start, float width, double w[3][2]) {
    for (int a = 0; a < 3; ++a) linearWeights((double(p[a]) - double(start[a])) / double(width), w[a]);
}

}  // namespace PELK
