#include "recon/SortedNodes.h"

#include "recon/Octree.h"

namespace PELK {

void SortedNodes::set(OctNode* root, int offset, std::vector<int>* map) {
    destroy();
    depthOffset = offset;
    levels = OctNode::maxDepth(root) + 1;
    sliceStart.resize(levels);
    for (int d = 0; d < levels; ++d) sliceStart[d].assign((size_t(1) << d) + 1, 0);

    // Count per slice, then turn the counts into the positions where each slice ends.
    for (OctNode* node = root; node; node = OctNode::nextNode(root, node))
        if (Octree::isActive(node)) ++sliceStart[node->depth()][node->offset(2) + 1];
    int end = 0;
    for (int d = 0; d < levels; ++d) {
        std::vector<int>& starts = sliceStart[d];
        starts[0] = end;
        for (size_t z = 1; z < starts.size(); ++z) starts[z] += starts[z - 1];
        end = starts.back();
    }

    // Place each node at its slice's next position; entry z + 1 advances from the start of z.
    treeNodes.assign(end, nullptr);
    for (int d = 0; d < levels; ++d) {
        std::vector<int>& starts = sliceStart[d];
        for (size_t z = starts.size() - 1; z > 0; --z) starts[z] = starts[z - 1];
    }
    for (OctNode* node = root; node; node = OctNode::nextNode(root, node))
        if (Octree::isActive(node)) treeNodes[sliceStart[node->depth()][node->offset(2) + 1]++] = node;

    if (map) {
        map->resize(treeNodes.size());
        for (size_t i = 0; i < treeNodes.size(); ++i) (*map)[i] = treeNodes[i]->nodeData.nodeIndex;
    }
    for (size_t i = 0; i < treeNodes.size(); ++i) treeNodes[i]->nodeData.nodeIndex = int(i);
}

void SortedNodes::destroy() {
    sliceStart.clear();
    treeNodes.clear();
    levels = 0;
}

}  // namespace PELK
