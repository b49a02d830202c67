/*
 * Walks the tree level by level until one level holds at least minNodes nodes or no level lies
 * below. Every level passed over is appended to above, and the last level reached becomes the
 * frontier.
 */
#include "recon/TreeFrontier.h"

namespace PELK {

TreeFrontier treeFrontier(OctNode* root, size_t minNodes) {
    TreeFrontier cut;
    std::vector<OctNode*> level{root}, next;
    while (level.size() < minNodes) {
        next.clear();
        for (OctNode* node : level)
            if (node->children)
                for (int c = 0; c < 8; ++c) next.push_back(node->children + c);
        // Leaves at the deepest depth: the cut stays there.
        if (next.empty()) break;
        // A level goes into above only when a deeper level exists, so the frontier is never
        // repeated in above.
        cut.above.insert(cut.above.end(), level.begin(), level.end());
        level.swap(next);
    }
    cut.nodes = std::move(level);
    return cut;
}

}  // namespace PELK
