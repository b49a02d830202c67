#include "spatial/OctreeGrid.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace PELK {

int32_t clampLevel(int64_t level) {
    return static_cast<int32_t>(std::clamp<int64_t>(level, 0, kMaxTreeLevel));
}

double tileSizeOfLevel(int32_t level) {
    const int32_t cells = int32_t(1) << clampLevel(level);
    return kRootEdge / cells;
}

osg::BoundingBoxd cubeOf(int32_t level, int32_t x, int32_t y, int32_t z) {
    if (level <= 0) {
        return osg::BoundingBoxd(-kRootHalfExtent, -kRootHalfExtent, -kRootHalfExtent, kRootHalfExtent,
                                 kRootHalfExtent, kRootHalfExtent);
    }
    // Each face is k times the edge, rounded once: the cubes on both sides of a face, and the cubes of
    // every level in its plane, share the same value (x * size + size may differ from it by a step).
    const double size = tileSizeOfLevel(level);
    auto face = [size](int32_t k) { return double(k) * size; };
    return osg::BoundingBoxd(face(x), face(y), face(z), double(int64_t(x) + 1) * size, double(int64_t(y) + 1) * size,
                             double(int64_t(z) + 1) * size);
}

std::string nodeIdOf(const std::string& prefix, int32_t level, int32_t x, int32_t y, int32_t z) {
    return prefix + "_" + std::to_string(level) + "_" + std::to_string(x) + "_" + std::to_string(y) + "_" +
           std::to_string(z);
}

std::array<GridCoord, 8> childCoordinates(int32_t level, int32_t x, int32_t y, int32_t z) {
    const int64_t first = level <= 0 ? -1 : 0;
    const int64_t bx = level <= 0 ? 0 : 2 * int64_t(x);
    const int64_t by = level <= 0 ? 0 : 2 * int64_t(y);
    const int64_t bz = level <= 0 ? 0 : 2 * int64_t(z);
    std::array<GridCoord, 8> out{};
    int n = 0;
    for (int64_t i = first; i <= first + 1; ++i)
        for (int64_t j = first; j <= first + 1; ++j)
            for (int64_t k = first; k <= first + 1; ++k)
                out[n++] = {static_cast<int32_t>(bx + i), static_cast<int32_t>(by + j), static_cast<int32_t>(bz + k)};
    return out;
}

uint64_t cubesSpanned(const osg::BoundingBoxd& box, int32_t level) {
    constexpr uint64_t kUnbounded = std::numeric_limits<uint64_t>::max();
    for (int i = 0; i < 3; ++i)
        if (!std::isfinite(box._min[i]) || !std::isfinite(box._max[i])) return kUnbounded;
    if (!box.valid()) return 0;
    const int32_t l = clampLevel(level);
    // Level 0 has the root cube only; from level 1 on the cube indices run -half .. half - 1.
    const double half = l == 0 ? 0.5 : double(int64_t(1) << (l - 1));
    const double size = tileSizeOfLevel(l);
    const double origin = l == 0 ? -kRootHalfExtent : 0.0;
    double count = 1;
    for (int i = 0; i < 3; ++i) {
        // A minimum on a cube face touches the cube below it as well.
        const double first = std::max(std::ceil((box._min[i] - origin) / size) - 1, l == 0 ? 0.0 : -half);
        const double last = std::min(std::floor((box._max[i] - origin) / size), l == 0 ? 0.0 : half - 1);
        if (last < first) return 0;
        count *= last - first + 1;
    }
    return count >= double(kUnbounded) ? kUnbounded : uint64_t(count);
}

bool gridCoordValid(int32_t level, int64_t x, int64_t y, int64_t z) {
    if (level < 0 || level > kMaxTreeLevel) return false;
    if (level == 0) return x == 0 && y == 0 && z == 0;
    const int64_t half = int64_t(1) << (level - 1);
    auto in = [half](int64_t v) { return v >= -half && v < half; };
    return in(x) && in(y) && in(z);
}

}  // namespace PELK
