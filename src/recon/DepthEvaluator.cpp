#include "recon/DepthEvaluator.h"

namespace PELK {

namespace {

inline void cornerBits(int c, int bits[3])
{
    bits[0] = c & 1;
    bits[1] = c >> 1 & 1;
    bits[2] = c >> 2 & 1;
}

// Adds coefficient x (vx vy vz) to the value and its gradient from per-axis values and
// derivatives.
inline void addTerm(double coefficient, const double v[3], const double dv[3], double& value,
                    Point3D<double>& gradient)
{
    value += coefficient * v[0] * v[1] * v[2];
    gradient[0] += coefficient * dv[0] * v[1] * v[2];
    gradient[1] += coefficient * v[0] * dv[1] * v[2];
    gradient[2] += coefficient * v[0] * v[1] * dv[2];
}

}  // namespace

void DepthEvaluator::set(int d)
{
    depth = d;
    cornerEvaluator.set(d);
    if (d > 0) childCornerEvaluator.set(d - 1);
    const int centre = (1 << d) / 2;
    for (int c = 0; c < 8; ++c) {
        int cb[3];
        cornerBits(c, cb);
        for (int x = 0; x < 3; ++x)
            for (int y = 0; y < 3; ++y)
                for (int z = 0; z < 3; ++z) {
                    const int rel[3] = {x - 1, y - 1, z - 1};
                    double v[3], dv[3];
                    for (int a = 0; a < 3; ++a) {
                        v[a] = cornerEvaluator.value(centre + rel[a], centre + cb[a], false);
                        dv[a] = cornerEvaluator.value(centre + rel[a], centre + cb[a], true);
                    }
                    cornerStencil[c][x][y][z] = v[0] * v[1] * v[2];
                    cornerGradientStencil[c][x][y][z] =
                        Point3D<double>(dv[0] * v[1] * v[2], v[0] * dv[1] * v[2], v[0] * v[1] * dv[2]);
                }
    }
    if (d > 0) {
        for (int b = 0; b < 8; ++b) {
            int bb[3];
            cornerBits(b, bb);
            for (int c = 0; c < 8; ++c) {
                int cb[3];
                cornerBits(c, cb);
                for (int x = 0; x < 3; ++x)
                    for (int y = 0; y < 3; ++y)
                        for (int z = 0; z < 3; ++z) {
                            const int rel[3] = {x - 1, y - 1, z - 1};
                            double v[3], dv[3];
                            for (int a = 0; a < 3; ++a) {
                                const int f = centre / 2 + rel[a], k = centre + bb[a] + cb[a];
                                v[a] = childCornerEvaluator.value(f, k, false);
                                dv[a] = childCornerEvaluator.value(f, k, true);
                            }
                            childCornerStencil[b][c][x][y][z] = v[0] * v[1] * v[2];
                            childCornerGradientStencil[b][c][x][y][z] = Point3D<double>(
                                dv[0] * v[1] * v[2], v[0] * dv[1] * v[2], v[0] * v[1] * dv[2]);
                        }
            }
        }
    }
    tables = std::make_unique<BSplineTables>(d);
}

bool isInteriorSupported(const Octree& tree, const OctNode* node)
{
    if (!node) return false;
    int d, off[3];
    tree.localDepthAndOffset(node, d, off);
    if (d < 0) return false;
    const int res = 1 << d;
    for (int a = 0; a < 3; ++a)
        if (off[a] < 1 || off[a] > res - 2) return false;
    return true;
}

void cornerValueAndGradient(const Octree& tree, NeighborCache& cache, OctNode* leaf, int c,
                            const NodeVector& solution, const NodeVector& coarse,
                            const DepthEvaluator& evaluator, bool interior, float& valueOut,
                            Point3D<float>& gradientOut)
{
    int d, off[3], cb[3], K[3];
    tree.localDepthAndOffset(leaf, d, off);
    cornerBits(c, cb);
    for (int a = 0; a < 3; ++a) K[a] = off[a] + cb[a];

    double value = 0;
    Point3D<double> gradient;
    // Own depth: only the eight functions whose support has the corner inside.
    const Neighbors3& n = cache.getNeighbors(leaf);
    for (int x = cb[0]; x <= cb[0] + 1; ++x)
        for (int y = cb[1]; y <= cb[1] + 1; ++y)
            for (int z = cb[2]; z <= cb[2] + 1; ++z) {
                const OctNode* N = n.neighbors[x][y][z];
                if (interior) {
                    if (!Octree::isActive(N)) continue;
                    const double s = solution[N->nodeData.nodeIndex];
                    value += s * evaluator.cornerStencil[c][x][y][z];
                    gradient += evaluator.cornerGradientStencil[c][x][y][z] * s;
                    continue;
                }
                if (!tree.isSystemNode(N)) continue;
                int nd, F[3];
                tree.localDepthAndOffset(N, nd, F);
                double v[3], dv[3];
                for (int a = 0; a < 3; ++a) {
                    v[a] = evaluator.cornerEvaluator.value(F[a], K[a], false);
                    dv[a] = evaluator.cornerEvaluator.value(F[a], K[a], true);
                }
                addTerm(solution[N->nodeData.nodeIndex], v, dv, value, gradient);
            }

    if (d > 0) {
        const int b = leaf->childIndex();
        int bb[3], lo[3], hi[3];
        cornerBits(b, bb);
        // A corner on the parent's boundary sees two parent functions per axis, one inside the
        // parent cell sees all three.
        for (int a = 0; a < 3; ++a) {
            lo[a] = cb[a] == bb[a] ? cb[a] : 0;
            hi[a] = cb[a] == bb[a] ? cb[a] + 1 : 2;
        }
        const Neighbors3& pn = cache.getNeighbors(leaf->parent);
        for (int x = lo[0]; x <= hi[0]; ++x)
            for (int y = lo[1]; y <= hi[1]; ++y)
                for (int z = lo[2]; z <= hi[2]; ++z) {
                    const OctNode* N = pn.neighbors[x][y][z];
                    if (interior) {
                        if (!Octree::isActive(N)) continue;
                        const double s = coarse[N->nodeData.nodeIndex];
                        value += s * evaluator.childCornerStencil[b][c][x][y][z];
                        gradient += evaluator.childCornerGradientStencil[b][c][x][y][z] * s;
                        continue;
                    }
                    if (!tree.isSystemNode(N)) continue;
                    int nd, F[3];
                    tree.localDepthAndOffset(N, nd, F);
                    double v[3], dv[3];
                    for (int a = 0; a < 3; ++a) {
                        v[a] = evaluator.childCornerEvaluator.value(F[a], K[a], false);
                        dv[a] = evaluator.childCornerEvaluator.value(F[a], K[a], true);
                    }
                    addTerm(coarse[N->nodeData.nodeIndex], v, dv, value, gradient);
                }
    }
    valueOut = float(value);
    for (int a = 0; a < 3; ++a) gradientOut[a] = float(gradient[a]);
}

}  // namespace PELK
