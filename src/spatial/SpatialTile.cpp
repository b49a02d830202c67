#include "spatial/SpatialTile.h"

#include <algorithm>
#include <array>

#include <glog/logging.h>

#include "cach/CachManager.h"
#include "core/Texture.h"
#include "progress/TaskReporter.h"
#include "spatial/SpatialMesh.h"
#include "spatial/TilesOutput.h"

namespace PELK {

namespace {

// The error of a tile without content. A tile with no box at all is pruned before the index is
// written; 0 keeps it from ever carrying a negative error.
float largestEdge(const osg::BoundingBoxd& box) {
    if (!box.valid()) return 0.0f;
    return float(std::max({box.xMax() - box.xMin(), box.yMax() - box.yMin(), box.zMax() - box.zMin()}));
}

// The colour the atlas bake gives an untextured piece: its material colour, with the alpha only a
// piece of the transparent tree keeps (colour alpha times opacity); the opaque tree's atlases are opaque.
std::array<float, 4> untexturedColor(const Material& material) {
    const osg::Vec4f& c = material.color;
    const bool transparent = material.opacity < 1.0f || material.opacityTexture;
    return {c.r(), c.g(), c.b(), transparent ? c.a() * material.opacity : 1.0f};
}

}  // namespace

std::shared_ptr<Cesium::MemoryTexture> SpatialTile::getTexture(const std::shared_ptr<Texture>& texture) {
    if (!texture) return nullptr;
    // Stored textures are converted once per tile; one without an id has no key to share.
    auto found = texture->id.empty() ? textures.end() : textures.find(texture->id);
    if (found != textures.end()) return found->second;

    // The texture's words as RGBA bytes, as its stored image decodes: alpha only with four channels.
    // Copied, not encoded and decoded again: every JPEG generation spreads colour across the 2 x 2
    // texel blocks of its subsampled chroma, and the tile's own encoding is one more.
    if (texture->pixels.empty() && cache) texture->load(*cache);
    const int width = texture->width, height = texture->height;
    const size_t count = size_t(std::max(0, width)) * size_t(std::max(0, height));
    if (width <= 0 || height <= 0 || texture->pixels.size() < count) return nullptr;
    const bool alpha = texture->channels == 4;
    std::vector<unsigned char> rgba(count * 4);
    for (size_t i = 0; i < count; ++i) {
        const uint32_t word = texture->pixels[i];
        rgba[i * 4] = static_cast<unsigned char>(word & 0xFF);
        rgba[i * 4 + 1] = static_cast<unsigned char>((word >> 8) & 0xFF);
        rgba[i * 4 + 2] = static_cast<unsigned char>((word >> 16) & 0xFF);
        rgba[i * 4 + 3] = alpha ? static_cast<unsigned char>(word >> 24) : 255;
    }
    // The writer's row 0 is what v = 0 samples, the last row of the texture.
    flipVertical(rgba.data(), width, height);
    auto converted =
        std::make_shared<Cesium::MemoryTexture>(width, height, alpha ? 4 : 3, texture->id, std::move(rgba));
    if (!texture->id.empty()) textures[texture->id] = converted;
    return converted;
}

bool SpatialTile::createB3dm(Cesium::CesiumB3dm& content, const std::string& id) {
    if (id.empty() || !cache) return false;
    const std::shared_ptr<SpatialMesh> piece = loadSpatialMesh(*cache, id);
    if (!piece) {
        LOG(ERROR) << "createB3dm fromCach failed";
        return false;
    }
    box.expandBy(*piece);

    auto mesh = std::make_shared<Cesium::Mesh>();
    const size_t count = piece->vertices.size();
    mesh->positions.reserve(count * 3);
    for (const osg::Vec3d& v : piece->vertices) {
        mesh->positions.push_back(float(v.x()));
        mesh->positions.push_back(float(v.y()));
        mesh->positions.push_back(float(v.z()));
    }
    if (piece->normals.size() == count) {
        mesh->normals.reserve(count * 3);
        for (const osg::Vec3f& n : piece->normals) mesh->normals.insert(mesh->normals.end(), {n.x(), n.y(), n.z()});
    }
    if (piece->uvs.size() == count) {
        mesh->texcoords.reserve(count * 2);
        for (const osg::Vec2f& t : piece->uvs) mesh->texcoords.insert(mesh->texcoords.end(), {t.x(), t.y()});
    }
    if (piece->colors.size() == count) {
        mesh->colors.reserve(count * 3);
        for (const osg::Vec3f& c : piece->colors) mesh->colors.insert(mesh->colors.end(), {c.x(), c.y(), c.z()});
    }
    mesh->indices.reserve(piece->triangles.size() * 3);
    for (const MeshTriangle& t : piece->triangles)
        mesh->indices.insert(mesh->indices.end(), {uint32_t(t[0]), uint32_t(t[1]), uint32_t(t[2])});
    mesh->matrix = transform;
    mesh->material = std::make_shared<Cesium::Material>();
    if (piece->material && !piece->material->diffuseTexture) mesh->material->color = untexturedColor(*piece->material);
    if (piece->material && piece->material->diffuseTexture) {
        const std::shared_ptr<Texture>& texture = piece->material->diffuseTexture;
        // Pixels not yet in memory come from the object cache, here on the calling thread.
        if (texture->pixels.empty()) texture->load(*cache);
        if (!texture->pixels.empty()) pendingTextures.emplace_back(mesh, texture);
    }
    content.meshes.push_back(mesh);
    return true;
}

void SpatialTile::convertTextures() {
    // Only textures whose pixels createB3dm saw in memory: encoding one without would load it from
    // the object cache, which is not ours to touch here.
    for (const auto& [mesh, texture] : pendingTextures)
        if (!texture->pixels.empty()) mesh->material->texture = getTexture(texture);
    pendingTextures.clear();
}

bool SpatialTile::prepareThis(Cesium::CesiumOutput* output) {
    auto* tiles = dynamic_cast<TilesOutput*>(output);
    if (!tiles) {
        LOG(ERROR) << "spatial tile saved without its tiles output:" << name;
        return false;
    }
    transform = tiles->matrix;
    inverse = Matrixd::inverse(transform);
    writeContent = false;
    if (!hasContent()) return true;

    content = std::make_shared<Cesium::CesiumB3dm>();
    if (!resultMeshID.empty()) {
        createB3dm(*content, resultMeshID);
        LOG(INFO) << "create b3dm from resultMeshID  ID:" << resultMeshID;
    } else {
        for (const MeshRef& ref : resultMeshes) createB3dm(*content, ref.id);
        LOG(INFO) << "create b3dm from resultMeshes  count:" << content->meshes.size();
    }
    if (content->meshes.empty()) {
        content.reset();
        geometricError = largestEdge(box);
    }
    // A negative skip count becomes huge: nothing is written. Tiles before this one in the batch
    // count as saved.
    writeContent = tiles->tilesPrepared >= uint64_t(int64_t(tiles->skip));
    tiles->tilesPrepared += 1;
    return true;
}

void SpatialTile::encodeThis() {
    if (!writeContent) return;
    convertTextures();
    CesiumTile::encodeThis();
}

bool SpatialTile::finishThis(Cesium::CesiumOutput* output) {
    auto* tiles = dynamic_cast<TilesOutput*>(output);
    if (!tiles) return false;
    if (!hasContent()) {
        for (const auto& child : children)
            if (child && child->box.valid()) box.expandBy(child->box);
        geometricError = largestEdge(box);
        return CesiumTile::finishThis(output);
    }

    const bool written = writeContent ? CesiumTile::finishThis(output) : true;
    tiles->tilesSaved += 1;
    LOG(INFO) << "progress:" << tiles->tilesSaved << "/" << tiles->tilesCreated;

    content.reset();
    resultMeshes.clear();
    textures.clear();
    pendingTextures.clear();
    writeContent = false;
    step(1);
    return written;
}

}  // namespace PELK
