#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <osg/BoundingBox>

#include "input/ModelInput.h"

namespace PELK {

class Model;
class ModelNode;
class Texture;
struct Material;

namespace Fbx {
class Manager;
class Mesh;
class Node;
class Scene;
struct FileTexture;
struct SurfaceMaterial;
}  // namespace Fbx

// The reader of FBX files: the scene is brought to Z up, right-handed, metres, triangulated, and
// its node tree, materials, textures and meshes become the model's.
class ModelInputFbx : public ModelInput {
public:
    explicit ModelInputFbx(std::string path) : ModelInput(std::move(path)) {}

    bool load(Model& model) override;
    // The scene's box after axis and unit conversion, from a lighter import that reads no
    // materials, textures or animation and builds no mesh. The empty box on any failure.
    osg::BoundingBoxd getBound() override;
};

// Makes ModelInput::create hand files with the extension "fbx" (any case) to ModelInputFbx.
// Called once at start-up, on the main thread, before the first model is read.
void installFbxInput();

// One material's triangles in a mesh's corner-index array.
struct SubMesh {
    int indexOffset = 0;    // first corner
    int triangleCount = 0;  // running count while the array is filled
};

// The vertex record handed to meshoptimizer, so that one call reorders all attributes together.
struct PackedVertex {
    float x, y, z;
    float nx, ny, nz;  // 0 without normals
    float u, v;        // 0 without texture coordinates
};
static_assert(sizeof(PackedVertex) == 32, "meshoptimizer is given 32-byte vertices");

// What one conversion made from the scene's objects; an object with an entry is converted.
struct FbxLinks {
    std::map<const Fbx::FileTexture*, std::shared_ptr<Texture>> textures;
    std::map<const Fbx::SurfaceMaterial*, std::shared_ptr<Material>> materials;
    std::map<const Fbx::Mesh*, std::shared_ptr<ModelNode>> meshes;  // the node that converted it first
    size_t droppedTriangles = 0;  // left out: a corner outside the control points or not finite
};

// The steps of a load, in the order ModelInputFbx::load runs them. Those returning bool log an
// ERROR line before they return false.
bool initializeFbxSdk(std::unique_ptr<Fbx::Manager>& manager, std::unique_ptr<Fbx::Scene>& scene);
bool importFbxScene(Fbx::Manager& manager, Fbx::Scene& scene, const std::string& utf8Path);
// Finds the image of every file texture: embedded in the file, then by the stored name, beside
// the file, and in the file's .fbm folder. fileFolder and fbmFolder end with a separator (or are
// empty for the current folder).
void loadFbxTextures(const Fbx::Scene& scene, Model& model, const std::string& fileFolder,
                     const std::string& fbmFolder, FbxLinks& links);
// The node and its subtree, depth first; the model's root when parent is null.
bool convertFbxNode(const Fbx::Node& node, Model& model, const std::shared_ptr<ModelNode>& parent, FbxLinks& links);
bool convertFbxNodeContent(const Fbx::Node& node, Model& model, const std::shared_ptr<ModelNode>& modelNode,
                           FbxLinks& links);
std::shared_ptr<Material> createFbxMaterial(const Fbx::SurfaceMaterial& material, Model& model, const FbxLinks& links);
std::shared_ptr<Texture> getPropertyTexture(const Fbx::SurfaceMaterial& material, const std::string& property,
                                            const FbxLinks& links);
// One Mesh per material slot the mesh's triangles use, each with only the vertices it
// references. A triangle with a corner at a non-finite position is left out and counted in links.
// False (after an ERROR line) when an index leaves its array.
bool convertFbxMesh(const Fbx::Mesh& mesh, Model& model, const std::shared_ptr<ModelNode>& node,
                    const std::vector<std::shared_ptr<Material>>& materials, FbxLinks& links);

}  // namespace PELK
