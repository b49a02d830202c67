#pragma once
// Bounding-volume hierarchy over axis-aligned boxes, built once, queried with a box.
#include <cstdint>

#include "atlas/Array.h"
#include "atlas/Vector.h"

namespace atlas {
namespace internal {

struct AABB {
    Vector3 min;
    Vector3 max;
    AABB() = default;
    AABB(const Vector3& min_, const Vector3& max_) : min(min_), max(max_) {}
    // A point grown by epsilon on every axis.
    AABB(const Vector3& point, float epsilon)
        : min(point - Vector3(epsilon, epsilon, epsilon)), max(point + Vector3(epsilon, epsilon, epsilon))
    {
    }
    Vector3 centre() const { return (min + max) * 0.5f; }
    // Touching boxes overlap.
    bool overlaps(const AABB& o) const
    {
        return min.x <= o.max.x && o.min.x <= max.x && min.y <= o.max.y && o.min.y <= max.y && min.z <= o.max.z &&
               o.min.z <= max.z;
    }
};

class BVH {
public:
    BVH(const AABB* boxes, uint32_t count);
    // Appends every item whose box overlaps `query`; the order is unspecified.
    void query(const AABB& query, Array<uint32_t>& items) const;
    uint32_t nodeCount() const { return m_nodes.size(); }

private:
    struct Node {
        AABB box;
        uint32_t firstItem;
        uint32_t itemCount;
        uint32_t secondChildOffset;  // 0 for a leaf
    };

    const AABB* m_boxes;
    Array<uint32_t> m_items;
    Array<Node> m_nodes;
};

}  // namespace internal
}  // namespace atlas
