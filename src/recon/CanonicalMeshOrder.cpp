#include "recon/CanonicalMeshOrder.h"

#include <algorithm>
#include <numeric>
#include <tuple>

namespace PELK {

namespace {

auto sortKey(const PlyColorAndValueVertex<float>& v) {
    return std::make_tuple(v.point[0], v.point[1], v.point[2], v.value, v.color[0], v.color[1], v.color[2]);
}

}  // namespace

void canonicalMeshOrder(std::vector<PlyColorAndValueVertex<float>>& vertices,
                        std::vector<std::vector<int>>& polygons) {
    std::vector<int> order(vertices.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return sortKey(vertices[a]) < sortKey(vertices[b]); });
    std::vector<int> newIndex(vertices.size());
    std::vector<PlyColorAndValueVertex<float>> sorted(vertices.size());
    for (size_t k = 0; k < order.size(); ++k) {
        newIndex[size_t(order[k])] = int(k);
        sorted[k] = vertices[size_t(order[k])];
    }
    vertices.swap(sorted);

    for (std::vector<int>& polygon : polygons) {
        for (int& corner : polygon) corner = newIndex[size_t(corner)];
        std::rotate(polygon.begin(), std::min_element(polygon.begin(), polygon.end()), polygon.end());
    }
    std::sort(polygons.begin(), polygons.end());
}

}  // namespace PELK
