/*
 * Sorts oriented points from a reader into leaves of one fixed depth and keeps one weighted sum
 * per occupied leaf. The tree grows only along the paths that points take. The caller's sample
 * list, and the colour list when one is given, run in parallel: entry k of both belongs to the
 * same leaf. Points outside the unit cube and points whose normal has zero or NaN length are
 * counted, reported as warnings and skipped.
 */
#include <cmath>
#include <cstdio>

#include "recon/Octree.h"

namespace PELK {

int Octree::initFromPoints(const PointReader& next, int maxDepth, bool useConfidence, std::vector<PointSample>& samples,
                           std::vector<ProjectiveData<Point3D<float>, float>>* sampleColors) {
    // Deeper leaves would need offsets beyond the code's bits once the tree is completed.
    if (maxDepth > kMaxLocalDepth) {
        errors().error("Octree depth %d exceeds the maximum %d", maxDepth, kMaxLocalDepth);
        return -1;
    }
    std::vector<int> sampleOfNode;
    int outOfBound = 0, zeroLength = 0, undefined = 0, added = 0;
    OrientedPoint3D<float> point;
    Point3D<float> color;
    // A colour is asked for only when colour sums are wanted, so a reader without colours still
    // works.
    while (next(point, sampleColors ? &color : nullptr)) {
        if (!insideUnitCube(point.p)) {
            ++outOfBound;
            continue;
        }
        const Point3D<float>& n = point.n;
        // This length is taken before normalizing, so it can serve as the point's confidence
        // weight further down.
        const float length = float(std::sqrt(double(n[0] * n[0] + n[1] * n[1] + n[2] * n[2])));
        if (length == 0.0f) {
            ++zeroLength;
            continue;
        }
        if (std::isnan(length)) {
            ++undefined;
            continue;
        }
        point.n *= float(1.0 / length);

        OctNode* node = spaceRoot;
        Point3D<float> center(0.5f, 0.5f, 0.5f);
        float width = 1.0f;
        // Each step halves the cell and moves its centre by a quarter of the old width. For
        // example, x = 0.3 at centre 0.5 picks the lower half (bit 0 clear), and the centre
        // becomes 0.25.
        while (localDepth(node) < maxDepth) {
            if (!node->children && !OctNode::initChildren(node, nodeCounter)) return -1;
            int c = 0;
            for (int a = 0; a < 3; ++a) {
                // A coordinate exactly on the centre goes to the lower child.
                const bool upper = point.p[a] > center[a];
                c |= int(upper) << a;
                center[a] += upper ? width / 4 : -width / 4;
            }
            width /= 2;
            node = node->children + c;
        }

        const int index = node->nodeData.nodeIndex;
        // Slot -1 means the leaf has no sample yet, so each leaf gets only one entry.
        if (index >= int(sampleOfNode.size())) sampleOfNode.resize(size_t(index) + 1, -1);
        if (sampleOfNode[index] < 0) {
            sampleOfNode[index] = int(samples.size());
            samples.push_back(PointSample{node, {}});
            if (sampleColors) sampleColors->push_back({});
        }
        // With confidence on, a normal of length 2 counts twice as much as one of length 1.
        const float weight = useConfidence ? length : 1.0f;
        const int s = sampleOfNode[index];
        // Both the position and the unit normal are scaled by the weight, so the sample's value()
        // is their weighted mean.
        samples[s].sample += ProjectiveData<OrientedPoint3D<float>, float>(point * weight, weight);
        if (sampleColors) (*sampleColors)[s] += ProjectiveData<Point3D<float>, float>(color * weight, weight);
        ++added;
    }
    if (outOfBound) errors().warning("Found out-of-bound points: %d", outOfBound);
    if (zeroLength) errors().warning("Found zero-length normals: %d", zeroLength);
    if (undefined) errors().warning("Found undefined normals: %d", undefined);
    updateMemoryUse();
    return added;
}

}  // namespace PELK
