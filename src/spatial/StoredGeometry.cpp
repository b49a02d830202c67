/*
 * Reads a mesh record's geometry without adding anything to the cache. An object already in the
 * cache's memory is shared through `held`. Otherwise the store's record is read, and only its "g"
 * object and bytes are decoded into `read`. view() and vertices() use `held` when it is set, else
 * `read`.
 */
#include "spatial/StoredGeometry.h"

#include <nlohmann/json.hpp>

#include "cach/CachManager.h"
#include "spatial/MeshRecord.h"
#include "spatial/SpatialMesh.h"

namespace PELK {

MeshView StoredGeometry::view() const { return held ? held->view() : MeshView(read); }

const std::vector<osg::Vec3d>& StoredGeometry::vertices() const { return held ? held->vertices : read.vertices; }

bool readStoredGeometry(CachManager& cache, const std::string& id, StoredGeometry& out) {
    // An entry under this id whose object is not a SpatialMesh gives false, and the store is then
    // not consulted.
    const auto found = cache.memory.find({id, SpatialMesh::cachType});
    if (found != cache.memory.end()) {
        out.held = std::dynamic_pointer_cast<SpatialMesh>(found->second);
        return bool(out.held);
    }
    if (!cache.enable || !cache.serializer) return false;
    nlohmann::json record;
    std::string bytes;
    if (!cache.serializer->read(id, SpatialMesh::cachType, record, bytes)) return false;
    const auto g = record.is_object() ? record.find("g") : record.end();
    std::string error;
    return g != record.end() && g->is_object() && decodeMeshGeometry(*g, bytes, out.read, error);
}

}  // namespace PELK
