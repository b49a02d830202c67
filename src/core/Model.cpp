/*
 * Loads an input model through the reader plugged in via ModelInputHook, then derives the face
 * normals, the bound and a vertex count for the log. The bound and the vertex count walk the
 * ModelNode tree from root, not the flat meshes list. Textures are cached by path in textures.
 */
#include "core/Model.h"

#include <chrono>
#include <cmath>

#include <glog/logging.h>

#include "core/ModelInputHook.h"

namespace PELK {

bool Model::load(const std::string& inputPath) {
    const ModelInputHook& hook = modelInputHook();
    if (!hook.load) {
        LOG(ERROR) << "no model reader available:" << inputPath;
        return false;
    }
    const auto start = std::chrono::steady_clock::now();
    // When the reader fails, path stays unset and none of the steps below run.
    if (!hook.load(inputPath, *this)) return false;
    for (auto& mesh : meshes)
        if (mesh) mesh->computeFaceNormals();
    computeBound();
    const double dx = bound.xMax() - bound.xMin();
    const double dy = bound.yMax() - bound.yMin();
    const double dz = bound.zMax() - bound.zMin();
    // The radius is half the box diagonal: dx=2, dy=2, dz=1 gives sqrt(9/4) = 1.5.
    const double radius = std::sqrt((dx * dx + dy * dy + dz * dz) / 4.0);
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    // The vertices as read (PLY and FBX readers give each face its own corners): the count the
    // tiling's vertex budget is held against.
    LOG(INFO) << "load mesh  randius:" << radius << " elapse time:" << elapsed << " vertices:" << vertexCount();
    // path is set even when meshes is empty and false is returned.
    path = inputPath;
    return !meshes.empty();
}

void Model::computeBound() {
    if (!root) return;
    // An invalid box, from a tree without vertices, is skipped so bound stays as it was.
    const osg::BoundingBoxd box = root->computeBound();
    if (box.valid()) bound.expandBy(box);
}

uint64_t Model::vertexCount() {
    if (!root) return 0;
    uint64_t count = 0;
    // An explicit stack walks the tree depth first, so a deep tree does not deepen the call stack;
    // null meshes and null children are skipped.
    std::vector<const ModelNode*> stack{root.get()};
    while (!stack.empty()) {
        const ModelNode* node = stack.back();
        stack.pop_back();
        for (const auto& mesh : node->meshes)
            if (mesh) count += mesh->vertices.size();
        for (const auto& child : node->children)
            if (child) stack.push_back(child.get());
    }
    return count;
}

std::shared_ptr<Texture> Model::getTexture(const std::string& texturePath) {
    // The lookup compares path strings exactly. Failed loads are not cached, so each call for an
    // unreadable file tries the file again.
    for (const auto& texture : textures)
        if (texture && texture->path == texturePath) return texture;
    auto texture = std::make_shared<Texture>();
    if (!texture->loadFile(texturePath, false)) return nullptr;
    textures.push_back(texture);
    return texture;
}

osg::BoundingBoxd readModelBound(const std::string& path) {
    const ModelInputHook& hook = modelInputHook();
    if (!hook.getBound) {
        LOG(ERROR) << "no model reader available:" << path;
        return osg::BoundingBoxd();
    }
    return hook.getBound(path);
}

}  // namespace PELK
