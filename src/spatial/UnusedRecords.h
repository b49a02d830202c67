#pragma once
// The object cache's records that no tree refers to any more.
#include <cstddef>
#include <vector>

namespace PELK {

class CachManager;
class SpatialIndexNode;

struct DroppedRecords {
    size_t meshes = 0;
    size_t textures = 0;
};

// Drops from `cache` the "mesh" records that neither a stored "treenode" record nor a node under `roots` refers
// to, and the "texture" records that only those meshes used; then gives the file's space back.
// Textures no mesh ever used, the trees and the model records stay. False (after a WARNING line)
// when a record of the trees cannot be read, so that nothing is dropped, or when a record stays.
bool dropUnusedRecords(CachManager& cache, const std::vector<const SpatialIndexNode*>& roots, DroppedRecords& dropped);

}  // namespace PELK
