#pragma once
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include <osg/BoundingBox>

#include "core/Material.h"
#include "core/Mesh.h"
#include "core/ModelNode.h"
#include "core/Texture.h"

namespace PELK {

// One loaded input model.
class Model {
public:
    // Fills the model from the input at path through the reader the input library provides
    // (core/ModelInputHook.h); true when at least one mesh was read.
    bool load(const std::string& path);
    // Merges the root subtree's box into bound (bound is not reset first).
    void computeBound();
    // Vertices of every mesh of every node of the root subtree.
    uint64_t vertexCount();
    // The texture of that path from textures, or a newly loaded one appended to them; null when
    // the file cannot be loaded.
    std::shared_ptr<Texture> getTexture(const std::string& path);

    osg::BoundingBoxd bound;
    std::vector<std::shared_ptr<Material>> materials;
    std::vector<std::shared_ptr<Texture>> textures;
    std::list<std::shared_ptr<Mesh>> meshes;
    std::shared_ptr<ModelNode> root;
    std::string path;  // local code page; the input path after a successful load
    // Files the reader read besides the input and the textures' files (an OBJ's MTL files).
    std::vector<std::string> sideFiles;
};

// The box of the input at path without loading it; the empty box when no reader fits.
osg::BoundingBoxd readModelBound(const std::string& path);

}  // namespace PELK
