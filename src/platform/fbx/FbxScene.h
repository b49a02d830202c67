#pragma once
#include <memory>
#include <string>
#include <vector>

#include <osg/Vec3d>

#include "platform/fbx/FbxAxisSystem.h"
#include "platform/fbx/FbxFileTexture.h"
#include "platform/fbx/FbxMesh.h"
#include "platform/fbx/FbxNode.h"
#include "platform/fbx/FbxSurfaceMaterial.h"

namespace PELK {
namespace Fbx {

class Scene;

// Where an imported scene came from; it can redo work on the source data (triangulation).
class SceneSource {
public:
    virtual ~SceneSource() = default;
    // Replaces every polygon of more than three corners by triangles.
    virtual bool triangulate(Scene& scene) = 0;
};

// A scene: a node tree whose root is created with the scene, and the meshes, materials and file
// textures the nodes use. The scene owns every object it creates; pointers stay valid while it
// lives.
class Scene {
public:
    static constexpr double centimetresPerMetre = 100.0;

    explicit Scene(std::string name);
    ~Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    const std::string& name() const { return name_; }
    Node* rootNode() const { return root_; }

    Node* createNode(const std::string& name, Node* parent);
    Mesh* createMesh();
    SurfaceMaterial* createMaterial(const std::string& name);
    FileTexture* createTexture(const std::string& fileName);

    const std::vector<std::unique_ptr<Mesh>>& meshes() const { return meshes_; }
    const std::vector<std::unique_ptr<SurfaceMaterial>>& materials() const { return materials_; }
    // In the order the materials name them.
    const std::vector<std::unique_ptr<FileTexture>>& textures() const { return textures_; }

    // The orientation the scene's coordinates are in, as the file states it.
    const AxisSystem& axisSystem() const { return axis_; }
    void setAxisSystem(const AxisSystem& axis) { axis_ = axis; }
    // Turns the whole scene into the target orientation (through the root's transform) and
    // records the target as the scene's orientation.
    void convertAxisSystem(const AxisSystem& target);

    // Centimetres per scene unit (1 for centimetres, 100 for metres).
    double unitScaleFactor() const { return unitScale_; }
    void setUnitScaleFactor(double centimetresPerUnit) { unitScale_ = centimetresPerUnit; }
    // Scales the whole scene into the target unit (through the root's transform).
    void convertUnit(double centimetresPerUnit);

    // Leaves every polygon a triangle. False when a polygon of more than three corners remains.
    bool triangulate();

    // The box of every mesh's control points placed by its nodes' geometric and global
    // transforms, points that are not finite left out; false when the scene has no other.
    bool computeBoundingBox(osg::Vec3d& min, osg::Vec3d& max, osg::Vec3d& center) const;

    // Problems found while the scene was read that did not stop it (one text each).
    const std::vector<std::string>& checkDetails() const { return details_; }
    void addCheckDetail(const std::string& text) { details_.push_back(text); }

    void setSource(std::unique_ptr<SceneSource> source);

private:
    std::string name_;
    Node* root_ = nullptr;
    std::vector<std::unique_ptr<Node>> nodes_;
    std::vector<std::unique_ptr<Mesh>> meshes_;
    std::vector<std::unique_ptr<SurfaceMaterial>> materials_;
    std::vector<std::unique_ptr<FileTexture>> textures_;
    AxisSystem axis_;
    double unitScale_ = 1.0;
    std::vector<std::string> details_;
    std::unique_ptr<SceneSource> source_;
};

}  // namespace Fbx
}  // namespace PELK
