#include "recon/NeighborCache.h"

#include <cassert>

namespace PELK {

namespace {

// Relative offset of entry 0 of a W-wide neighbourhood, and the index of the parent itself in the
// parent-level neighbourhood it is built from (2x2x2 for W = 2, 3x3x3 otherwise).
template <int W>
struct Window {
    static constexpr int first = W == 2 ? 0 : -(W - 1) / 2;
    static constexpr int parentCentre = W == 2 ? 0 : 1;
};

// Per axis, the parent-level slot and the child bit of each of the window's W entries around the
// child `childIndex`.
template <int W>
void childAxes(int childIndex, int (&slot)[3][W], int (&bit)[3][W]) {
    constexpr int first = Window<W>::first;
    constexpr int pc = Window<W>::parentCentre;
    for (int a = 0; a < 3; ++a) {
        const int c = (childIndex >> a) & 1;
        for (int i = 0; i < W; ++i) {
            const int x = c + first + i;
            const int up = x >= 0 ? x / 2 : -1 - (-1 - x) / 2;  // floor(x / 2)
            slot[a][i] = up + pc;
            bit[a][i] = x - 2 * up;
        }
    }
}

// Calls f(i, j, k, parent-level neighbour, child index) for every entry of the W-wide
// neighbourhood of the child `childIndex` of the parent whose neighbourhood is `parent`.
template <int W, class Parent, class F>
void forEachEntry(int childIndex, Parent& parent, F&& f) {
    int slot[3][W], bit[3][W];
    childAxes<W>(childIndex, slot, bit);
    for (int i = 0; i < W; ++i)
        for (int j = 0; j < W; ++j)
            for (int k = 0; k < W; ++k)
                f(i, j, k, parent.neighbors[slot[0][i]][slot[1][j]][slot[2][k]],
                  bit[0][i] | bit[1][j] << 1 | bit[2][k] << 2);
}

// The parent-level neighbours' broods are read once each (27, or 8), not once per entry.
template <int W, class Parent>
void fillFromParent(int childIndex, const Parent& parent, Neighbors<W>& out) {
    constexpr int PW = W == 2 ? 2 : 3;
    OctNode* broods[PW * PW * PW];
    for (int s = 0; s < PW * PW * PW; ++s) {
        const OctNode* p = (&parent.neighbors[0][0][0])[s];
        broods[s] = p ? p->children : nullptr;
    }
    // Per axis, the entry's brood slot (scaled to the flat index) and child bit.
    constexpr int scale[3] = {PW * PW, PW, 1};
    int slot[3][W], bit[3][W];
    childAxes<W>(childIndex, slot, bit);
    for (int a = 0; a < 3; ++a)
        for (int i = 0; i < W; ++i) {
            slot[a][i] *= scale[a];
            bit[a][i] <<= a;
        }
    OctNode** entry = &out.neighbors[0][0][0];
    for (int i = 0; i < W; ++i)
        for (int j = 0; j < W; ++j) {
            const int slotXY = slot[0][i] + slot[1][j];
            const int bitXY = bit[0][i] | bit[1][j];
            for (int k = 0; k < W; ++k) {
                OctNode* brood = broods[slotXY + slot[2][k]];
                *entry++ = brood ? brood + (bitXY | bit[2][k]) : nullptr;
            }
        }
}

// Gives children to every existing parent-level neighbour that the window reads; false when a
// brood cannot be allocated.
template <int W, class Parent>
bool createChildren(int childIndex, Parent& parent, NodeCounter& counter) {
    bool ok = true;
    forEachEntry<W>(childIndex, parent, [&](int, int, int, OctNode* p, int) {
        if (ok && p && !p->children) ok = OctNode::initChildren(p, counter);
    });
    return ok;
}

}  // namespace

void NeighborCache::setDepth(int depth) {
    depth_ = depth;
    n3_.assign(depth + 1, Neighbors3());
    n5_.assign(depth + 1, Neighbors5());
    n2_.clear();
}

void NeighborCache::setDepth2(int depth) {
    depth_ = depth;
    n2_.assign(depth + 1, Neighbors2());
    n3_.clear();
    n5_.clear();
}

namespace {

// When a cached window may be reused.
enum class Reuse { WhenCentred, WhenCentredAndFull, Never };

// The node's W-window in `n`: reused as `reuse` allows, otherwise rebuilt from the parent's window
// that `parentWindow` gives, first creating the children it lacks when `counter` is given. Null
// when the parent's window or a brood cannot be had.
template <int W, class ParentWindow>
Neighbors<W>* window(Neighbors<W>& n, OctNode* node, Reuse reuse, NodeCounter* counter, ParentWindow&& parentWindow) {
    constexpr int centre = W == 2 ? 0 : W * W * W / 2;
    if (reuse != Reuse::Never && n.at(centre) == node && !(reuse == Reuse::WhenCentredAndFull && n.hasNull()))
        return &n;
    n.clear();
    if (!node->parent) {
        n.at(centre) = node;
        return &n;
    }
    auto* parent = parentWindow(node->parent);
    if (!parent || (counter && !createChildren<W>(node->childIndex(), *parent, *counter))) return nullptr;
    fillFromParent(node->childIndex(), *parent, n);
    return &n;
}

}  // namespace

const Neighbors3& NeighborCache::neighbors3(OctNode* node, bool refresh) {
    assert(node->depth() < int(n3_.size()));
    return *window(n3_[node->depth()], node, refresh ? Reuse::WhenCentredAndFull : Reuse::WhenCentred, nullptr,
                   [&](OctNode* parent) { return &neighbors3(parent, refresh); });
}

const Neighbors3& NeighborCache::getNeighbors(OctNode* node) { return neighbors3(node, false); }

const Neighbors3& NeighborCache::refreshNeighbors(OctNode* node) { return neighbors3(node, true); }

Neighbors3* NeighborCache::createNeighbors(OctNode* node, NodeCounter& counter) {
    assert(node->depth() < int(n3_.size()));
    return window(n3_[node->depth()], node, Reuse::WhenCentredAndFull, &counter,
                  [&](OctNode* parent) { return createNeighbors(parent, counter); });
}

const Neighbors2& NeighborCache::getNeighbors2(OctNode* node) {
    assert(node->depth() < int(n2_.size()));
    return *window(n2_[node->depth()], node, Reuse::WhenCentred, nullptr,
                   [&](OctNode* parent) { return &getNeighbors2(parent); });
}

Neighbors2* NeighborCache::createNeighbors2(OctNode* node, NodeCounter& counter) {
    assert(node->depth() < int(n2_.size()));
    return window(n2_[node->depth()], node, Reuse::WhenCentredAndFull, &counter,
                  [&](OctNode* parent) { return createNeighbors2(parent, counter); });
}

const Neighbors5& NeighborCache::getNeighbors5(OctNode* node) {
    assert(node->depth() < int(n5_.size()));
    return *window(n5_[node->depth()], node, Reuse::Never, nullptr,
                   [&](OctNode* parent) { return &refreshNeighbors(parent); });
}

const Neighbors5& NeighborCache::getFixedNeighbors5(OctNode* node) {
    assert(node->depth() < int(n5_.size()));
    return *window(n5_[node->depth()], node, Reuse::WhenCentred, nullptr,
                   [&](OctNode* parent) { return &getNeighbors(parent); });
}

Neighbors5* NeighborCache::createNeighbors5(OctNode* node, NodeCounter& counter) {
    assert(node->depth() < int(n5_.size()));
    return window(n5_[node->depth()], node, Reuse::WhenCentredAndFull, &counter,
                  [&](OctNode* parent) { return createNeighbors(parent, counter); });
}

void NeighborCache::setNeighbors(const Neighbors3& window) {
    const OctNode* centre = window.neighbors[1][1][1];
    assert(centre && centre->depth() < int(n3_.size()));
    n3_[centre->depth()] = window;
}

bool NeighborCache::getChildNeighbors(int childIndex, int depth, Neighbors3& childNeighbors) const {
    if (depth < 0 || depth >= int(n3_.size()) || !n3_[depth].neighbors[1][1][1]) return false;
    fillFromParent(childIndex, n3_[depth], childNeighbors);
    return true;
}

}  // namespace PELK
