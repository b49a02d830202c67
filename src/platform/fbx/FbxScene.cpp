/*
 * Keeps every node, mesh, material and texture in unique_ptr vectors and hands out raw pointers,
 * so the objects live as long as the scene. Axis and unit conversions change only the root's local
 * transform and the recorded orientation or unit. triangulate asks the source set by setSource to
 * redo the polygons, then frees it. computeBoundingBox walks all nodes to place their points.
 */
#include "platform/fbx/FbxScene.h"

#include <cmath>
#include <limits>

namespace PELK {
namespace Fbx {

// The root is created first and has no parent; later axis and unit conversions are applied to its
// transform.
Scene::Scene(std::string name) : name_(std::move(name)) { root_ = createNode("RootNode", nullptr); }

Scene::~Scene() = default;

Node* Scene::createNode(const std::string& nodeName, Node* parent) {
    nodes_.push_back(std::make_unique<Node>());
    Node* node = nodes_.back().get();
    node->name = nodeName;
    node->parent = parent;
    if (parent) parent->children.push_back(node);
    return node;
}

Mesh* Scene::createMesh() {
    meshes_.push_back(std::make_unique<Mesh>());
    return meshes_.back().get();
}

SurfaceMaterial* Scene::createMaterial(const std::string& materialName) {
    materials_.push_back(std::make_unique<SurfaceMaterial>());
    materials_.back()->name = materialName;
    return materials_.back().get();
}

FileTexture* Scene::createTexture(const std::string& fileName) {
    textures_.push_back(std::make_unique<FileTexture>());
    textures_.back()->fileName = fileName;
    return textures_.back().get();
}

void Scene::convertAxisSystem(const AxisSystem& target) {
    if (axis_ == target) return;
    // The conversion is appended on the right of the root's transform, so it acts after all node
    // transforms. Equal systems change nothing.
    root_->localTransform = root_->localTransform * axis_.conversionTo(target);
    axis_ = target;
}

void Scene::convertUnit(double centimetresPerUnit) {
    // The factor is the old unit over the new one: a scene in centimetres (1) converted to metres
    // (100) is scaled by 0.01.
    const double factor = unitScale_ / centimetresPerUnit;
    if (factor != 1.0) root_->localTransform = root_->localTransform * Matrixd::scale(factor, factor, factor);
    unitScale_ = centimetresPerUnit;
}

bool Scene::triangulate() {
    if (source_) {
        const bool ok = source_->triangulate(*this);
        // The source is dropped after one attempt, whether or not it worked, so a second call only
        // checks the meshes.
        source_.reset();  // the source data is not needed any more
        if (!ok) return false;
    }
    for (const auto& mesh : meshes_)
        for (int p = 0; p < mesh->polygonCount(); ++p)
            if (mesh->polygonSize(p) > 3) return false;
    return true;
}

bool Scene::computeBoundingBox(osg::Vec3d& min, osg::Vec3d& max, osg::Vec3d& center) const {
    const double big = std::numeric_limits<double>::max();
    osg::Vec3d lo(big, big, big), hi(-big, -big, -big);
    bool any = false;
    for (const auto& node : nodes_) {
        if (node->attribute != NodeAttribute::Mesh || !node->mesh) continue;
        // The geometric transform comes first: it places the geometry in the node's frame, which
        // the global transform then places in the scene.
        const Matrixd placement = node->geometricTransform * node->evaluateGlobalTransform();
        for (const osg::Vec3d& point : node->mesh->controlPoints) {
            const osg::Vec3d p = placement.preMult(point);
            // A point that is not finite makes no triangle and has no place in the box.
            if (!std::isfinite(p.x()) || !std::isfinite(p.y()) || !std::isfinite(p.z())) continue;
            for (int i = 0; i < 3; ++i) {
                if (p[i] < lo[i]) lo[i] = p[i];
                if (p[i] > hi[i]) hi[i] = p[i];
            }
            any = true;
        }
    }
    // When no finite point is found, min, max and center are left untouched.
    if (!any) return false;
    min = lo;
    max = hi;
    center = (lo + hi) * 0.5;
    return true;
}

void Scene::setSource(std::unique_ptr<SceneSource> source) { source_ = std::move(source); }

}  // namespace Fbx
}  // namespace PELK
