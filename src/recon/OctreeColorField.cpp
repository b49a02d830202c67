/*
 * Splats each sample's colour onto the 2x2x2 window of its leaf and of every ancestor down to the
 * unit cube. Each share is weighted by the axis weights that linearWeights gives for the point and
 * by 4^depth. One 2x2x2 cache, sized to the deepest global depth, serves all samples.
 * createNeighbors2 is called on the leaf first, so missing nodes near it are created before the
 * windows are read.
 */
#include <cmath>
#include <cstdio>

#include "recon/NeighborCache.h"
#include "recon/Octree.h"
#include "recon/SplatWeights.h"

namespace PELK {

std::unique_ptr<ColorField> Octree::setColorField(const std::vector<PointSample>& samples,
                                                  const std::vector<ProjectiveData<Point3D<float>, float>>& sampleColors) {
    auto field = std::make_unique<ColorField>();
    NeighborCache cache;
    // The root is at global depth 0, so maxDepth(root) is the deepest global depth in the tree.
    cache.setDepth2(OctNode::maxDepth(root));
    for (size_t i = 0; i < samples.size(); ++i) {
        const ProjectiveData<OrientedPoint3D<float>, float>& s = samples[i].sample;
        const float w = s.weight;
        // The sample position is stored multiplied by its weight, so dividing by the weight
        // recovers the point. A zero weight keeps the stored value.
        const Point3D<float> p = w != 0 ? s.data.p * (1.0f / w) : s.data.p;
        if (!insideUnitCube(p)) {
            errors().warning("Point is out of bounds: %f %f %f <- %f %f %f [%f]", p[0], p[1], p[2], s.data.p[0],
                             s.data.p[1], s.data.p[2], w);
            continue;
        }
        OctNode* leaf = samples[i].node;
        // If a brood cannot be allocated, the partial field is dropped and null is returned.
        if (!cache.createNeighbors2(leaf, nodeCounter)) return nullptr;
        // Finer levels weigh more: f = 4^depth.
        for (OctNode* node = leaf; localDepth(node) >= 0; node = node->parent) {
            const int d = localDepth(node);
            // For d = 3 this is (2^3)^2 = 64.
            const float f = float(std::pow(std::pow(2.0, d), 2));
            Point3D<float> start;
            float width;
            startAndWidth(node, start, width);
            double wt[3][2];
            linearWeights(p, start, width, wt);
            const Neighbors2& neighbors = cache.getNeighbors2(node);
            for (int x = 0; x < 2; ++x)
                for (int y = 0; y < 2; ++y)
                    for (int z = 0; z < 2; ++z) {
                        OctNode* m = neighbors.neighbors[x][y][z];
                        // Only active nodes get an entry, so null slots and nodes under hidden
                        // children are skipped.
                        if (Octree::isActive(m)) field->entry(m) += sampleColors[i] * f * float(wt[0][x] * wt[1][y] * wt[2][z]);
                    }
        }
    }
    updateMemoryUse();
    return field;
}

}  // namespace PELK
