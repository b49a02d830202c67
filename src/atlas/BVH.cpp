/*
 * Builds a bounding volume hierarchy over boxes the caller owns. Only the pointer is kept, so the
 * boxes must outlive the tree. Nodes are stored depth-first: a node's first child follows it
 * directly, its second lies secondChildOffset further on, and an offset of 0 marks a leaf. m_items
 * is a permutation of box indices in which each node covers a contiguous run. query descends only
 * into overlapping nodes and appends matching items to the caller's array without clearing it.
 */
#include "atlas/BVH.h"

#include <algorithm>

namespace atlas {
namespace internal {

namespace {

constexpr uint32_t kMaxLeafItems = 4;

struct Range {
    uint32_t first;
    uint32_t count;
    uint32_t parent;  // node whose second child this range is; UINT32_MAX otherwise
};

Vector3 minOf(const Vector3& a, const Vector3& b)
{
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z)};
}

Vector3 maxOf(const Vector3& a, const Vector3& b)
{
    return {std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z)};
}

}  // namespace

BVH::BVH(const AABB* boxes, uint32_t count) : m_boxes(boxes)
{
    if (count == 0)
        return;
    m_items.resize(count);
    for (uint32_t i = 0; i < count; i++)
        m_items[i] = i;
    m_nodes.reserve(count / 2 + 1);
    Array<Range> stack;
    stack.push_back({0, count, UINT32_MAX});
    while (!stack.isEmpty()) {
        const Range range = stack.back();
        stack.pop_back();
        const uint32_t nodeIndex = m_nodes.size();
        // A node's second child gets its index only when its range is popped, after the whole
        // first subtree is built, so the parent's offset is patched here.
        if (range.parent != UINT32_MAX)
            m_nodes[range.parent].secondChildOffset = nodeIndex - range.parent;
        Node node;
        node.firstItem = range.first;
        node.itemCount = range.count;
        node.secondChildOffset = 0;
        node.box = boxes[m_items[range.first]];
        // The node box covers every item box. The bounds of the item centres are kept separately
        // to choose the split.
        Vector3 centreMin = node.box.centre(), centreMax = centreMin;
        for (uint32_t i = 1; i < range.count; i++) {
            const AABB& box = boxes[m_items[range.first + i]];
            node.box.min = minOf(node.box.min, box.min);
            node.box.max = maxOf(node.box.max, box.max);
            const Vector3 c = box.centre();
            centreMin = minOf(centreMin, c);
            centreMax = maxOf(centreMax, c);
        }
        m_nodes.push_back(node);
        // Ranges of up to four items become leaves and keep an offset of 0.
        if (range.count <= kMaxLeafItems)
            continue;
        const Vector3 extent = centreMax - centreMin;
        int axis = 0;
        // Takes the axis with the largest centre extent, preferring x on ties. Extents (1, 3, 2)
        // give axis 1.
        if (extent.y > extent.x || extent.z > extent.x)
            axis = extent.z > extent.y ? 2 : 1;
        const float split = (centreMin[axis] + centreMax[axis]) * 0.5f;
        uint32_t middle = range.first;
        // Partitions in place: items whose centre lies below the midpoint move to the front of the
        // range.
        for (uint32_t i = range.first; i < range.first + range.count; i++) {
            if (boxes[m_items[i]].centre()[axis] < split) {
                std::swap(m_items[i], m_items[middle]);
                middle++;
            }
        }
        uint32_t firstCount = middle - range.first;
        // When every centre falls on one side, for example identical centres, the range is split
        // by count instead (7 items give 3 and 4), so each range always shrinks.
        if (firstCount == 0 || firstCount == range.count)
            firstCount = range.count / 2;
        // The first half is built next, right after its parent; the second later.
        stack.push_back({range.first + firstCount, range.count - firstCount, nodeIndex});
        stack.push_back({range.first, firstCount, UINT32_MAX});
    }
}

void BVH::query(const AABB& query, Array<uint32_t>& items) const
{
    if (m_nodes.isEmpty())
        return;
    // A fixed stack of 64 slots, with children spilling into `overflow` once it is full. Overflow
    // entries are popped first.
    uint32_t stack[64];
    uint32_t top = 0;
    stack[top++] = 0;
    Array<uint32_t> overflow;
    while (top > 0 || !overflow.isEmpty()) {
        uint32_t index;
        if (!overflow.isEmpty()) {
            index = overflow.back();
            overflow.pop_back();
        } else {
            index = stack[--top];
        }
        const Node& node = m_nodes[index];
        if (!node.box.overlaps(query))
            continue;
        if (node.secondChildOffset == 0) {
            for (uint32_t i = 0; i < node.itemCount; i++) {
                const uint32_t item = m_items[node.firstItem + i];
                // A leaf box that overlaps the query does not mean each item does, so every item
                // box is tested again.
                if (m_boxes[item].overlaps(query))
                    items.push_back(item);
            }
            continue;
        }
        // The second child is pushed before the first, so the first child is popped and visited
        // first.
        const uint32_t children[2] = {index + node.secondChildOffset, index + 1};
        for (uint32_t child : children) {
            if (top < 64)
                stack[top++] = child;
            else
                overflow.push_back(child);
        }
    }
}

}  // namespace internal
}  // namespace atlas
