/*
 * Finds the cache's mesh and texture records that no tree refers to and removes them. Mesh ids
 * come from the in-memory trees and from every stored tree node record; one unreadable node record
 * stops everything. The mesh records are then split into used and unused, with the textures of
 * each side collected. Unused meshes go, and textures named only by unused meshes go too, unless
 * some used mesh's textures could not be read. Removals run in one transaction, followed by
 * compaction.
 */
#include "spatial/UnusedRecords.h"

#include <set>
#include <string>

#include <glog/logging.h>

#include "cach/CachManager.h"
#include "core/Texture.h"
#include "spatial/SpatialIndexNode.h"
#include "spatial/SpatialMesh.h"

namespace PELK {

namespace {

void addTreeMeshes(const SpatialIndexNode* node, std::set<std::string>& ids) {
    if (!node) return;
    for (const std::vector<MeshRef>* refs : {&node->cutMeshes, &node->keptMeshes, &node->results})
        for (const MeshRef& ref : *refs) ids.insert(ref.id);
    if (!node->resultId.empty()) ids.insert(node->resultId);
    for (const auto& child : node->children) addTreeMeshes(child.get(), ids);
}

}  // namespace

bool dropUnusedRecords(CachManager& cache, const std::vector<const SpatialIndexNode*>& roots, DroppedRecords& dropped) {
    dropped = DroppedRecords();
    // Without a serializer nothing is stored: success with zero counts.
    if (!cache.serializer) return true;
    CachSerialize& store = *cache.serializer;

    std::set<std::string> usedMeshes;
    for (const SpatialIndexNode* root : roots) addTreeMeshes(root, usedMeshes);
    bool readable = true;
    std::vector<std::string> ids;
    const bool nodesListed = store.forEach(SpatialIndexNode::cachType, [&](const std::string&, const nlohmann::json& record) {
        ids.clear();
        // The && keeps readable false once any record fails, while the walk still goes on over the
        // rest.
        readable = SpatialIndexNode::recordMeshes(record, ids) && readable;
        usedMeshes.insert(ids.begin(), ids.end());
    });
    if (!nodesListed || !readable) {
        LOG(WARNING) << "cach records not dropped: the tree records cannot all be read";
        return false;
    }

    // A used mesh whose textures cannot be told might use any texture: then no texture goes.
    bool texturesKnown = true;
    std::set<std::string> usedTextures, droppedMeshTextures;
    std::vector<std::string> unusedMeshes;
    const bool meshesListed = store.forEach(SpatialMesh::cachType, [&](const std::string& id, const nlohmann::json& record) {
        ids.clear();
        const bool known = SpatialMesh::recordTextures(record, ids);
        // A texture named by both a used and an unused mesh lands in both sets, and the filter
        // below keeps it.
        if (usedMeshes.count(id)) {
            texturesKnown = known && texturesKnown;
            usedTextures.insert(ids.begin(), ids.end());
        } else {
            unusedMeshes.push_back(id);
            droppedMeshTextures.insert(ids.begin(), ids.end());
        }
    });
    if (!meshesListed) {
        LOG(WARNING) << "cach records not dropped: the mesh records cannot all be read";
        return false;
    }
    std::vector<std::string> unusedTextures;
    if (texturesKnown)
        for (const std::string& id : droppedMeshTextures)
            if (!usedTextures.count(id)) unusedTextures.push_back(id);
    // Nothing to drop: no transaction and no compaction.
    if (unusedMeshes.empty() && unusedTextures.empty()) return true;

    store.beginTransaction();
    for (const std::string& id : unusedMeshes) dropped.meshes += cache.remove(id, SpatialMesh::cachType);
    for (const std::string& id : unusedTextures) dropped.textures += cache.remove(id, Texture::cachType);
    store.commitTransaction();
    // Compaction runs even when some removals failed; its result decides the return only when
    // every record went.
    const bool compacted = store.compact();
    if (dropped.meshes < unusedMeshes.size() || dropped.textures < unusedTextures.size()) {
        LOG(WARNING) << "cach records not all dropped: " << unusedMeshes.size() - dropped.meshes << " meshes, "
                     << unusedTextures.size() - dropped.textures << " textures stay";
        return false;
    }
    return compacted;
}

}  // namespace PELK
