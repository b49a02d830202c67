#pragma once
// Per-thread cache of node neighbourhoods, one per global depth. A neighbourhood is built from the
// parent's cached one (the neighbour at relative offset r of a node with child bit c on an axis is
// child (c + r) mod 2 of the parent's neighbour at floor((c + r) / 2)), so a walk in tree order
// mostly rebuilds the deepest level only.
#include <vector>

#include "recon/NodeCounter.h"
#include "recon/OctNode.h"

namespace PELK {

// W^3 node pointers indexed [x][y][z] (z fastest). For W = 3 and 5 the centre entry is the node
// and the others are at relative offsets -(W-1)/2 .. (W-1)/2; for W = 2 entry 0 is the node and
// the others its +1 neighbours.
template <int W>
struct Neighbors {
    OctNode* neighbors[W][W][W];

    Neighbors() { clear(); }
    void clear() {
        for (int i = 0; i < W * W * W; ++i) at(i) = nullptr;
    }
    OctNode*& at(int i) { return (&neighbors[0][0][0])[i]; }
    OctNode* at(int i) const { return (&neighbors[0][0][0])[i]; }
    bool hasNull() const {
        for (int i = 0; i < W * W * W; ++i)
            if (!at(i)) return true;
        return false;
    }
};

using Neighbors2 = Neighbors<2>;
using Neighbors3 = Neighbors<3>;
using Neighbors5 = Neighbors<5>;

// One cache belongs to one thread. Its depth is a global depth; nodes asked for must not be deeper.
class NeighborCache {
public:
    // Frees the neighbourhoods and allocates depth + 1 empty 3x3x3 (and 5x5x5) ones.
    void setDepth(int depth);
    // Frees the neighbourhoods and allocates depth + 1 empty 2x2x2 ones.
    void setDepth2(int depth);
    int depth() const { return depth_; }

    // 3x3x3, reused while its centre is the node; missing nodes stay null.
    const Neighbors3& getNeighbors(OctNode* node);
    // 3x3x3, also rebuilt when an entry is null; missing nodes stay null.
    const Neighbors3& refreshNeighbors(OctNode* node);
    // 3x3x3, rebuilt like refreshNeighbors; missing children of existing neighbours are created.
    // Null when a brood cannot be allocated.
    Neighbors3* createNeighbors(OctNode* node, NodeCounter& counter);
    // 2x2x2, reused while entry 0 is the node; missing nodes stay null.
    const Neighbors2& getNeighbors2(OctNode* node);
    // 2x2x2, also rebuilt when an entry is null; missing children are created. Null when a brood
    // cannot be allocated.
    Neighbors2* createNeighbors2(OctNode* node, NodeCounter& counter);
    // 5x5x5 from the parent's refreshed 3x3x3, always rebuilt; missing nodes stay null.
    const Neighbors5& getNeighbors5(OctNode* node);
    // 5x5x5 for a tree that does not change while the cache is in use: reused while its centre
    // is the node, else built from the parent's 3x3x3 as getNeighbors gives it.
    const Neighbors5& getFixedNeighbors5(OctNode* node);
    // 5x5x5 from the parent's created 3x3x3, rebuilt when its centre is not the node or an entry
    // is null; missing children are created. Null when a brood cannot be allocated.
    Neighbors5* createNeighbors5(OctNode* node, NodeCounter& counter);
    // Takes `window` as the cached 3x3x3 of its centre node (which must not be deeper than the
    // cache's depth); it must hold that node's neighbours as they are.
    void setNeighbors(const Neighbors3& window);
    // 3x3x3 of the child at `childIndex` of the node whose neighbourhood is cached at `depth`
    // (always computed; missing nodes null); false when that depth holds no neighbourhood.
    bool getChildNeighbors(int childIndex, int depth, Neighbors3& childNeighbors) const;

private:
    const Neighbors3& neighbors3(OctNode* node, bool refresh);

    int depth_ = -1;
    std::vector<Neighbors3> n3_;
    std::vector<Neighbors5> n5_;
    std::vector<Neighbors2> n2_;
};

}  // namespace PELK
