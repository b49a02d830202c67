#include "spatial/NextLevelRing.h"

#include "cach/CachManager.h"
#include "spatial/OctreeGrid.h"
#include "spatial/SpatialIndexNode.h"

namespace PELK {

namespace {

// Most cubes of a ring have no record: asking first keeps their absence out of the error lines
// that a failed read writes.
bool recordStored(CachManager& cache, const SpatialIndexNode& node) {
    if (!cache.enable) return true;  // load finds the cube in the tree in memory, or not
    return cache.serializer && cache.serializer->exists(node.id, SpatialIndexNode::cachType);
}

}  // namespace

std::vector<std::shared_ptr<SpatialIndexNode>> loadNextLevelRing(const SpatialIndexNode& node) {
    CachManager& cache = node.cache();
    std::vector<std::shared_ptr<SpatialIndexNode>> ring;
    if (node.level >= kMaxTreeLevel) return ring;
    const int32_t level = node.level + 1;
    for (int i = -1; i <= 2; ++i)
        for (int j = -1; j <= 2; ++j)
            for (int k = -1; k <= 2; ++k) {
                const int64_t x = 2 * int64_t(node.x) + i, y = 2 * int64_t(node.y) + j, z = 2 * int64_t(node.z) + k;
                if (!gridCoordValid(level, x, y, z)) continue;
                auto next = std::make_shared<SpatialIndexNode>(node.index, int32_t(x), int32_t(y), int32_t(z), level);
                if (recordStored(cache, *next) && next->load(cache)) ring.push_back(next);
            }
    return ring;
}

}  // namespace PELK
