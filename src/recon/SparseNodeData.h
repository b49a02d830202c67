#pragma once
// Data for some nodes of a tree: `indices` maps a node's number to its entry in `data` (-1 for
// none); entries are kept in the order they were made.
#include <cstddef>
#include <vector>

#include "recon/OctNode.h"

namespace PELK {

template <class T>
struct SparseNodeData {
    std::vector<int> indices;
    std::vector<T> data;

    const T* at(const OctNode* node) const {
        const int i = node->nodeData.nodeIndex;
        if (i < 0 || i >= int(indices.size()) || indices[i] < 0) return nullptr;
        return &data[indices[i]];
    }
    T* at(const OctNode* node) { return const_cast<T*>(static_cast<const SparseNodeData&>(*this).at(node)); }

    // The node's entry, made zero when missing.
    T& entry(const OctNode* node) {
        const int i = node->nodeData.nodeIndex;
        if (i >= int(indices.size())) indices.resize(size_t(i) + 1, -1);
        if (indices[i] < 0) {
            indices[i] = int(data.size());
            data.push_back(T{});
        }
        return data[indices[i]];
    }

    // Follows a renumbering of the nodes: map[new] is a node's old number; entries stay put.
    void remapIndices(const std::vector<int>& map) {
        std::vector<int> remapped(map.size(), -1);
        for (size_t k = 0; k < map.size(); ++k)
            if (map[k] >= 0 && map[k] < int(indices.size())) remapped[k] = indices[map[k]];
        indices.swap(remapped);
    }
};

}  // namespace PELK
