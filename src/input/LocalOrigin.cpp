/*
 * Stores positions read in double precision as single-precision offsets from an origin near the
 * model, and puts the origin into the node's matrix. keepPositions collects each position that a
 * triangle uses, once per mesh. localOrigin picks their rounded per-axis median when it lies far
 * from zero and every offset fits. Then every position, used or not, is rewritten relative to that
 * origin. fitsSinglePrecision is the test for both steps.
 */
#include "input/LocalOrigin.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <osg/BoundingBox>

#include "core/Mesh.h"
#include "core/ModelNode.h"

namespace PELK {

bool fitsSinglePrecision(const osg::Vec3d& position) {
    constexpr double largest = std::numeric_limits<float>::max();
    for (int axis = 0; axis < 3; ++axis)
        if (!(std::fabs(position[axis]) <= largest)) return false;
    return true;
}

osg::Vec3d localOrigin(std::vector<osg::Vec3d> used) {
    if (used.empty()) return osg::Vec3d();
    osg::BoundingBoxd box;
    for (const osg::Vec3d& p : used) box.expandBy(p);
    osg::Vec3d median;
    const auto middle = used.begin() + std::ptrdiff_t(used.size() / 2);
    for (int axis = 0; axis < 3; ++axis) {
        // Each axis has its own median, so the origin need not be any one position. For (0, 10000,
        // 0), (1, 0, 0) and (20000, 20000, 0), x gives 1, y gives 10000 and z gives 0. With an
        // even count, middle is the upper of the two middle entries. `used` is taken by value, so
        // only the copy is reordered.
        std::nth_element(used.begin(), middle, used.end(),
                         [axis](const osg::Vec3d& a, const osg::Vec3d& b) { return a[axis] < b[axis]; });
        median[axis] = std::round((*middle)[axis]);
    }
    bool far = false;
    for (int axis = 0; axis < 3; ++axis) far = far || std::fabs(median[axis]) > kLocalCoordinateReach;
    // If every axis of the median is within reach, or the box corners would not fit relative to
    // it, the origin stays at 0,0,0.
    if (!far || !fitsSinglePrecision(box._min - median) || !fitsSinglePrecision(box._max - median)) return osg::Vec3d();
    return median;
}

void keepPositions(ModelNode& node, const std::vector<ReadPositions>& meshes) {
    std::vector<osg::Vec3d> used;
    for (const ReadPositions& read : meshes) {
        // A vertex shared by many triangles is counted once, so it weighs once in the median.
        // Indices past the positions and positions that single precision cannot hold are skipped.
        std::vector<bool> taken(read.positions.size(), false);
        for (const osg::Vec3ui& t : read.mesh->triangles)
            for (int k = 0; k < 3; ++k)
                if (t[k] < read.positions.size() && !taken[t[k]] && fitsSinglePrecision(read.positions[t[k]])) {
                    taken[t[k]] = true;
                    used.push_back(read.positions[t[k]]);
                }
    }
    const osg::Vec3d origin = localOrigin(std::move(used));
    constexpr float infinite = std::numeric_limits<float>::infinity();
    for (const ReadPositions& read : meshes) {
        std::vector<osg::Vec3f>& vertices = read.mesh->vertices;
        // Vertices are replaced one per position, so the triangles' indices stay valid and the
        // vertex count never changes.
        vertices.clear();
        vertices.reserve(read.positions.size());
        for (const osg::Vec3d& p : read.positions) {
            const osg::Vec3d relative = p - origin;
            vertices.push_back(fitsSinglePrecision(relative) ? osg::Vec3f(relative)
                                                             : osg::Vec3f(infinite, infinite, infinite));
        }
    }
    // The matrix is replaced, not combined; with the zero origin it is the identity translation.
    node.matrix = Matrixd::translate(origin);
}

}  // namespace PELK
