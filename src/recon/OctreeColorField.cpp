#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "recon/NeighborCache.h"
#include "recon/Octree.h"
#include "recon/ParallelFor.h"
#include "recon/SplatWeights.h"

namespace PELK {

namespace {

using ColorSample = ProjectiveData<Point3D<float>, float>;

// A node's offset parities (x bit | y bit << 1 | z bit << 2). The 2x2x2 neighbourhood a sample
// splats into holds one node of each class, so threads that own disjoint classes add into
// disjoint entries, each in sample order.
constexpr int kClasses = 8;

int parityClass(const OctNode* node) {
    return (node->offset(0) & 1) | (node->offset(1) & 1) << 1 | (node->offset(2) & 1) << 2;
}

}  // namespace

std::unique_ptr<ColorField> Octree::setColorField(const std::vector<PointSample>& samples,
                                                  const std::vector<ProjectiveData<Point3D<float>, float>>& sampleColors) {
    auto field = std::make_unique<ColorField>();
    int deepest = 0;
    for (const PointSample& s : samples) deepest = std::max(deepest, s.node->depth());
    // Finer levels weigh more: f = 4^depth.
    std::vector<float> levelWeight(size_t(std::max(0, deepest - depthOffset)) + 1);
    for (size_t d = 0; d < levelWeight.size(); ++d) levelWeight[d] = float(std::pow(std::pow(2.0, double(d)), 2));
    const auto position = [&](size_t i) {
        const ProjectiveData<OrientedPoint3D<float>, float>& s = samples[i].sample;
        const float w = s.weight;
        return w != 0 ? s.data.p * (1.0f / w) : s.data.p;
    };
    const auto contribution = [&](size_t i, OctNode* node, const Point3D<float>& p, int x, int y, int z) {
        Point3D<float> start;
        float width;
        startAndWidth(node, start, width);
        double wt[3][2];
        linearWeights(p, start, width, wt);
        return sampleColors[i] * levelWeight[size_t(localDepth(node))] * float(wt[0][x] * wt[1][y] * wt[2][z]);
    };

    const int workers = std::max(1, std::min(threads, kClasses));
    // Nodes, and entries in the order samples first reach them, on this thread; with one worker
    // the colours are added on the way.
    std::vector<char> inside(samples.size(), 0);
    // Per entry: its place among its class's entries << 3 | its class.
    std::vector<uint32_t> slots;
    uint32_t classSize[kClasses] = {};
    {
        NeighborCache cache;
        cache.setDepth2(deepest);
        std::vector<Neighbors2> seen(size_t(deepest) + 1);
        for (size_t i = 0; i < samples.size(); ++i) {
            const Point3D<float> p = position(i);
            if (!insideUnitCube(p)) {
                const ProjectiveData<OrientedPoint3D<float>, float>& s = samples[i].sample;
                errors().warning("Point is out of bounds: %f %f %f <- %f %f %f [%f]", p[0], p[1], p[2], s.data.p[0],
                                 s.data.p[1], s.data.p[2], s.weight);
                continue;
            }
            inside[i] = 1;
            OctNode* leaf = samples[i].node;
            if (!cache.createNeighbors2(leaf, nodeCounter)) return nullptr;
            for (OctNode* node = leaf; localDepth(node) >= 0; node = node->parent) {
                const Neighbors2& neighbors = cache.getNeighbors2(node);
                if (workers == 1) {
                    for (int x = 0; x < 2; ++x)
                        for (int y = 0; y < 2; ++y)
                            for (int z = 0; z < 2; ++z) {
                                OctNode* m = neighbors.neighbors[x][y][z];
                                if (Octree::isActive(m)) field->entry(m) += contribution(i, node, p, x, y, z);
                            }
                    continue;
                }
                // The same neighbourhood as the last sample's at this depth has its entries.
                Neighbors2& last = seen[size_t(node->depth())];
                if (std::memcmp(&last, &neighbors, sizeof(Neighbors2)) == 0) continue;
                last = neighbors;
                for (int n = 0; n < 8; ++n) {
                    OctNode* m = neighbors.at(n);
                    if (!Octree::isActive(m)) continue;
                    const int index = m->nodeData.nodeIndex;
                    if (index >= int(field->indices.size())) field->indices.resize(size_t(index) + 1, -1);
                    if (field->indices[index] >= 0) continue;
                    field->indices[index] = int(slots.size());
                    const int c = parityClass(m);
                    slots.push_back(classSize[c]++ << 3 | uint32_t(c));
                }
            }
        }
    }
    if (workers > 1) {
        // Each worker adds the colours of its classes' entries, in sample order.
        std::vector<std::vector<ColorSample>> sums(kClasses);
        parallelTasks(workers, workers, [&](int t) {
            bool owns[kClasses];
            for (int c = 0; c < kClasses; ++c) {
                owns[c] = c % workers == t;
                if (owns[c]) sums[c].assign(classSize[c], ColorSample());
            }
            NeighborCache cache;
            cache.setDepth2(deepest);
            for (size_t i = 0; i < samples.size(); ++i) {
                if (!inside[i]) continue;
                const Point3D<float> p = position(i);
                for (OctNode* node = samples[i].node; localDepth(node) >= 0; node = node->parent) {
                    const Neighbors2& neighbors = cache.getNeighbors2(node);
                    const int parity = parityClass(node);
                    for (int c = 0; c < kClasses; ++c) {
                        if (!owns[c]) continue;
                        const int corner = c ^ parity;
                        const int x = corner & 1, y = (corner >> 1) & 1, z = corner >> 2;
                        OctNode* m = neighbors.neighbors[x][y][z];
                        if (!Octree::isActive(m)) continue;
                        sums[c][slots[size_t(field->indices[m->nodeData.nodeIndex])] >> 3] +=
                            contribution(i, node, p, x, y, z);
                    }
                }
            }
        });
        field->data.resize(slots.size());
        parallelFor(threads, 0, int(slots.size()), [&](int e, int) {
            field->data[e] = sums[slots[e] & 7][slots[e] >> 3];
        });
    }
    updateMemoryUse();
    return field;
}

}  // namespace PELK
