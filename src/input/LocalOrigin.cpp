#include "input/LocalOrigin.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/Mesh.h"
#include "core/ModelNode.h"

namespace PELK {

bool fitsSinglePrecision(const osg::Vec3d& position) {
    constexpr double largest = std::numeric_limits<float>::max();
    for (int axis = 0; axis < 3; ++axis)
        if (!(std::fabs(position[axis]) <= largest)) return false;
    return true;
}

osg::Vec3d localOrigin(const osg::BoundingBoxd& box) {
    if (!box.valid()) return osg::Vec3d();
    double farthest = 0.0;
    for (int axis = 0; axis < 3; ++axis)
        farthest = std::max({farthest, std::fabs(box._min[axis]), std::fabs(box._max[axis])});
    if (farthest <= kLocalCoordinateReach) return osg::Vec3d();
    const osg::Vec3d centre = box.center();
    return osg::Vec3d(std::round(centre.x()), std::round(centre.y()), std::round(centre.z()));
}

void keepPositions(ModelNode& node, const std::vector<ReadPositions>& meshes) {
    osg::BoundingBoxd used;
    for (const ReadPositions& read : meshes)
        for (const osg::Vec3ui& t : read.mesh->triangles)
            for (int k = 0; k < 3; ++k)
                if (t[k] < read.positions.size() && fitsSinglePrecision(read.positions[t[k]]))
                    used.expandBy(read.positions[t[k]]);
    const osg::Vec3d origin = localOrigin(used);
    constexpr float infinite = std::numeric_limits<float>::infinity();
    for (const ReadPositions& read : meshes) {
        std::vector<osg::Vec3f>& vertices = read.mesh->vertices;
        vertices.clear();
        vertices.reserve(read.positions.size());
        for (const osg::Vec3d& p : read.positions)
            vertices.push_back(fitsSinglePrecision(p) ? osg::Vec3f(p - origin) : osg::Vec3f(infinite, infinite, infinite));
    }
    node.matrix = Matrixd::translate(origin);
}

}  // namespace PELK
