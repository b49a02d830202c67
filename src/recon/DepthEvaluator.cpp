/*
 * Evaluates the solved function and its gradient at leaf corners. Each value is a sum of
 * tensor-product basis functions of the leaf's depth and of its parent's depth.
 * DepthEvaluator::set precomputes, for the centre offset of a depth, per-corner 3x3x3 stencils of
 * those products. cornerValueAndGradient uses the stencils when told the case is interior, and
 * otherwise rebuilds each term from the per-axis corner tables. Own-depth terms read solution and
 * parent-depth terms read coarse.
 */
#include "recon/DepthEvaluator.h"

namespace PELK {

namespace {

inline void cornerBits(int c, int bits[3])
{
    // For example, corner 6 splits into bits (0, 1, 1).
    bits[0] = c & 1;
    bits[1] = c >> 1 & 1;
    bits[2] = c >> 2 & 1;
}

// Adds coefficient x (vx vy vz) to the value and its gradient from per-axis values and
// derivatives.
inline void addTerm(double coefficient, const double v[3], const double dv[3], double& value,
                    Point3D<double>& gradient)
{
    // This is the product rule for a tensor product: each gradient component differentiates one
    // axis and keeps the values of the other two.
    value += coefficient * v[0] * v[1] * v[2];
    gradient[0] += coefficient * dv[0] * v[1] * v[2];
    gradient[1] += coefficient * v[0] * dv[1] * v[2];
    gradient[2] += coefficient * v[0] * v[1] * dv[2];
}

// Adds the terms of the neighbours in [lo, hi] on each axis at corner K: from the stencils when
// interior (every neighbour there is in the cube), else per axis from the corner table.
template <class CornerTable>
void addCornerTerms(const Octree& tree, const Neighbors3& n, const int lo[3], const int hi[3], bool interior,
                    const double (&stencil)[3][3][3], const Point3D<double> (&gradientStencil)[3][3][3],
                    const CornerTable& table, const int K[3], const NodeVector& coefficients, double& value,
                    Point3D<double>& gradient)
{
    for (int x = lo[0]; x <= hi[0]; ++x)
        for (int y = lo[1]; y <= hi[1]; ++y)
            for (int z = lo[2]; z <= hi[2]; ++z) {
                const OctNode* N = n.neighbors[x][y][z];
                if (interior) {
                    // In the interior case, neighbour [x][y][z] sits at the same relative offset
                    // as the stencil entry, so the precomputed product serves directly.
                    if (!Octree::isActive(N) || !tree.isSortedNode(N)) continue;
                    const double s = coefficients[N->nodeData.nodeIndex];
                    value += s * stencil[x][y][z];
                    gradient += gradientStencil[x][y][z] * s;
                    continue;
                }
                if (!tree.isSortedSystemNode(N)) continue;
                int nd, F[3];
                // Near the boundary the functions differ by offset, so the neighbour's own offsets
                // F are looked up in the table.
                tree.localDepthAndOffset(N, nd, F);
                double v[3], dv[3];
                for (int a = 0; a < 3; ++a) {
                    v[a] = table.value(F[a], K[a], false);
                    dv[a] = table.value(F[a], K[a], true);
                }
                addTerm(coefficients[N->nodeData.nodeIndex], v, dv, value, gradient);
            }
}

// Values and gradients at one corner of the functions at offsets centre - 1 .. centre + 1.
template <class CornerTable>
void fillCornerStencil(const CornerTable& table, int centre, const int corner[3], double (&stencil)[3][3][3],
                       Point3D<double> (&gradientStencil)[3][3][3])
{
    for (int x = 0; x < 3; ++x)
        for (int y = 0; y < 3; ++y)
            for (int z = 0; z < 3; ++z) {
                // rel runs over -1..1, and the stencil index is rel + 1.
                const int rel[3] = {x - 1, y - 1, z - 1};
                double v[3], dv[3];
                for (int a = 0; a < 3; ++a) {
                    v[a] = table.value(centre + rel[a], corner[a], false);
                    dv[a] = table.value(centre + rel[a], corner[a], true);
                }
                stencil[x][y][z] = v[0] * v[1] * v[2];
                gradientStencil[x][y][z] = Point3D<double>(dv[0] * v[1] * v[2], v[0] * dv[1] * v[2], v[0] * v[1] * dv[2]);
            }
}

}  // namespace

void DepthEvaluator::set(int d)
{
    depth = d;
    cornerEvaluator.set(d);
    if (d > 0) childCornerEvaluator.set(d - 1);
    // centre is half the resolution. For example, at d = 3 centre is 4, and its neighbours 3..5
    // all lie away from offsets 0 and 7.
    const int centre = (1 << d) / 2;
    for (int c = 0; c < 8; ++c) {
        int cb[3];
        cornerBits(c, cb);
        const int corner[3] = {centre + cb[0], centre + cb[1], centre + cb[2]};
        fillCornerStencil(cornerEvaluator, centre, corner, cornerStencil[c], cornerGradientStencil[c]);
    }
    // Child stencils are built only when a parent depth exists.
    for (int b = 0; b < 8 && d > 0; ++b) {
        int bb[3];
        cornerBits(b, bb);
        for (int c = 0; c < 8; ++c) {
            int cb[3];
            cornerBits(c, cb);
            // For example, at d = 3 the parent centre is 2, and its child at bit bb sits at offset
            // 4 + bb, so corner bits cb add on top.
            const int corner[3] = {centre + bb[0] + cb[0], centre + bb[1] + cb[1], centre + bb[2] + cb[2]};
            fillCornerStencil(childCornerEvaluator, centre / 2, corner, childCornerStencil[b][c],
                              childCornerGradientStencil[b][c]);
        }
    }
    // Each call replaces the tables of the previous depth.
    tables = std::make_unique<BSplineTables>(d);
}

bool isInteriorSupported(const Octree& tree, const OctNode* node)
{
    if (!node) return false;
    int d, off[3];
    tree.localDepthAndOffset(node, d, off);
    if (d < 0) return false;
    const int res = 1 << d;
    // For example, at d = 3 (res 8), offsets 1..6 pass while 0 and 7 fail; at d ≤ 1 no offset
    // passes.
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
    // K is the corner's index at the leaf's depth. Both corner tables take this index, the child
    // table treating it as a child corner.
    for (int a = 0; a < 3; ++a) K[a] = off[a] + cb[a];

    double value = 0;
    Point3D<double> gradient;
    // Own depth: only the eight functions whose support has the corner inside.
    const int lo[3] = {cb[0], cb[1], cb[2]}, hi[3] = {cb[0] + 1, cb[1] + 1, cb[2] + 1};
    addCornerTerms(tree, cache.getNeighbors(leaf), lo, hi, interior, evaluator.cornerStencil[c],
                   evaluator.cornerGradientStencil[c], evaluator.cornerEvaluator, K, solution, value, gradient);

    if (d > 0) {
        // The child index bits give the leaf's position inside its parent, which selects the child
        // stencils.
        const int b = leaf->childIndex();
        int bb[3], plo[3], phi[3];
        cornerBits(b, bb);
        // A corner on the parent's boundary sees two parent functions per axis, one inside the
        // parent cell sees all three.
        for (int a = 0; a < 3; ++a) {
            // For example, with child bit 0: corner bit 0 lies on the parent's low face and uses
            // indices 0..1, while corner bit 1 lies mid-parent and uses 0..2.
            plo[a] = cb[a] == bb[a] ? cb[a] : 0;
            phi[a] = cb[a] == bb[a] ? cb[a] + 1 : 2;
        }
        addCornerTerms(tree, cache.getNeighbors(leaf->parent), plo, phi, interior,
                       evaluator.childCornerStencil[b][c], evaluator.childCornerGradientStencil[b][c],
                       evaluator.childCornerEvaluator, K, coarse, value, gradient);
    }
    // Terms are summed in double and narrowed to float only once, here.
    valueOut = float(value);
    for (int a = 0; a < 3; ++a) gradientOut[a] = float(gradient[a]);
}

}  // namespace PELK
