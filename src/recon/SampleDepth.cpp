/*
 * Evaluates the density estimate around a point and turns it into a fractional depth.
 */
#include "recon/SampleDepth.h"

#include <cmath>

namespace PELK {

float samplesPerNode(const Octree& tree, const DensityEstimate& density, OctNode* node,
                     const Point3D<float>& p, NeighborCache& cache)
{
    const Neighbors3& n = cache.getNeighbors(node);
    Point3D<float> start;
    float width;
    tree.startAndWidth(node, start, width);
    double w[3][3];
    for (int a = 0; a < 3; ++a) {
        const double t = (double(p[a]) - start[a]) / width;
        // Quadratic B-spline weights of t, the point's place in the cell. They sum to 1: t = 0.5
        // gives 0.125, 0.75, 0.125.
        w[a][0] = (1 - t) * (1 - t) / 2;
        w[a][1] = 0.5 + t - t * t;
        w[a][2] = t * t / 2;
    }
    float sum = 0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) {
                const OctNode* N = n.neighbors[i][j][k];
                if (!N) continue;
                const float* value = density.at(N);
                if (value) sum += float(w[0][i] * w[1][j] * w[2][k] * *value);
            }
    return sum;
}

float sampleDepthAndWeight(const Octree& tree, const DensityEstimate& density, OctNode* node,
                           const Point3D<float>& p, NeighborCache& cache)
{
    while (tree.localDepth(node) > density.splatDepth) node = node->parent;
    float w = samplesPerNode(tree, density, node, p, cache);
    // When the density reaches one, the result is the depth plus log base 4 of w: 16 at local
    // depth 8 gives 10.
    if (w >= 1) return float(double(std::log(w)) / std::log(4.0) + tree.localDepth(node));
    float previous = w;
    while (w < 1 && node->parent) {
        previous = w;
        node = node->parent;
        w = samplesPerNode(tree, density, node, p, cache);
    }
    // The loop stops at the ancestor where w reaches one, or at the root. log w / log(w /
    // previous) places the depth between that ancestor and the child below it, whose density was
    // `previous`.
    return std::log(w) / std::log(w / previous) + float(tree.localDepth(node));
}

}  // namespace PELK
