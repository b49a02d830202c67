#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <osg/BoundingBox>

#include "cach/SerializeObject.h"
#include "platform/tiles/Matrix.h"
#include "spatial/AddModelParams.h"
#include "spatial/MeshRef.h"
#include "spatial/ProcessMethod.h"

namespace PELK {

class Mesh;
class Model;
class SpatialIndex;
class SpatialMesh;

// One cube of the global grid (its osg::BoundingBoxd base). Its id, "<prefix>_<level>_<x>_<y>_<z>",
// is the key of its "treenode" record; nodes go to the store directly, never into the cache's map.
class SpatialIndexNode : public osg::BoundingBoxd, public SerializeObject {
public:
    static constexpr const char* cachType = "treenode";

    // `level` is clamped to 0..30; a null index makes an opaque node.
    explicit SpatialIndexNode(SpatialIndex* index = nullptr, int32_t x = 0, int32_t y = 0, int32_t z = 0,
                              int32_t level = 0);

    // The "treenode" record: references, results, kept pieces, child coordinates and methods.
    bool save(CachManager& cache) override;
    // The record save writes.
    nlohmann::json record() const;
    // Replaces children (made, not loaded), cutMeshes, results, keptMeshes, resultId, methods and us
    // from the record (a record without kept pieces gives none); while the cache is disabled, the
    // record of the same cube in the node's tree in memory. A missing or damaged record leaves the node unchanged and returns false.
    bool load(CachManager& cache) override;
    // Appends the ids of the "mesh" records a "treenode" record refers to (pieces, results, kept
    // pieces and the geometry result); false for a record that does not tell them.
    static bool recordMeshes(const nlohmann::json& record, std::vector<std::string>& ids);
    // Children first, then this node; always true.
    bool saveAll(CachManager& cache);
    // This node, then the children its record names; always true.
    bool loadAll(CachManager& cache);

    // Makes the eight children at level + 1 (never past the deepest level).
    void split();
    // Keeps this node's cut of `piece` from params.minLevel down and passes it on to the children;
    // a crowded leaf splits down to params.maxLevel. False when the piece misses the cube, nothing
    // of it remains after the cut, or it cannot be stored.
    bool addMesh(const std::shared_ptr<SpatialMesh>& piece, const AddModelParams& params);
    // The pieces of cutMeshes that load, in order.
    std::vector<std::shared_ptr<SpatialMesh>> loadCutedMeshes();

    // Node-local space: the cube maps to [-0.5, 0.5] on every axis.
    Matrixd localMatrix() const;
    std::shared_ptr<Mesh> toLocal(const std::shared_ptr<SpatialMesh>& piece) const;
    std::shared_ptr<SpatialMesh> toWorld(const std::shared_ptr<Mesh>& mesh) const;
    // Adds the node-local form of a piece to the model's meshes and root node.
    bool addMeshToModel(const std::shared_ptr<SpatialMesh>& piece, Model& model, bool loadTextures);
    bool addMeshToModelById(const std::string& pieceId, Model& model, bool loadTextures);
    // The cache of the node's tree, which its pieces and records go to; the node needs an index.
    CachManager& cache() const;

    int32_t x = 0;
    int32_t y = 0;
    int32_t z = 0;
    int32_t level = 0;
    std::string prefix;  // "o" opaque, "a" transparent
    double tileSize = 0;
    std::vector<std::shared_ptr<SpatialIndexNode>> children;  // none or eight
    std::vector<MeshRef> cutMeshes;
    std::string resultId;
    GeometryProcessMethod geometryMethod = GeometryProcessMethod::UnProcess;
    std::vector<MeshRef> keptMeshes;
    TextureProcessMethod textureMethod = TextureProcessMethod::UnProcess;
    std::vector<MeshRef> results;
    bool us = false;
    SpatialIndex* index = nullptr;  // not owned
};

// Whether the node has a next level that the passes work: children, above `maxLevel`. Below it the
// node stands for its children (rebuilt from them, one atlas, compared with them by the level check);
// without it the node is the last level over its pieces.
bool hasNextLevel(const SpatialIndexNode& node, int32_t maxLevel);

}  // namespace PELK
