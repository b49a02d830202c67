/*
 * evaluateColor walks global depths from the tree's depthOffset to the cache's depth. At each
 * depth the leaf's ancestor is the centre and its 2x2x2 neighbours are the surrounding grid
 * points. Each weight is a product of three hat pieces, and every field entry found adds its
 * scaled data and weight. isColorNode drops neighbours that are not grid points of the unit cube.
 */
#include "recon/ColorEvaluation.h"

#include <cstdio>

namespace PELK {

bool isColorNode(const Octree& tree, const OctNode* node)
{
    if (!Octree::isActive(node)) return false;
    int d, off[3];
    tree.localDepthAndOffset(node, d, off);
    if (d < 0) return false;
    for (int a = 0; a < 3; ++a)
        if (off[a] < 0 || off[a] > (1 << d)) return false;
    return true;
}

bool evaluateColor(const Octree& tree, const ColorBSplineTables& tables, const ColorField& field,
                   const Point3D<float>& p, OctNode* leaf, NeighborCache& cache,
                   ProjectiveData<Point3D<float>, float>& color)
{
    color = ProjectiveData<Point3D<float>, float>();
    // The leaf's ancestors, indexed by global depth, stand for the cache's centre entries.
    OctNode* centres[OctNode::kMaxDepth + 1] = {};
    // Ancestors deeper than the cache are not stored, so the loop below reads only depths the
    // cache covers.
    for (OctNode* node = leaf; node; node = node->parent)
        if (node->depth() <= cache.depth()) centres[node->depth()] = node;

    for (int g = tree.depthOffset; g <= cache.depth(); ++g) {
        OctNode* centre = centres[g];
        // A leaf shallower than the cache has no ancestor at the deeper depths.
        if (!centre) {
            tree.errors().error("Point is not centered on a node");
            return false;
        }
        const Neighbors2& n = cache.getNeighbors2(centre);
        int d, off[3];
        tree.localDepthAndOffset(centre, d, off);
        const int begin = colorFunctionBegin(d), end = colorFunctionEnd(d);
        double dx[3][2];
        for (int a = 0; a < 3; ++a) {
            // Index 0 takes the falling piece of grid point f and index 1 the rising piece of f+1.
            // An index outside this depth's block contributes 0.
            const int f = colorFunctionIndex(d, off[a]);
            dx[a][0] = f >= begin && f < end ? tables.functions[f].pieces[1](p[a]) : 0.0;
            dx[a][1] = f + 1 >= begin && f + 1 < end ? tables.functions[f + 1].pieces[0](p[a]) : 0.0;
        }
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j)
                for (int k = 0; k < 2; ++k) {
                    const OctNode* N = n.neighbors[i][j][k];
                    if (!isColorNode(tree, N)) continue;
                    const ProjectiveData<Point3D<float>, float>* entry = field.at(N);
                    if (!entry) continue;
                    // Data and weight accumulate separately as a projective pair, so a missing
                    // entry lowers both together.
                    const float w = float(dx[0][i] * dx[1][j] * dx[2][k]);
                    for (int a = 0; a < 3; ++a) color.data[a] += entry->data[a] * w;
                    color.weight += entry->weight * w;
                }
    }
    return true;
}

}  // namespace PELK
