#pragma once
// The geometry of a mesh record for measuring it, without loading its material and textures.
#include <memory>
#include <string>
#include <vector>

#include "spatial/MeshArrays.h"

namespace PELK {

class CachManager;
class SpatialMesh;

// A mesh record's geometry: the object the cache holds in memory, or the record's arrays read from
// the store.
struct StoredGeometry {
    std::shared_ptr<SpatialMesh> held;
    MeshArrays read;
    MeshView view() const;
    const std::vector<osg::Vec3d>& vertices() const;
};

// Reads the geometry of the mesh record `id` from the cache's memory or store, adding nothing to
// the cache; false when there is no such record or it cannot be read.
bool readStoredGeometry(CachManager& cache, const std::string& id, StoredGeometry& out);

}  // namespace PELK
