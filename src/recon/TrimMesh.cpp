/*
 * Trims an extracted surface by density. Vertex values are first smoothed through an adjacency
 * list built from polygon edges, then every polygon is split at the trim value into a below part
 * and an above part. Each side is grouped into connected islands, and small islands that touch the
 * cut move to the other side before the kept side is triangulated. For sample points, the density
 * value at each weighted sample is computed in parallel and kept in order, and the trim value is
 * derived from their median.
 */
#include "recon/TrimMesh.h"

#include <algorithm>
#include <cmath>

#include "recon/NeighborCache.h"
#include "recon/Octree.h"
#include "recon/ParallelFor.h"
#include "recon/PointSample.h"
#include "recon/SampleDepth.h"

namespace PELK {

namespace {

struct Island {
    std::vector<int> polygons;
    double area = 0;
    bool touchesCut = false;
};

// Adds every island's area into totalArea; trimMesh calls this for both sides, so the total covers
// the whole surface.
std::vector<Island> islands(const std::vector<TrimVertex>& vertices, const std::vector<TrimPolygon>& polygons,
                            const std::vector<bool>& cut, double& totalArea) {
    std::vector<Island> result;
    for (std::vector<int>& component : MeshTrimmer::connectedComponents(polygons)) {
        Island island;
        for (int p : component) {
            island.area += MeshTrimmer::polygonArea(vertices, polygons[p]);
            island.touchesCut = island.touchesCut || cut[p];
        }
        totalArea += island.area;
        island.polygons = std::move(component);
        result.push_back(std::move(island));
    }
    return result;
}

}  // namespace

// Each vertex lists its polygon neighbours in the order their edges come, so that its sum takes
// the same additions in the same order as one pass over the polygons.
void smoothTrimValues(std::vector<TrimVertex>& vertices, const std::vector<TrimPolygon>& polygons, int threads) {
    const size_t count = vertices.size();
    std::vector<int> first(count + 1, 0);
    for (const TrimPolygon& polygon : polygons)
        for (int corner : polygon) first[size_t(corner) + 1] += 2;
    // Prefix sum: first[v] to first[v + 1] is the slot range of vertex v.
    for (size_t v = 0; v < count; ++v) first[v + 1] += first[v];
    std::vector<int> neighbours(static_cast<size_t>(first[count]));
    std::vector<int> fill(first.begin(), first.end() - 1);
    for (const TrimPolygon& polygon : polygons) {
        const size_t n = polygon.size();
        for (size_t k = 0; k < n; ++k) {
            const int a = polygon[k], b = polygon[(k + 1) % n];
            neighbours[size_t(fill[a]++)] = b;
            neighbours[size_t(fill[b]++)] = a;
        }
    }
    std::vector<int>().swap(fill);
    std::vector<float> value(count), smoothed(count);
    for (size_t v = 0; v < count; ++v) value[v] = vertices[v].value;
    for (int pass = 0; pass < kTrimSmoothingPasses; ++pass) {
        // Each pass reads only the previous pass's values and writes its own slot, so the result
        // does not depend on the thread count.
        parallelFor(threads, 0, int(count), [&](int v, int) {
            float sum = 0.0f;
            for (int e = first[v]; e < first[v + 1]; ++e) sum += value[size_t(neighbours[size_t(e)])];
            // The vertex's own value counts once: a corner of a single triangle averages three
            // values, and a vertex in no polygon keeps its value.
            smoothed[v] = (sum + value[v]) / float(first[v + 1] - first[v] + 1);
        });
        value.swap(smoothed);
    }
    for (size_t v = 0; v < count; ++v) vertices[v].value = value[v];
}

void trimMesh(std::vector<TrimVertex>& vertices, std::vector<TrimPolygon>& polygons,
              std::vector<TrimTriangle>& triangles, float trimValue, int threads) {
    smoothTrimValues(vertices, polygons, threads);

    std::vector<TrimPolygon> below, above;
    std::vector<bool> belowCut, aboveCut;
    {
        EdgeVertexTable edgeVertices;
        for (TrimPolygon& polygon : polygons)
            MeshTrimmer::splitPolygon(polygon, vertices, below, above, belowCut, aboveCut, edgeVertices,
                                      trimValue);
        std::vector<TrimPolygon>().swap(polygons);
    }

    double totalArea = 0;
    const std::vector<Island> belowIslands = islands(vertices, below, belowCut, totalArea);
    const std::vector<Island> aboveIslands = islands(vertices, above, aboveCut, totalArea);
    const double smallArea = double(kIslandAreaRatio) * totalArea;
    std::vector<TrimPolygon> keptBelow, keptAbove;
    const auto swap = [&](const std::vector<Island>& list, std::vector<TrimPolygon>& from,
                          std::vector<TrimPolygon>& same, std::vector<TrimPolygon>& other) {
        for (const Island& island : list) {
            // An island moves only when it is both small and touching the cut; a small island that
            // is detached stays on its side.
            std::vector<TrimPolygon>& to = island.area < smallArea && island.touchesCut ? other : same;
            for (int p : island.polygons) to.push_back(std::move(from[p]));
        }
    };
    swap(belowIslands, below, keptBelow, keptAbove);
    swap(aboveIslands, above, keptAbove, keptBelow);

    // If nothing lies above the trim value, the below side is triangulated instead, keeping the
    // whole surface.
    MeshTrimmer::triangulate(vertices, keptAbove.empty() ? keptBelow : keptAbove, triangles);
    MeshTrimmer::removeHangingVertices(vertices, triangles);
}

std::vector<float> sampleValues(const Octree& tree, const DensityEstimate& density,
                                const std::vector<PointSample>& samples) {
    const int threads = std::max(1, tree.threads);
    std::vector<NeighborCache> caches(static_cast<size_t>(threads));
    for (NeighborCache& cache : caches) cache.setDepth(density.splatDepth + tree.depthOffset);
    std::vector<float> values(samples.size());
    // One char per sample, not vector<bool>, so concurrent threads write distinct bytes.
    std::vector<char> weighted(samples.size(), 0);
    parallelFor(threads, 0, int(samples.size()), [&](int i, int thread) {
        const PointSample& s = samples[i];
        // The test also rejects a NaN weight, because the comparison is false.
        if (!(s.sample.weight > 0) || !s.node) return;
        // The sample's data holds weighted sums, and dividing by the weight gives the mean
        // position.
        const Point3D<float> p = s.sample.data.p * (1.0f / s.sample.weight);
        values[i] = sampleDepthAndWeight(tree, density, s.node, p, caches[thread]);
        weighted[i] = std::isfinite(values[i]);
    });
    size_t kept = 0;
    // Compacting in place keeps the samples' order and drops unweighted samples and non-finite
    // values.
    for (size_t i = 0; i < values.size(); ++i)
        if (weighted[i]) values[kept++] = values[i];
    values.resize(kept);
    return values;
}

float trimValueForSamples(std::vector<float> values) {
    if (values.empty()) return kTrimValue;
    // For an even count this picks the upper of the two middle values; values {6.8, 7.0, 7.4} give
    // 7.0 - 0.5 = 6.5.
    const auto middle = values.begin() + std::ptrdiff_t(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return std::min(kTrimValue, *middle - kTrimBelowSampleMedian);
}

}  // namespace PELK
