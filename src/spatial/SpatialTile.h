#pragma once
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/tiles/cesium/CesiumB3dm.h"
#include "platform/tiles/cesium/CesiumTile.h"
#include "platform/tiles/cesium/MemoryTexture.h"
#include "spatial/MeshRef.h"

namespace PELK {

class CachManager;
class Texture;

// A tile of the tile set made from the octrees. Its content is built from cached pieces only while
// the tile set is saved, one tile at a time, and released right after it was written.
class SpatialTile : public Cesium::CesiumTile {
public:
    // Adds the cached piece `id` to `content` as one mesh in the index frame, and grows the tile's
    // box by it. False (after an ERROR line for a piece that does not load) when nothing was added.
    // The mesh's texture is converted by convertTextures.
    bool createB3dm(Cesium::CesiumB3dm& content, const std::string& id);
    // Gives the meshes createB3dm added their converted textures; touches only this tile, so tiles
    // convert on several threads at once.
    void convertTextures();
    // The texture converted for the writer, once per tile; null when it cannot be converted.
    std::shared_ptr<Cesium::MemoryTexture> getTexture(const std::shared_ptr<Texture>& texture);

    // Whether the tile names pieces to build its content from.
    bool hasContent() const { return !resultMeshID.empty() || !resultMeshes.empty(); }

    std::string resultMeshID;          // one piece forming the content
    std::vector<MeshRef> resultMeshes;  // several pieces, used when resultMeshID is empty
    std::map<std::string, std::shared_ptr<Cesium::MemoryTexture>> textures;  // by texture id
    CachManager* cache = nullptr;  // the cache of the tree the pieces come from (not owned); none loads nothing

protected:
    // Called for every tile by the writer, children first (saveThis, or its steps below). A tile
    // with pieces builds its content and writes it (unless the output's skip count says an earlier
    // run did); a tile without takes the box of its children and the largest edge of that box as its
    // error.
    //
    // prepareThis loads the pieces (the object cache is used on the writer's calling thread only)
    // and decides whether the content is written; encodeThis converts the textures and encodes the
    // content; finishThis writes it, counts the tile and steps the progress stage.
    bool prepareThis(Cesium::CesiumOutput* output) override;
    void encodeThis() override;
    bool finishThis(Cesium::CesiumOutput* output) override;

private:
    // Meshes of the content waiting for their converted texture.
    std::vector<std::pair<std::shared_ptr<Cesium::Mesh>, std::shared_ptr<Texture>>> pendingTextures;
    bool writeContent = false;  // prepareThis: the content is to be written, not skipped
};

}  // namespace PELK
