/*
 * Takes pieces into a node's float frame and back, remembering each float position's exact double
 * position so that toWorld restores vertices that come back unchanged; toLocal or remember must
 * run first for anything to be restored.
 */
#include "spatial/LocalRoundTrip.h"

#include "core/Mesh.h"
#include "spatial/SpatialMesh.h"

namespace PELK {

LocalRoundTrip::LocalRoundTrip(const SpatialIndexNode& node)
    : frame_(node.index, node.x, node.y, node.z, node.level) {
    // A node made by hand may carry another cube than its grid coordinates give.
    static_cast<osg::BoundingBoxd&>(frame_) = node;
    // The base assignment above copies only the cube, so the edge is set on its own.
    frame_.tileSize = node.tileSize;
}

std::shared_ptr<Mesh> LocalRoundTrip::toLocal(const std::shared_ptr<SpatialMesh>& piece) {
    if (!piece) return nullptr;
    std::shared_ptr<Mesh> local = frame_.toLocal(piece);
    // emplace keeps the first exact position under a float key; a later vertex rounding to the
    // same floats does not replace it.
    for (size_t i = 0; i < piece->vertices.size() && i < local->vertices.size(); ++i)
        exact_.emplace(local->vertices[i], piece->vertices[i]);
    return local;
}

void LocalRoundTrip::remember(const SpatialMesh& piece) {
    const Matrixd toLocal = frame_.localMatrix();
    exact_.reserve(exact_.size() + piece.vertices.size());
    for (const osg::Vec3d& v : piece.vertices) exact_.emplace(osg::Vec3f(toLocal.preMult(v)), v);
}

std::shared_ptr<SpatialMesh> LocalRoundTrip::toWorld(const std::shared_ptr<Mesh>& local, std::vector<bool>* exact) const {
    std::shared_ptr<SpatialMesh> world = frame_.toWorld(local);
    // Sized to the world mesh and all false, so it is empty for a null result.
    if (exact) exact->assign(world ? world->vertices.size() : 0, false);
    if (!world || exact_.empty()) return world;
    for (size_t i = 0; i < local->vertices.size() && i < world->vertices.size(); ++i) {
        const auto found = exact_.find(local->vertices[i]);
        if (found == exact_.end()) continue;
        world->vertices[i] = found->second;
        if (exact) (*exact)[i] = true;
    }
    // Restored positions may differ from the converted ones, so the bound is taken again.
    world->computeBound();
    return world;
}

}  // namespace PELK
