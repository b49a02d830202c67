#include "spatial/OctreeGrid.h"

#include <algorithm>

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
    const double size = tileSizeOfLevel(level);
    const double x0 = x * size, y0 = y * size, z0 = z * size;
    return osg::BoundingBoxd(x0, y0, z0, x0 + size, y0 + size, z0 + size);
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

bool gridCoordValid(int32_t level, int64_t x, int64_t y, int64_t z) {
    if (level < 0 || level > kMaxTreeLevel) return false;
    if (level == 0) return x == 0 && y == 0 && z == 0;
    const int64_t half = int64_t(1) << (level - 1);
    auto in = [half](int64_t v) { return v >= -half && v < half; };
    return in(x) && in(y) && in(z);
}

}  // namespace PELK
