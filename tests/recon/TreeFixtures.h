#pragma once
// Point clouds, a point stream over a vector and brute-force tree lookups for the octree tests.
#include <cmath>
#include <algorithm>
#include <cstdint>
#include <omp.h>
#include <random>
#include <unordered_map>
#include <vector>

#include "recon/Octree.h"

namespace vantrel_test {

using PELK::OctNode;
using PELK::OrientedColorPoint;
using PELK::OrientedPoint3D;
using PELK::Point3D;

// Reads the points in order; counts its resets.
class VectorPointStream {
public:
    explicit VectorPointStream(std::vector<OrientedColorPoint> points) : points_(std::move(points)) {}
    bool nextPoint(OrientedPoint3D<float>& p) {
        Point3D<float> c;
        return nextPoint(p, c);
    }
    bool nextPoint(OrientedPoint3D<float>& p, Point3D<float>& c) {
        if (next_ >= points_.size()) return false;
        p = points_[next_].point;
        c = points_[next_].color;
        ++next_;
        return true;
    }
    void reset() {
        next_ = 0;
        ++resets;
    }
    int resets = 0;

private:
    std::vector<OrientedColorPoint> points_;
    size_t next_ = 0;
};

// Points on a sphere with outward normals of random length and a colour that follows the position.
inline std::vector<OrientedColorPoint> sphereCloud(int count, uint32_t seed, Point3D<float> center = {0.5f, 0.5f, 0.5f},
                                             float radius = 0.3f) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> gauss;
    std::uniform_real_distribution<float> scale(0.5f, 2.0f);
    std::vector<OrientedColorPoint> cloud;
    cloud.reserve(count);
    while (int(cloud.size()) < count) {
        Point3D<float> n(gauss(rng), gauss(rng), gauss(rng));
        const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        if (len < 1e-3f) continue;
        n *= 1.0f / len;
        OrientedColorPoint cp;
        cp.point.p = center + n * radius;
        cp.point.n = n * scale(rng);
        cp.color = Point3D<float>(255 * cp.point.p[0], 255 * cp.point.p[1], 255 * cp.point.p[2]);
        cloud.push_back(cp);
    }
    return cloud;
}

// Every node below the root, in pre-order.
inline std::vector<OctNode*> allNodes(OctNode* root) {
    std::vector<OctNode*> nodes;
    for (OctNode* n = root; n; n = OctNode::nextNode(root, n)) nodes.push_back(n);
    return nodes;
}

// Nodes by their code (global depth and offsets).
inline std::unordered_map<uint64_t, OctNode*> nodesByCode(OctNode* root) {
    std::unordered_map<uint64_t, OctNode*> byCode;
    for (OctNode* n : allNodes(root)) byCode[n->code] = n;
    return byCode;
}

// The node of the same depth at relative offset (dx, dy, dz) of `node`, or null.
inline OctNode* lookUp(const std::unordered_map<uint64_t, OctNode*>& byCode, const OctNode* node, int dx, int dy,
                       int dz) {
    int d, off[3];
    node->depthAndOffset(d, off);
    const int rel[3] = {dx, dy, dz};
    for (int a = 0; a < 3; ++a) {
        off[a] += rel[a];
        if (off[a] < 0 || off[a] >= (1 << d)) return nullptr;
    }
    auto it = byCode.find(OctNode::encode(d, off[0], off[1], off[2]));
    return it == byCode.end() ? nullptr : it->second;
}

// Threads for the parallel stages: at least two, so the parallel paths run, and at most four, so
// spinning OpenMP barriers stay cheap on a loaded machine.
inline int testThreads() { return std::min(4, std::max(2, omp_get_max_threads())); }

// A started tree sampled from the cloud at `depth`, renumbered as the reconstruction does.
struct SampledTree {
    PELK::Octree tree;
    std::vector<PELK::PointSample> samples;
    std::vector<PELK::ProjectiveData<Point3D<float>, float>> colors;
    int added = 0;

    SampledTree(const std::vector<OrientedColorPoint>& cloud, int depth, int threads = 1) {
        tree.init(threads);
        VectorPointStream stream(cloud);
        added = tree.initFromStream(stream, depth, false, samples, &colors);
        tree.renumberNodes();
    }
};

}  // namespace vantrel_test
