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

// Whether the 2x2x2 neighbourhoods of the node and its ancestors below the root hold every node
// inside the root's cube, so that making them creates nothing.
bool neighbourhoodsComplete(OctNode* leaf, NeighborCache& cache) {
    for (OctNode* node = leaf; node->parent; node = node->parent) {
        const Neighbors2& neighbors = cache.getNeighbors2(node);
        int d, off[3];
        node->depthAndOffset(d, off);
        for (int corner = 1; corner < 8; ++corner) {
            if (neighbors.at(corner)) continue;
            const int step[3] = {corner >> 2, (corner >> 1) & 1, corner & 1};
            bool insideRoot = true;
            for (int a = 0; a < 3; ++a) insideRoot = insideRoot && off[a] + step[a] < (1 << d);
            if (insideRoot) return false;
        }
    }
    return true;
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
    const auto warnOutside = [&](size_t i, const Point3D<float>& p) {
        const ProjectiveData<OrientedPoint3D<float>, float>& s = samples[i].sample;
        errors().warning("Point is out of bounds: %f %f %f <- %f %f %f [%f]", p[0], p[1], p[2], s.data.p[0],
                         s.data.p[1], s.data.p[2], s.weight);
    };
    const auto contribution = [&](size_t i, OctNode* node, const Point3D<float>& p, int x, int y, int z) {
        Point3D<float> start;
        float width;
        startAndWidth(node, start, width);
        double wt[3][2];
        linearWeights(p, start, width, wt);
        return sampleColors[i] * levelWeight[size_t(localDepth(node))] * float(wt[0][x] * wt[1][y] * wt[2][z]);
    };

    const int workers = std::max(1, threads);
    if (workers == 1) {
        NeighborCache cache;
        cache.setDepth2(deepest);
        for (size_t i = 0; i < samples.size(); ++i) {
            const Point3D<float> p = position(i);
            if (!insideUnitCube(p)) {
                warnOutside(i, p);
                continue;
            }
            OctNode* leaf = samples[i].node;
            if (!cache.createNeighbors2(leaf, nodeCounter)) return nullptr;
            for (OctNode* node = leaf; localDepth(node) >= 0; node = node->parent) {
                const Neighbors2& neighbors = cache.getNeighbors2(node);
                for (int x = 0; x < 2; ++x)
                    for (int y = 0; y < 2; ++y)
                        for (int z = 0; z < 2; ++z) {
                            OctNode* m = neighbors.neighbors[x][y][z];
                            if (Octree::isActive(m)) field->entry(m) += contribution(i, node, p, x, y, z);
                        }
            }
        }
        updateMemoryUse();
        return field;
    }

    // The same nodes as one walk in sample order makes: samples whose neighbourhoods are complete
    // make none, the others make theirs in sample order.
    const int count = int(samples.size());
    std::vector<char> inside(samples.size(), 0), makesNodes(samples.size(), 0);
    std::vector<NeighborCache> caches(static_cast<size_t>(workers));
    for (NeighborCache& cache : caches) cache.setDepth2(deepest);
    parallelFor(workers, 0, count, [&](int i, int thread) {
        inside[i] = insideUnitCube(position(size_t(i)));
        makesNodes[i] = inside[i] && !neighbourhoodsComplete(samples[i].node, caches[thread]);
    });
    {
        NeighborCache cache;
        cache.setDepth2(deepest);
        for (int i = 0; i < count; ++i) {
            if (!inside[i]) warnOutside(size_t(i), position(size_t(i)));
            if (makesNodes[i] && !cache.createNeighbors2(samples[i].node, nodeCounter)) return nullptr;
        }
    }
    std::vector<char>().swap(makesNodes);
    for (NeighborCache& cache : caches) cache.setDepth2(deepest);

    // Blocks of samples: every worker splats a run of the block into lists per class, in sample
    // order; then each class's owner adds its lists in run order, so every entry gets its colours
    // in sample order. Entries are numbered by the step that first reaches them.
    struct Splat {
        OctNode* node;
        ColorSample value;
        uint64_t step;  // sample << 8 | level from the leaf << 3 | corner
    };
    struct First {
        uint64_t step;
        OctNode* node;
    };
    const int owners = std::min(workers, kClasses);
    std::vector<std::vector<Splat>> lists(size_t(workers) * kClasses);
    std::vector<ColorSample> sums[kClasses];
    std::vector<First> firsts[kClasses];
    field->indices.assign(size_t(std::max(0, nodeCounter.next)), -1);
    constexpr int kBlock = 8192;
    for (int first = 0; first < count; first += kBlock) {
        const int last = std::min(count, first + kBlock);
        parallelTasks(workers, workers, [&](int t) {
            const int begin = first + int(int64_t(last - first) * t / workers);
            const int end = first + int(int64_t(last - first) * (t + 1) / workers);
            for (int i = begin; i < end; ++i) {
                if (!inside[i]) continue;
                const Point3D<float> p = position(size_t(i));
                uint64_t level = 0;
                for (OctNode* node = samples[i].node; localDepth(node) >= 0; node = node->parent, ++level) {
                    const Neighbors2& neighbors = caches[t].getNeighbors2(node);
                    for (int corner = 0; corner < 8; ++corner) {
                        OctNode* m = neighbors.at(corner);
                        if (!Octree::isActive(m)) continue;
                        const int x = corner >> 2, y = (corner >> 1) & 1, z = corner & 1;
                        lists[size_t(t) * kClasses + size_t(parityClass(m))].push_back(
                            {m, contribution(size_t(i), node, p, x, y, z), uint64_t(i) << 8 | level << 3 | uint64_t(corner)});
                    }
                }
            }
        });
        parallelTasks(owners, owners, [&](int o) {
            for (int c = o; c < kClasses; c += owners)
                for (int t = 0; t < workers; ++t) {
                    std::vector<Splat>& list = lists[size_t(t) * kClasses + size_t(c)];
                    for (const Splat& s : list) {
                        int& slot = field->indices[size_t(s.node->nodeData.nodeIndex)];
                        if (slot < 0) {
                            slot = int(sums[c].size());
                            sums[c].emplace_back();
                            firsts[c].push_back({s.step, s.node});
                        }
                        sums[c][size_t(slot)] += s.value;
                    }
                    list.clear();
                }
        });
    }
    std::vector<std::vector<Splat>>().swap(lists);

    // Entry order: the classes' first steps merged.
    std::vector<std::pair<int, int>> order;  // class, place in the class
    size_t next[kClasses] = {};
    for (;;) {
        int best = -1;
        for (int c = 0; c < kClasses; ++c)
            if (next[c] < firsts[c].size() && (best < 0 || firsts[c][next[c]].step < firsts[best][next[best]].step))
                best = c;
        if (best < 0) break;
        order.emplace_back(best, int(next[best]++));
    }
    field->data.resize(order.size());
    parallelFor(workers, 0, int(order.size()), [&](int e, int) {
        const int c = order[size_t(e)].first, k = order[size_t(e)].second;
        field->data[size_t(e)] = sums[c][size_t(k)];
        field->indices[size_t(firsts[c][size_t(k)].node->nodeData.nodeIndex)] = e;
    });
    updateMemoryUse();
    return field;
}

}  // namespace PELK
