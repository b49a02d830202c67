/*
 * Sorts a permutation of the vertex indices by a key. It builds the inverse map while gathering
 * the sorted vertices, then renumbers and rotates each polygon and sorts the polygon list.
 * Renumbering must come before the rotation and the final sort, because both compare the new
 * indices.
 */
#include "recon/CanonicalMeshOrder.h"

#include <algorithm>
#include <functional>
#include <numeric>
#include <tuple>

#include "recon/ParallelFor.h"
#include "recon/ParallelSort.h"

namespace PELK {

namespace {

auto sortKey(const PlyColorAndValueVertex<float>& v) {
    return std::make_tuple(v.point[0], v.point[1], v.point[2], v.value, v.color[0], v.color[1], v.color[2]);
}

}  // namespace

void canonicalMeshOrder(std::vector<PlyColorAndValueVertex<float>>& vertices,
                        std::vector<std::vector<int>>& polygons, int threads) {
    std::vector<int> order(vertices.size());
    std::iota(order.begin(), order.end(), 0);
    parallelStableSort(order, [&](int a, int b) { return sortKey(vertices[a]) < sortKey(vertices[b]); }, threads);
    std::vector<int> newIndex(vertices.size());
    std::vector<PlyColorAndValueVertex<float>> sorted(vertices.size());
    // order is a permutation, so each k writes its own slots of newIndex and sorted.
    parallelFor(threads, 0, int(order.size()), [&](int k, int) {
        newIndex[size_t(order[k])] = k;
        sorted[size_t(k)] = vertices[size_t(order[k])];
    });
    vertices.swap(sorted);

    parallelFor(threads, 0, int(polygons.size()), [&](int p, int) {
        std::vector<int>& polygon = polygons[size_t(p)];
        for (int& corner : polygon) corner = newIndex[size_t(corner)];
        // Rotation keeps the cyclic order of the corners; {5, 2, 9}, for example, becomes {2, 9,
        // 5}.
        std::rotate(polygon.begin(), std::min_element(polygon.begin(), polygon.end()), polygon.end());
    });
    // Equal polygons are alike: the stable order is the only one.
    parallelStableSort(polygons, std::less<std::vector<int>>(), threads);
}

}  // namespace PELK
